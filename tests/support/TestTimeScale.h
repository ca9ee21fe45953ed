#pragma once

// Sanitized programs run several times slower than plain ones: a test's limit
// on how long something may take is stretched by this factor, as CTest
// stretches the tests' own time-outs. ZUNORIUM_TEST_TIME_SCALE in the
// environment overrides the build's factor (the shell tests read the same).
namespace zunor::test
{
int testTimeScale();

// `milliseconds` times the scale.
int scaledMilliseconds (int milliseconds);
} // namespace zunor::test
