/*
 * Holds the values of the master section and a constexpr table that describes each float once,
 * with its key, range, step, unit and help text. sanitiseFinishSettings loops over the rows and
 * reaches the values through the member pointers, so a range edited in the table takes effect
 * there with no further code. The enabled flag is a bool without a row, so table loops pass over
 * it.
 */
#pragma once

#include <array>

namespace zunor
{
// The FINISH section: master tone, compressor, makeup and peak ceiling.
struct MasterSettings
{
    bool enabled = false;
    // These initialisers double as the sanitiser's fallbacks, so each must stay inside its row's
    // range.
    float lowcut = 25.0f; // 0 bypasses the clean-up
    float body = 0.0f;
    float presence = 0.0f;
    // An active macro route to the master shelf overwrites this in applyPerformanceRoutes.
    float air = 0.0f;
    float threshold = -18.0f;
    float ratio = 1.6f;
    float attack = 30.0f;
    float release = 180.0f;
    float mix = 0.35f; // 0 bypasses compression
    float makeup = 0.0f;
    float ceiling = -1.0f;
};

// One row of the FINISH field table, shared by the writer, reader, sanitiser
// and editor; the key is also the FINISH property name.
struct FinishFieldRow
{
    const char* key;
    const char* label;
    float MasterSettings::*member;
    float min;
    float max;
    float step;
    const char* unit;
    bool percent;
    const char* help;
};

// Raise the count together with a new row; a count without a row leaves an entry with a null
// member pointer, which the sanitiser would dereference.
inline constexpr std::array<FinishFieldRow, 11> finishFieldTable { {
    { "lowcut", "LOW CUT", &MasterSettings::lowcut, 0.0f, 240.0f, 1.0f, " Hz", false,
      "Remove low rumble. Zero bypasses cleanup; keep useful bass above the cutoff." },
    { "body", "BODY", &MasterSettings::body, -9.0f, 9.0f, 0.1f, " dB", false,
      "Broad low shelf around 120 Hz for weight without turning up every layer." },
    { "presence", "PRESENCE", &MasterSettings::presence, -9.0f, 9.0f, 0.1f, " dB", false,
      "Broad tone shaping around 2.4 kHz. Reduce harshness or bring detail forward." },
    { "air", "AIR", &MasterSettings::air, -9.0f, 9.0f, 0.1f, " dB", false,
      "High shelf around 8 kHz for sheen or softer highs." },
    { "threshold", "THRESHOLD", &MasterSettings::threshold, -48.0f, 0.0f, 0.1f, " dB", false,
      "Stereo-linked gentle compressor threshold, with a soft knee." },
    { "ratio", "RATIO", &MasterSettings::ratio, 1.0f, 4.0f, 0.01f, ":1", false,
      "Compression ratio. One leaves the natural dynamics intact." },
    { "attack", "ATTACK", &MasterSettings::attack, 2.0f, 150.0f, 1.0f, " ms", false,
      "Compressor attack. Longer times preserve the rise's transient detail." },
    { "release", "RELEASE", &MasterSettings::release, 40.0f, 1000.0f, 1.0f, " ms", false,
      "Compressor recovery. Longer values give a smoother cinematic build." },
    { "mix", "COMP MIX", &MasterSettings::mix, 0.0f, 1.0f, 0.001f, "%", true,
      "Blend gentle compression with the original dynamics. Zero bypasses compression." },
    { "makeup", "MAKEUP", &MasterSettings::makeup, -12.0f, 12.0f, 0.1f, " dB", false,
      "Output gain after tone shaping and compression, before peak protection." },
    { "ceiling", "PEAK CEILING", &MasterSettings::ceiling, -12.0f, -0.5f, 0.1f, " dB", false,
      "Sample-peak protection with linked stereo gain. This is not an intersample true-peak limiter." },
} };

MasterSettings sanitiseFinishSettings (MasterSettings settings) noexcept;
} // namespace zunor
