/*
 * Supplies the default layers and brings layer, effect, synth and pulse settings into their valid
 * ranges. Floats fall back to a fixed or default value when not finite, while integers are clamped
 * or reset. The sanitisers take a copy and return the cleaned one. For pulse patterns the work
 * goes further: tie offsets and note lengths are derived from the step modes, overwriting whatever
 * came in.
 */
#include "settings/LayerSettings.h"

#include "settings/Clamp.h"

#include <algorithm>

namespace zunor
{
namespace
{
constexpr std::int32_t pulseHit = 0;
constexpr std::int32_t pulseRest = 1;
constexpr std::int32_t pulseTie = 2;
} // namespace

SourceSustain sourceSustainOf (const LayerSettings& layer) noexcept
{
    return { layer.sustainEnabled, layer.sustainLevelling, layer.sustainLoopMs, layer.sustainMethod };
}

void setSourceSustain (LayerSettings& layer, const SourceSustain& sustain) noexcept
{
    layer.sustainEnabled = sustain.enabled;
    layer.sustainLevelling = sustain.levelling;
    layer.sustainLoopMs = sustain.loopMs;
    layer.sustainMethod = sustain.method;
}

LayerArray makeDefaultLayers()
{
    LayerArray layers;

    struct Slot
    {
        bool enabled;
        std::int32_t engine;
        float gainDb;
    };

    static constexpr std::array<Slot, 4> firstSlots { { { true, 0, -3.0f },
                                                        { true, 1, -8.0f },
                                                        { true, 2, -15.0f },
                                                        { false, 3, -12.0f } } };

    for (std::size_t i = 0; i < layers.size(); ++i)
    {
        auto& layer = layers[i];
        // Slots past the first four start disabled with engine 0 at -12 dB.
        const auto slot = i < firstSlots.size() ? firstSlots[i] : Slot { false, 0, -12.0f };
        layer.enabled = slot.enabled;
        layer.engine = slot.engine;
        layer.gain = slot.gainDb;
    }

    // The sub layer stays centred and dry: no rise, no space, no width.
    auto& sub = layers[3];
    sub.pitchRiseLinked = false;
    sub.pitchRise = 0.0f;
    sub.spaceLinked = false;
    sub.space.amount = 0.0f;
    sub.widthLinked = false;
    sub.width.amount = 0.0f;

    return layers;
}

SourceSustain sanitiseSourceSustain (SourceSustain sustain) noexcept
{
    sustain.levelling = clampOrFallback (sustain.levelling, 0.0f, 1.0f, 0.65f);
    sustain.loopMs = clampOrFallback (sustain.loopMs, 5.0f, 250.0f, 80.0f);

    if (sustain.method != 0 && sustain.method != 1)
        sustain.method = 0;

    return sustain;
}

EffectSettings sanitiseEffectSettings (EffectSettings effect, bool keepEmptyLinkedCurve)
{
    effect.amount = clampOrFallback (effect.amount, 0.0f, 1.0f, 0.0f);
    effect.modulation = clampOrFallback (effect.modulation, 0.0f, 1.0f, 0.0f);
    effect.leftDb = clampOrFallback (effect.leftDb, -80.0f, 12.0f, 0.0f);
    effect.rightDb = clampOrFallback (effect.rightDb, -80.0f, 12.0f, 0.0f);

    // A linked send or resonance without its own curve follows the layer curve
    // and must stay without one.
    if (! (keepEmptyLinkedCurve && effect.linked && effect.curve.empty()))
        effect.curve = sanitiseCurve (effect.curve);

    return effect;
}

SynthSettings sanitiseSynthSettings (SynthSettings synth) noexcept
{
    static const SynthSettings defaults;

    synth.waveA = std::clamp (synth.waveA, 0, 6);
    synth.waveB = std::clamp (synth.waveB, 0, 6);
    synth.voices = std::clamp (synth.voices, 1, 7);

    // The limits come from the table and the fallback from a default-constructed object, so a
    // float member missing from the table would pass through unchecked.
    for (const auto& row : synthFloatTable)
        synth.*row.member = clampOrFallback (synth.*row.member, row.min, row.max, defaults.*row.member);

    return synth;
}

PulsePattern sanitisePulsePattern (PulsePattern pattern) noexcept
{
    pattern.count = std::clamp (pattern.count, 1, PulsePattern::maxSteps);
    pattern.swing = clampOrFallback (pattern.swing, 0.0f, 0.45f, 0.0f);

    // Covers steps beyond the count too, so they hold valid values if the pattern is lengthened
    // later. Those steps keep offset 0 and length 1, as the loop below stops at the count.
    for (auto& step : pattern.steps)
    {
        step.level = clampOrFallback (step.level, 0.0f, 1.5f, 1.0f);
        step.ratchets = std::clamp (step.ratchets, 1, 8);

        if (step.mode != pulseHit && step.mode != pulseRest && step.mode != pulseTie)
            step.mode = pulseHit;

        step.tieOffset = 0;
        step.noteLength = 1;
    }

    const int count = pattern.count;
    // The pattern is a ring. The remainder of a negative number is negative in C++, hence the
    // added count: with 8 steps, index -1 reads step 7.
    const auto modeAt = [&] (int index) { return pattern.steps[(std::size_t) (((index % count) + count) % count)].mode; };

    // Walks back over ties to the step that starts the note, then forward to count its ties. For
    // tie, hit, rest, hit, step 0 belongs to the hit in step 3: both get length 2, with offset 1
    // for step 0 and 0 for step 3.
    for (int i = 0; i < count; ++i)
    {
        auto& step = pattern.steps[(std::size_t) i];

        if (step.mode == pulseRest)
        {
            step.noteLength = 0;
            continue;
        }

        int tiesBefore = 0;

        while (tiesBefore < count && modeAt (i - tiesBefore) == pulseTie)
            ++tiesBefore;

        // The walk went all the way round, so the pattern holds nothing but ties and no step
        // starts a note.
        if (tiesBefore == count)
        {
            step.noteLength = 0;
            continue;
        }

        // May be negative when the note began before the wrap; modeAt folds it back into the
        // pattern.
        const int head = i - tiesBefore;

        // A tie that leads back to a rest has no note to prolong and stays silent, with length 0.
        if (modeAt (head) == pulseRest)
        {
            step.noteLength = 0;
            continue;
        }

        int tiesAfter = 0;

        // The bound keeps a note within one turn of the pattern, so its length is at most the
        // count.
        while (tiesAfter < count - 1 && modeAt (head + 1 + tiesAfter) == pulseTie)
            ++tiesAfter;

        step.tieOffset = tiesBefore;
        step.noteLength = 1 + tiesAfter;
    }

    return pattern;
}

juce::String engineName (int engine)
{
    static constexpr std::array<const char*, 6> names { "Spectral", "Granular", "Air", "Sub", "Sampler", "Synth" };

    // Tested before indexing, so an engine number outside 0 to 5 gets a readable name instead of
    // reading past the array.
    if (engine < 0 || engine >= (int) names.size())
        return "Unknown";

    return names[(std::size_t) engine];
}
} // namespace zunor
