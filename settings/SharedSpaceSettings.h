/*
 * Holds the plain values of the shared room, hall and echo, with one table per effect type that
 * ties a number to its stored key and its range. The clamping functions and the tree and hash code
 * in settings/SharedSpaceTree.cpp loop over these tables, so a new number needs a member and a
 * row. The on, sync and ping-pong flags have no rows; the tree and hash code handles them by name.
 */
#pragma once

#include "settings/SectionTree.h"

#include <array>

namespace zunor
{
// Defaults are the room's; the hall's come from defaultHallReverb().
struct SharedReverbSettings
{
    bool enabled = true;
    float size = 0.3f;
    float decay = 0.7f;
    float predelay = 4.0f;
    float damping = 0.45f;
    float lowcut = 160.0f;
    float diffusion = 0.65f;
    float width = 1.0f;
    // `return` is a C++ keyword, so the member cannot carry the name of its key.
    float returnDb = -9.0f; // key "return"
};

struct SharedEchoSettings
{
    bool enabled = true;
    bool sync = true; // tempo division `beats` instead of the free `time`
    bool pingPong = true;
    float beats = 0.5f;
    // Stored, clamped and hashed along with `beats` whichever of the two `sync` selects, so
    // switching over loses neither value.
    float time = 250.0f;
    float feedback = 0.35f;
    float tone = 5000.0f;
    float lowcut = 120.0f;
    float diffusion = 0.15f;
    float modDepth = 0.6f;
    float modRate = 0.18f;
    float width = 1.0f;
    float returnDb = -12.0f; // key "return"
};

constexpr SharedReverbSettings defaultRoomReverb() noexcept { return {}; }

// Sets all eight numbers, even the return level that equals the room's, so a changed initialiser
// in the struct moves the room and not the hall. The enabled flag is the one value taken over.
constexpr SharedReverbSettings defaultHallReverb() noexcept
{
    SharedReverbSettings hall;
    hall.size = 0.8f;
    hall.decay = 4.0f;
    hall.predelay = 26.0f;
    hall.damping = 0.35f;
    hall.lowcut = 180.0f;
    hall.diffusion = 0.72f;
    hall.width = 1.2f;
    hall.returnDb = -9.0f;
    return hall;
}

// Room and hall share these limits, so the defaults of both must lie inside them: the hall's
// diffusion of 0.72 fits under 0.8. A default outside would be altered by sanitising and then
// count as custom.
inline constexpr std::array<SectionField<SharedReverbSettings>, 8> sharedReverbFieldTable { {
    { "size", "SIZE", &SharedReverbSettings::size, 0.0f, 1.0f, 0.001f, "%", true },
    { "decay", "DECAY", &SharedReverbSettings::decay, 0.2f, 12.0f, 0.01f, " s", false },
    { "predelay", "PRE-DELAY", &SharedReverbSettings::predelay, 0.0f, 250.0f, 1.0f, " ms", false },
    { "damping", "DAMPING", &SharedReverbSettings::damping, 0.0f, 1.0f, 0.001f, "%", true },
    { "lowcut", "LOW CUT", &SharedReverbSettings::lowcut, 20.0f, 1000.0f, 1.0f, " Hz", false },
    { "diffusion", "DIFFUSION", &SharedReverbSettings::diffusion, 0.0f, 0.8f, 0.001f, "%", true },
    { "width", "WIDTH", &SharedReverbSettings::width, 0.0f, 1.5f, 0.001f, "%", true },
    { "return", "RETURN", &SharedReverbSettings::returnDb, -60.0f, 6.0f, 0.1f, " dB", false },
} };

inline constexpr std::array<SectionField<SharedEchoSettings>, 10> sharedEchoFieldTable { {
    { "beats", "TEMPO DIVISION", &SharedEchoSettings::beats, 0.03125f, 4.0f, 0.000001f, " beats", false },
    { "time", "FREE TIME", &SharedEchoSettings::time, 10.0f, 2000.0f, 1.0f, " ms", false },
    { "feedback", "FEEDBACK", &SharedEchoSettings::feedback, 0.0f, 0.92f, 0.001f, "%", true },
    { "tone", "TONE", &SharedEchoSettings::tone, 300.0f, 18000.0f, 1.0f, " Hz", false },
    { "lowcut", "LOW CUT", &SharedEchoSettings::lowcut, 20.0f, 1000.0f, 1.0f, " Hz", false },
    { "diffusion", "DIFFUSION", &SharedEchoSettings::diffusion, 0.0f, 0.75f, 0.001f, "%", true },
    { "modDepth", "MOTION DEPTH", &SharedEchoSettings::modDepth, 0.0f, 5.0f, 0.01f, " ms", false },
    { "modRate", "MOTION RATE", &SharedEchoSettings::modRate, 0.01f, 2.0f, 0.01f, " Hz", false },
    { "width", "WIDTH", &SharedEchoSettings::width, 0.0f, 1.5f, 0.001f, "%", true },
    { "return", "RETURN", &SharedEchoSettings::returnDb, -60.0f, 6.0f, 0.1f, " dB", false },
} };

// The SHARED_SPACE section block of a RenderSettings, cleaned as one.
struct SharedSpaceSettings
{
    bool enabled = false;
    SharedReverbSettings room = defaultRoomReverb();
    SharedReverbSettings hall = defaultHallReverb();
    SharedEchoSettings echo;
};

// Room and hall share the room's fallbacks for non-finite values.
SharedReverbSettings sanitiseSharedReverb (SharedReverbSettings reverb) noexcept;
SharedSpaceSettings sanitiseSharedSpace (SharedSpaceSettings space) noexcept;
} // namespace zunor
