/*
 * Brings a settings record into the ranges the render expects and normalises the JSON text that
 * describes a source's provenance. sanitiseSettingsForRender cleans the record's own sections
 * first and then each layer, whose timing is fitted into the record's duration. Numbers that are
 * not finite take a fixed fallback, while finite ones outside their range move to its nearest end.
 * parseSourceProvenance is independent of this: it checks, parses and rewrites the text, and hands
 * back the rewritten form only if that can be read again.
 */
#include "settings/SettingsSanitiser.h"

#include "settings/Clamp.h"
#include "settings/ResonatorBank.h"
#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "settings/JsonWriter.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
// The message below words this limit as 128 KB (131072 / 1024), so the two have to change
// together.
constexpr size_t provenanceByteLimit = 131072;
constexpr const char* provenanceTooLarge = "Source provenance exceeds the 128 KB limit.";
constexpr const char* provenanceNotAnObject = "Source provenance must be a valid JSON object.";

void sanitiseTiming (LayerSettings& layer, double duration)
{
    // fmax ignores a NaN length, so a bad duration still gives usable bounds.
    const double latestStart = std::fmax (duration - 0.02, 0.0);
    // With a duration of 8 s the latest start is 7.98 s, which leaves the layer 20 ms; a start of
    // 9 s becomes 7.98 and a NaN start becomes 0.
    const double start = std::isfinite (layer.startSeconds)
                           ? std::clamp (static_cast<double> (layer.startSeconds), 0.0, latestStart)
                           : 0.0;
    layer.startSeconds = static_cast<float> (start);

    const double end = layer.endSeconds;

    // NaN, infinite and negative ends all collapse to 0, the value for no set end.
    if (! std::isfinite (end) || end <= 0.0)
    {
        layer.endSeconds = 0.0f;
    }
    else
    {
        const double earliestEnd = static_cast<double> (layer.startSeconds) + 0.02;
        const double latestEnd = std::fmax (duration, 0.02);
        // The upper limit is applied last and therefore wins. Rounding the start to float can put
        // earliestEnd slightly above latestEnd, and std::clamp does not allow crossed bounds. In
        // an 8 s sound, a start of 3 with an end of 1 gives 3.02.
        layer.endSeconds = static_cast<float> (std::min (std::max (end, earliestEnd), latestEnd));
    }

    layer.exitFadeSeconds = clampOrFallback (layer.exitFadeSeconds, 0.0f, 120.0f, 0.0f);

    // An unknown shape falls back to 0 instead of moving to the nearest valid one: 7 becomes 0
    // here, whereas a reverbStyle of 7 becomes 6.
    if (layer.exitShape < 0 || layer.exitShape > 4)
        layer.exitShape = 0;
}

void sanitiseLayer (LayerSettings& layer, double duration)
{
    for (const auto& row : effectParameterTable)
    {
        // A table row names the layer member it governs, so a parameter added to the table is
        // cleaned here without further code.
        auto& value = layer.*row.member;
        value = clampOrFallback (value, row.min, row.max, row.defaultValue);
    }

    // The sustain fields are gathered into one value, cleaned together and written back.
    setSourceSustain (layer, sanitiseSourceSustain (sourceSustainOf (layer)));
    layer.synth = sanitiseSynthSettings (layer.synth);
    layer.resamplerRevision = std::clamp (layer.resamplerRevision, 1, 2);

    sanitiseTiming (layer, duration);

    layer.pulsePattern = sanitisePulsePattern (layer.pulsePattern);

    sanitiseResonator (layer);

    layer.gain = clampOrFallback (layer.gain, -80.0f, 24.0f, -6.0f);
    layer.pan = clampOrFallback (layer.pan, -1.0f, 1.0f, 0.0f);
    layer.leftDb = clampOrFallback (layer.leftDb, -80.0f, 12.0f, 0.0f);
    layer.rightDb = clampOrFallback (layer.rightDb, -80.0f, 12.0f, 0.0f);
    layer.brightness = clampOrFallback (layer.brightness, 0.0f, 1.0f, 0.7f);
    layer.motion = clampOrFallback (layer.motion, 0.0f, 1.0f, 0.45f);

    layer.pulseStartHz = clampOrFallback (layer.pulseStartHz, 0.1f, 40.0f, 2.0f);
    layer.pulseEndHz = clampOrFallback (layer.pulseEndHz, 0.1f, 40.0f, 8.0f);
    layer.pulseStartBeats = clampOrFallback (layer.pulseStartBeats, 0.0625f, 16.0f, 1.0f);
    layer.pulseEndBeats = clampOrFallback (layer.pulseEndBeats, 0.0625f, 16.0f, 0.25f);
    layer.pulseWidth = clampOrFallback (layer.pulseWidth, 0.05f, 0.95f, 0.5f);
    layer.pulseStereoPhase = clampOrFallback (layer.pulseStereoPhase, 0.0f, 0.5f, 0.0f);

    if (layer.pulseShape < 0 || layer.pulseShape > 2)
        layer.pulseShape = 0;

    layer.reverbSize = clampOrFallback (layer.reverbSize, 0.0f, 1.0f, 0.65f);
    layer.reverbDecay = clampOrFallback (layer.reverbDecay, 0.2f, 12.0f, 2.8f);
    layer.reverbPreDelayMs = clampOrFallback (layer.reverbPreDelayMs, 0.0f, 250.0f, 22.0f);
    layer.reverbDamping = clampOrFallback (layer.reverbDamping, 0.0f, 1.0f, 0.45f);
    layer.reverbLowCut = clampOrFallback (layer.reverbLowCut, 20.0f, 1000.0f, 120.0f);
    layer.reverbStyle = std::clamp (layer.reverbStyle, 0, 6);
    layer.reverbScale = clampOrFallback (layer.reverbScale, 0.25f, 4.0f, 1.0f);
    layer.reverbDiffusion = clampOrFallback (layer.reverbDiffusion, 0.0f, 0.85f, 0.57f);
    layer.reverbMotion = clampOrFallback (layer.reverbMotion, 0.0f, 1.0f, 0.0f);
    layer.reverbEarly = clampOrFallback (layer.reverbEarly, 0.0f, 1.0f, 0.0f);
    layer.reverbWidth = clampOrFallback (layer.reverbWidth, 0.0f, 1.5f, 1.0f);

    layer.curve = sanitiseCurve (layer.curve);
    layer.volume = sanitiseVolumeEnvelope (std::move (layer.volume));

    for (auto* lane : { &layer.gainCurve, &layer.pitchCurve, &layer.densityCurve, &layer.brightnessCurve, &layer.pulseRateCurve })
        lane->curve = sanitiseCurve (lane->curve);

    // These effects pass false, unlike the sends below and the resonance, which pass true so that
    // an empty linked curve is kept.
    for (auto* effect : { &layer.ember, &layer.drive, &layer.chorus, &layer.phaser, &layer.delay, &layer.space, &layer.width, &layer.pulse })
        *effect = sanitiseEffectSettings (std::move (*effect), false);

    for (auto& send : layer.spatialSends)
        send = sanitiseEffectSettings (std::move (send), true);
}
} // namespace

RenderSettings sanitiseSettingsForRender (RenderSettings settings)
{
    // settings is the function's own copy, so cleaning it leaves the caller's record alone.
    // duration is not corrected along the way; sanitiseTiming copes with a bad one.
    settings.performance = sanitisePerformanceSettings (settings.performance);
    settings.modulation = sanitiseModulationSettings (settings.modulation);
    setSharedSpace (settings, sanitiseSharedSpace (sharedSpaceOf (settings)));
    settings.stereo = sanitiseStereoSettings (settings.stereo);
    settings.finish = sanitiseFinishSettings (settings.finish);
    settings.curve = sanitiseCurve (settings.curve);
    settings.volume = sanitiseVolumeEnvelope (std::move (settings.volume));
    settings.renderTempoBpm = clampOrFallback (settings.renderTempoBpm, 20.0f, 300.0f, 120.0f);

    for (auto& layer : settings.layers)
        sanitiseLayer (layer, settings.duration);

    return settings;
}

juce::Result parseSourceProvenance (const juce::String& text, juce::String& output)
{
    // Cleared first so that each failure below leaves output empty. text and output must be
    // different strings, or this would empty the input before it is read.
    output.clear();

    // Having no provenance is valid and succeeds with an empty output.
    if (text.isEmpty())
        return juce::Result::ok();

    // The size is tested before any parsing, so an oversized text costs no parse.
    if (text.getNumBytesAsUTF8() > provenanceByteLimit)
        return juce::Result::fail (provenanceTooLarge);

    if (! isWellFormedJsonText (text))
        return juce::Result::fail (provenanceNotAnObject);

    juce::var parsed;

    // The framework counts arrays as objects too; only a dynamic object is one here.
    if (readJsonText (text, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return juce::Result::fail (provenanceNotAnObject);

    auto normalised = writeJsonLine (parsed);

    // Rewriting can change the length, so the limit is applied again to the text that will be
    // returned.
    if (normalised.getNumBytesAsUTF8() > provenanceByteLimit)
        return juce::Result::fail (provenanceTooLarge);

    // Fifteen significant digits round a number near the largest double past
    // it, and such a text would not read back.
    if (juce::var reread; readJsonText (normalised, reread).failed())
        return juce::Result::fail (provenanceNotAnObject);

    output = std::move (normalised);
    return juce::Result::ok();
}
} // namespace zunor
