#pragma once

#include <optional>
#include <set>

namespace zunor::test
{
// The ids of this process's threads, or nothing where the system does not
// list them. Libraries loaded with the program keep helper threads that come
// and go on their own (a JavaScript engine's memory scavenger, for one), so
// tests compare sets of threads rather than counts.
std::optional<std::set<long>> threadIdsOfThisProcess();

// How many threads run now that were not among `before`.
long threadsStartedSince (const std::set<long>& before);
} // namespace zunor::test
