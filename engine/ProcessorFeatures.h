#pragma once

// What the processor running this program offers beyond the baseline
// instruction set. The vector forms of the engine's loops are chosen by
// these at run time; each is asked of the processor once.
namespace zunor
{
bool processorHasAvx() noexcept;
bool processorHasAvx2() noexcept;
bool processorHasAvx512f() noexcept;
} // namespace zunor
