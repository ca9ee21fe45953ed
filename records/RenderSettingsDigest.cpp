/*
 * Reduces a settings record to 64 bits by folding its values one after another into a running
 * state. The order of the calls is part of the result, as each step multiplies what came before.
 * Most base values are mixed unconditionally, while optional features add a tagged block only when
 * they depart from their defaults or are switched on, so a record that does not use them digests
 * as if the feature did not exist. Curves and envelopes have shared helpers, which the two public
 * hash functions also expose for a caller's own state.
 */
#include "records/RenderSettingsDigest.h"

#include "settings/ResonatorBank.h"
#include "settings/SharedSpaceTree.h"

#include <algorithm>
#include <bit>
#include <string_view>

namespace zunor
{
namespace
{
constexpr std::uint64_t digestStart = 0x14650fb0739d0383ull;
constexpr std::uint64_t digestPrime = 0x100000001b3ull;

constexpr int granularEngine = 1;
constexpr int airEngine = 2;
constexpr int samplerEngine = 4;
constexpr int synthEngine = 5;

// A code word's letters read as one big-endian number. Optional blocks start
// with one, so that a block left out cannot be mistaken for its neighbour.
constexpr double tagValue (std::string_view word) noexcept
{
    std::uint64_t value = 0;

    for (const char c : word)
        value = (value << 8) | static_cast<unsigned char> (c);

    // The conversion is exact as long as the number fits in 53 bits; the tags used here have at
    // most four letters, so 32 bits.
    return static_cast<double> (value);
}

static_assert (tagValue ("FIN") == 4606286.0);

class Digest
{
public:
    explicit Digest (std::uint64_t& stateToUse) noexcept : state (stateToUse) {}

    // Bools, integers and floats all pass through double, so true is mixed as 1.0. Bit patterns
    // are what count: 0.0 and -0.0 compare equal but give different digests.
    void mix (double value) noexcept { fold (std::bit_cast<std::uint64_t> (value)); }
    void mixTag (std::string_view word) noexcept { mix (tagValue (word)); }
    // Takes all 64 bits as they are. A 64-bit hash sent through mix instead is first rounded to
    // the 53 significant bits of a double, so swapping one for the other changes the digest.
    void fold (std::uint64_t bits) noexcept { state = (state ^ bits) * digestPrime; }

    std::uint64_t result() const noexcept { return state; }

private:
    // A reference, so each step lands in the caller's variable at once and several Digest objects
    // can continue one run. The variable must outlive the object.
    std::uint64_t& state;
};

void mixCurve (Digest& digest, const CurvePoints& points) noexcept
{
    // The count goes first, so that points cannot move from the end of one curve to the start of
    // the next unnoticed.
    digest.mix (static_cast<double> (points.size()));

    for (const auto& point : points)
    {
        digest.mix (point.x);
        digest.mix (point.y);

        // A plain point adds only x and y, so a plain curve of two points mixes five values. The
        // tag sets the extra pair apart from the next point's coordinates.
        if (point.shape != 0 || point.tension != 0.0f)
        {
            digest.mixTag ("CURV");
            digest.mix (point.shape);
            digest.mix (point.tension);
        }
    }
}

double shapeValue (FadeShape shape) noexcept
{
    return static_cast<double> (static_cast<std::int32_t> (shape));
}

void mixVolumeEnvelope (Digest& digest, const VolumeEnvelope& envelope) noexcept
{
    // The comparisons are exact, so a level of 0.999 already makes the envelope count, and so does
    // a NaN fade. The x of the two points is not looked at. The size test must stay ahead of the
    // indexing.
    const bool flat = envelope.fadeIn == 0.0f && envelope.fadeOut == 0.0f
                      && envelope.inShape == FadeShape::Linear && envelope.outShape == FadeShape::Linear
                      && envelope.pointShape == FadeShape::Linear
                      && envelope.points.size() == 2 && envelope.points[0].y == 1.0f && envelope.points[1].y == 1.0f;

    if (flat)
        return;

    digest.mixTag ("VOL");
    digest.mix (envelope.fadeIn);
    digest.mix (envelope.fadeOut);
    digest.mix (shapeValue (envelope.inShape));
    digest.mix (shapeValue (envelope.outShape));
    digest.mix (shapeValue (envelope.pointShape));
    mixCurve (digest, envelope.points);
}

bool sceneMorphAtDefaults (const SceneMorphSettings& morph) noexcept
{
    // Compared with a freshly made record, so changing a default in SceneMorphSettings also
    // changes which records get a morph block.
    const SceneMorphSettings defaults;
    return morph.enabled == defaults.enabled && morph.from == defaults.from && morph.to == defaults.to
           && morph.position == defaults.position && morph.slewMs == defaults.slewMs;
}

bool pulsePatternAtDefaults (const PulsePattern& pattern) noexcept
{
    // Looks at every stored step whatever count says, so an edited step beyond the count still
    // makes the pattern differ from the default.
    return ! pattern.enabled && pattern.count == 8 && pattern.swing == 0.0f
           && std::all_of (pattern.steps.begin(), pattern.steps.end(), [] (const PulseStep& step) {
                  return step.level == 1.0f && step.ratchets == 1 && step.mode == 0;
              });
}

// Byte-wise over the stored fields only; the derived tie values are left out.
std::uint64_t pulsePatternValue (const PulsePattern& pattern) noexcept
{
    // A separate run from the same start value; the finished number is later mixed into the main
    // digest as a single value.
    std::uint64_t value = digestStart;

    const auto addByte = [&] (std::uint32_t byte) { value = (value ^ (byte & 0xffu)) * digestPrime; };
    const auto addWord = [&] (std::uint32_t word) {
        // Lowest byte first, by shifting rather than by reading memory, so the result does not
        // depend on the machine's byte order: 0x01020304 feeds 04, 03, 02, 01.
        for (int shift = 0; shift < 32; shift += 8)
            addByte (word >> shift);
    };

    addByte (pattern.enabled ? 1u : 0u);
    addWord (static_cast<std::uint32_t> (pattern.count));
    addWord (std::bit_cast<std::uint32_t> (pattern.swing));

    for (const auto& step : pattern.steps)
    {
        addWord (std::bit_cast<std::uint32_t> (step.level));
        addWord (static_cast<std::uint32_t> (step.ratchets));
        addWord (static_cast<std::uint32_t> (step.mode));
    }

    return value;
}

void mixLane (Digest& digest, const CurveLane& lane) noexcept
{
    digest.mix (lane.linked);
    mixCurve (digest, lane.curve);
}

void mixLayer (Digest& digest, const LayerSettings& layer) noexcept
{
    // With sustain off its other fields are left out, so changing the loop length then keeps the
    // digest. Method 0 adds nothing even when sustain is on.
    if (layer.sustainEnabled)
    {
        digest.mixTag ("SUS");
        digest.mix (layer.sustainEnabled);
        digest.mix (layer.sustainLevelling);
        digest.mix (layer.sustainLoopMs);

        if (layer.sustainMethod != 0)
            digest.mix (layer.sustainMethod);
    }

    // The row order of the table is part of the digest: reordering, adding or removing rows
    // changes the result for every layer.
    for (const auto& row : effectParameterTable)
        digest.mix (layer.*row.member);

    // Mixed for every layer, even a disabled one or one whose engine has no use for a value. The
    // casts give the list a single element type, and its order must stay fixed.
    for (const double value : { double (layer.gain), double (layer.pan), double (layer.mute), double (layer.solo),
                                double (layer.curveLinked), double (layer.variationLocked), double (layer.variationSeed),
                                double (layer.enabled), double (layer.engine), double (layer.pitch), double (layer.octave),
                                double (layer.pitchRiseLinked), double (layer.pitchRise), double (layer.leftDb),
                                double (layer.rightDb), double (layer.spaceLinked), double (layer.widthLinked),
                                double (layer.subFrequency), double (layer.subHarmonics), double (layer.trimStart),
                                double (layer.trimEnd), double (layer.reverse), double (layer.grainSizeLinked),
                                double (layer.grainSizeMs), double (layer.densityLinked), double (layer.density),
                                double (layer.textureLinked), double (layer.texture), double (layer.brightnessLinked),
                                double (layer.brightness), double (layer.motionLinked), double (layer.motion),
                                double (layer.pulseSync), double (layer.pulseAccelerate), double (layer.pulseStartHz),
                                double (layer.pulseEndHz), double (layer.pulseStartBeats), double (layer.pulseEndBeats),
                                double (layer.pulseWidth), double (layer.pulseStereoPhase), double (layer.pulseShape),
                                double (layer.startSeconds), double (layer.reverbSize), double (layer.reverbDecay),
                                double (layer.reverbPreDelayMs), double (layer.reverbDamping), double (layer.reverbLowCut),
                                double (layer.reverbDry), double (layer.reverbStyle), double (layer.reverbScale),
                                double (layer.reverbDiffusion), double (layer.reverbMotion), double (layer.reverbEarly),
                                double (layer.reverbWidth) })
        digest.mix (value);

    // Both conditions must hold: a sampler layer at revision 2 gets the block, while an air layer
    // at revision 2 or a sampler layer at revision 1 adds nothing.
    if ((layer.engine == granularEngine || layer.engine == samplerEngine) && layer.resamplerRevision > 1)
    {
        digest.mixTag ("HQR");
        digest.mix (layer.resamplerRevision);
    }

    // Needs no tag, because the engine number mixed above already tells whether this block
    // follows.
    if (layer.engine == synthEngine)
    {
        digest.mix (layer.synth.waveA);
        digest.mix (layer.synth.waveB);
        digest.mix (layer.synth.voices);

        for (const auto& row : synthFloatTable)
            digest.mix (layer.synth.*row.member);
    }

    if (layer.engine == airEngine && layer.airType != 0)
    {
        digest.mixTag ("AIR1");
        digest.mix (layer.airType);
    }

    // One value off zero brings in all three, so the block has the same length whenever it
    // appears.
    if (layer.endSeconds != 0.0f || layer.exitFadeSeconds != 0.0f || layer.exitShape != 0)
    {
        digest.mixTag ("TIME");
        digest.mix (layer.endSeconds);
        digest.mix (layer.exitFadeSeconds);
        digest.mix (layer.exitShape);
    }

    if (! pulsePatternAtDefaults (layer.pulsePattern))
    {
        digest.mixTag ("PULS");
        // Goes through double, which rounds the 64-bit value; folding it directly would give
        // patterned layers a different digest.
        digest.mix (static_cast<double> (pulsePatternValue (layer.pulsePattern)));
    }

    mixCurve (digest, layer.curve);
    mixVolumeEnvelope (digest, layer.volume);

    for (const auto* lane : { &layer.gainCurve, &layer.pitchCurve, &layer.brightnessCurve, &layer.densityCurve, &layer.pulseRateCurve })
        mixLane (digest, *lane);

    // Each effect is mixed in full even at amount zero, so editing the curve of a silent effect
    // still changes the digest.
    for (const auto* effect : { &layer.ember, &layer.drive, &layer.chorus, &layer.phaser, &layer.delay, &layer.space, &layer.width, &layer.pulse })
    {
        digest.mix (effect->amount);
        digest.mix (effect->modulation);
        digest.mix (effect->leftDb);
        digest.mix (effect->rightDb);
        digest.mix (effect->linked);
        mixCurve (digest, effect->curve);
    }
}
} // namespace

void hashCurvePointsForDigest (std::uint64_t& state, const CurvePoints& points) noexcept
{
    Digest digest (state);
    mixCurve (digest, points);
}

void hashVolumeEnvelope (std::uint64_t& state, const VolumeEnvelope& envelope) noexcept
{
    Digest digest (state);
    mixVolumeEnvelope (digest, envelope);
}

std::uint64_t computeRenderSettingsDigest (const RenderSettings& settings)
{
    std::uint64_t state = digestStart;
    Digest digest (state);

    if (! sceneMorphAtDefaults (settings.sceneMorph))
    {
        const auto& morph = settings.sceneMorph;
        digest.mixTag ("SCN");
        digest.mix (morph.enabled);
        digest.mix (morph.from);
        digest.mix (morph.to);
        digest.mix (morph.position);
        digest.mix (morph.slewMs);
    }

    for (const double value : { settings.sampleRate, settings.duration, double (settings.pitch), double (settings.grain),
                                double (settings.density), double (settings.texture), double (settings.brightness),
                                double (settings.motion), double (settings.space), double (settings.width),
                                double (settings.master), double (settings.seed) })
        digest.mix (value);

    if (isCustomPerformance (settings.performance))
    {
        digest.mixTag ("PER");
        // Performance and modulation hashes are rounded through double, while the shared space,
        // resonator and stereo hashes below are folded whole. The two ways are not interchangeable
        // for the same block.
        digest.mix (static_cast<double> (hashPerformance (settings.performance)));
    }

    if (isCustomModulation (settings.modulation))
    {
        digest.mixTag ("MODM");
        digest.mix (static_cast<double> (hashModulation (settings.modulation)));
    }

    if (isCustomSharedSpace (settings))
    {
        digest.mixTag ("SPAT");
        digest.fold (hashSharedSpace (settings));
    }

    if (isCustomResonatorBank (settings))
    {
        digest.mixTag ("RESO");
        digest.fold (hashResonatorBank (settings));
    }

    if (isCustomStereoFinish (settings.stereo))
    {
        digest.mixTag ("STER");
        digest.fold (hashStereoFinish (settings.stereo));
    }

    // A disabled finish adds nothing, so its stored field values can change without touching the
    // digest.
    if (settings.finish.enabled)
    {
        digest.mixTag ("FIN");
        digest.mix (settings.finish.enabled);

        for (const auto& row : finishFieldTable)
            digest.mix (settings.finish.*row.member);
    }

    // One value is mixed in either case. Without tempo sync it is a constant 120, so a tempo
    // change from 120 to 140 leaves the digest alone; with sync it changes it.
    digest.mix (settings.usesTempoSync() ? double (settings.renderTempoBpm) : 120.0);

    if (settings.liveSourceVersion > 0)
    {
        digest.mixTag ("LIVE");
        digest.mix (settings.liveSourceVersion);
    }

    if (settings.hardCutoff)
    {
        digest.mixTag ("CUT1");
        digest.mix (1.0);
    }

    mixCurve (digest, settings.curve);
    mixVolumeEnvelope (digest, settings.volume);

    // Layers carry no index of their own; their position in the run tells them apart, so swapping
    // two different layers changes the digest.
    for (const auto& layer : settings.layers)
        mixLayer (digest, layer);

    return digest.result();
}
} // namespace zunor
