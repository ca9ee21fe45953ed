#pragma once

#include <cstdint>

namespace zunor
{
// Takes the next id from the process-wide counter that numbers sources,
// textures and scene slots, so no id ever names two objects. Safe on any thread.
std::int64_t nextSourceId() noexcept;
} // namespace zunor
