/*
 * Edits the layers of the authored sound: adding, duplicating, removing, switching engine, locking
 * and varying, and taking in a Vedazar capture. A slot edit folds the current settings into
 * `authoredSound` under `stateMutex`, changes one entry of `layers` and, where the source is
 * affected, the same entry of `layerSources`, then notifies automation, records an undo step and
 * requests a render once the lock is released. A slot counts as free when its layer is disabled,
 * so `enabled` is what ties adding, duplicating and removing together. Variations work either on
 * the seeds or on a copy of the settings or scene that is handed back whole.
 */
#include "processor/ZunorAudioProcessor.h"

#include "processor/sound/VariationEligibility.h"
#include "records/MediaDigests.h"
#include "settings/VariationTargets.h"
#include "state/SourceImport.h"
#include "state/SynthLayerPreset.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
constexpr std::int32_t spectralEngine = 0;
constexpr std::int32_t granularEngine = 1;
constexpr std::int32_t subEngine = 3;
constexpr std::int32_t samplerEngine = 4;
// Engine numbers run from 0 to 5. Number 2 is accepted too but has no constant, because nothing
// below treats it specially.
constexpr std::int32_t synthEngine = 5;

// A Vedazar capture is made for the sound's length; anything further off
// would not line up with the other layers.
constexpr double captureLengthTolerance = 0.001;

constexpr const char* chooseEngine = "Choose Spectral, Granular, Air, Sub, Sampler or Synth.";
constexpr const char* noSlotToAdd = "All eight layer slots are in use. Remove a layer before adding another.";
constexpr const char* noSlotToDuplicate = "All eight layer slots are in use. Remove a layer before duplicating another.";
constexpr const char* noVariation = "No eligible variation: choose an aspect and amount, then unlock or unprotect a layer.";
constexpr const char* noCapture = "No Vedazar capture is ready.";

// Callers test this before casting to `std::size_t`, where a negative index would turn into a huge
// one.
bool isLayerIndex (int layer) noexcept
{
    return layer >= 0 && layer < zunor::layerSlotCount;
}

// The lowest disabled slot, or empty when every slot is enabled. With slots 0, 1 and 3 enabled it
// gives 2, so a removed layer's place is filled before later ones. The answer holds only while the
// settings stay unchanged, so callers use it under the same lock.
std::optional<std::size_t> firstFreeSlot (const zunor::RenderSettings& settings) noexcept
{
    for (std::size_t i = 0; i < settings.layers.size(); ++i)
        if (! settings.layers[i].enabled)
            return i;

    return std::nullopt;
}

// A level line at full scale: the curve that leaves a lane without effect.
zunor::CurvePoints flatCurve()
{
    return { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
}

// Leaves `engine` alone: `makeNewLayer` and `setLayerEngine` set it before calling.
void applyGranularDefaults (zunor::LayerSettings& layer)
{
    layer.grainSizeLinked = false;
    layer.grainSizeMs = 300.0f;
    layer.densityLinked = false;
    layer.density = 0.9f;
    layer.motionLinked = false;
    layer.motion = 0.025f;
}

// A Sampler plays its source as it is: no rise, flat level and tone, still,
// dry and at full width.
void applySamplerDefaults (zunor::LayerSettings& layer)
{
    layer.gain = 0.0f;
    layer.pitchRiseLinked = false;
    layer.pitchRise = 0.0f;
    layer.gainCurve = { false, flatCurve() };
    layer.brightnessLinked = false;
    layer.brightness = 1.0f;
    layer.brightnessCurve = { false, flatCurve() };
    layer.motionLinked = false;
    layer.motion = 0.0f;
    layer.spaceLinked = false;
    layer.space.amount = 0.0f;
    layer.widthLinked = false;
    layer.width.amount = 1.0f;
}

// Nothing here assigns `enabled`, so a new layer counts on it being on by default; a disabled one
// would leave its slot looking free to `firstFreeSlot`.
zunor::LayerSettings makeNewLayer (std::int32_t engine, std::uint32_t soundSeed)
{
    zunor::LayerSettings layer;
    layer.engine = engine;
    // Set before the switch so that an engine's own defaults can replace it: a Sampler ends at 0,
    // while Sub and Granular stay at -12.
    layer.gain = -12.0f;
    layer.variationSeed = soundSeed;

    switch (engine)
    {
        case subEngine:
            // The sub stays centred and dry under the rest of the sound.
            layer.pitchRiseLinked = false;
            layer.pitchRise = 0.0f;
            layer.spaceLinked = false;
            layer.space.amount = 0.0f;
            layer.widthLinked = false;
            layer.width.amount = 0.0f;
            break;

        case samplerEngine: applySamplerDefaults (layer); break;
        case synthEngine: zunor::resetSynthLayerDefaults (layer); break;
        case granularEngine: applyGranularDefaults (layer); break;
        // Engines 0 and 2 keep the defaults of `LayerSettings` apart from the gain and seed set
        // above.
        default: break;
    }

    return layer;
}

// Close to the Sampler defaults, but it also flattens `curve` and leaves the space settings to the
// default or to the tone.
zunor::LayerSettings makeCaptureLayer (const zunor::ShepardSettings& tone)
{
    zunor::LayerSettings layer;
    layer.engine = samplerEngine;
    layer.gain = 0.0f;
    layer.pitchRiseLinked = false;
    layer.pitchRise = 0.0f;
    layer.curveLinked = false;
    layer.curve = flatCurve();
    layer.gainCurve = { false, flatCurve() };
    layer.brightnessCurve = { false, flatCurve() };
    layer.brightnessLinked = false;
    layer.brightness = 1.0f;
    layer.motionLinked = false;
    layer.motion = 0.0f;
    layer.widthLinked = false;
    layer.width.amount = 1.0f;
    // Applied last, so that nothing set above overwrites what it takes from the tone.
    zunor::applyToneLayer (layer, tone);
    return layer;
}

// -1..1 from the top 24 bits of the first SplitMix64 output, so a layer's
// tone moves the same way for the same request seed every time.
double toneVariationDraw (std::uint32_t layerPlusSeed) noexcept
{
    // Widened to 64 bits before the addition; the sums and products wrap modulo 2^64, as the
    // generator expects.
    auto z = (static_cast<std::uint64_t> (layerPlusSeed) ^ 3u) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The shift leaves 0 to 16777215, which is 2^24 - 1, so both ends are reached: 0 gives -1,
    // 16777215 gives 1, and 8388608 lands just above 0.
    return static_cast<double> (z >> 40) / 16777215.0 * 2.0 - 1.0;
}

// The sum is clamped, not wrapped or reflected: 0.98 with a step of 0.04 and a `high` of 1 gives
// 1, so a value already at a limit can only move inwards.
float nudged (float value, double step, float low, float high) noexcept
{
    return std::clamp (static_cast<float> (value + step), low, high);
}

// Bit i of `eligible` admits slot i, so a mask of 5 admits slots 0 and 2. Slots that do not play a
// tone are passed over even when their bit is set.
void varyToneSlots (zunor::ShepardScene& scene, std::uint8_t eligible, float amount, std::uint32_t seed)
{
    for (std::size_t i = 0; i < scene.tones.size(); ++i)
    {
        if ((eligible & (1u << i)) == 0 || scene.modes[i] != zunor::ShepardSourceMode::Tone)
            continue;

        // Drawn from the slot index and the seed, so skipping one slot does not shift the draws of
        // the others. One `d` drives all three values, which therefore move in the same direction:
        // an amount of 0.5 and a draw of -0.6 give -0.3, hence steps of -0.024, -0.03 and -0.03.
        const auto d = static_cast<double> (amount) * toneVariationDraw (static_cast<std::uint32_t> (i) + seed);
        auto& tone = scene.tones[i];
        tone.harmonics = nudged (tone.harmonics, 0.08 * d, 0.0f, 1.0f);
        tone.harmonicTilt = nudged (tone.harmonicTilt, 0.1 * d, -1.0f, 1.0f);
        tone.oddEven = nudged (tone.oddEven, 0.1 * d, -1.0f, 1.0f);
    }
}
} // namespace

//==============================================================================
void ZunorAudioProcessor::foldCurrentSettings()
{
    // The caller holds `stateMutex`. The settings are built in a separate object first, so the
    // stored ones are replaced in one go and not while they may still be read.
    zunor::RenderSettings current;
    buildCurrentSettings (current, nullptr);
    authoredSound.zunorSettings = std::move (current);
}

juce::Result ZunorAudioProcessor::addLayer (int engine, int& newIndex)
{
    // Set before the first check, so that every refusal leaves -1 with the caller.
    newIndex = -1;

    if (engine < spectralEngine || engine > synthEngine)
        return juce::Result::fail (chooseEngine);

    {
        const std::lock_guard lock (stateMutex);
        // Folded before the search, so that the slot is chosen by the current `enabled` flags and
        // the undo step records the current values of the other layers too.
        foldCurrentSettings();

        const auto slot = firstFreeSlot (authoredSound.zunorSettings);

        if (! slot.has_value())
            return juce::Result::fail (noSlotToAdd);

        authoredSound.zunorSettings.layers[*slot] = makeNewLayer (engine, authoredSound.zunorSettings.seed);
        // A slot can be disabled and still hold a source; the new layer must not inherit it.
        authoredSound.layerSources[*slot].reset();
        newIndex = static_cast<int> (*slot);

        notifyAutomationOfSettings (authoredSound.zunorSettings);
        recordUndoStep ("Add layer", false);
    }

    // Outside the block, so the lock is already released. `stateMutex` is a plain `std::mutex`,
    // which the thread holding it must not lock again.
    requestRender (true);
    return juce::Result::ok();
}

juce::Result ZunorAudioProcessor::duplicateLayer (int layer, int& newIndex)
{
    newIndex = -1;

    if (! isLayerIndex (layer))
        return juce::Result::fail ("Choose a layer to duplicate.");

    {
        const std::lock_guard lock (stateMutex);
        foldCurrentSettings();

        const auto source = static_cast<std::size_t> (layer);

        if (! authoredSound.zunorSettings.layers[source].enabled)
            return juce::Result::fail ("Enable the layer before duplicating it.");

        // Cannot be the source's own slot, since that layer was just found enabled.
        const auto slot = firstFreeSlot (authoredSound.zunorSettings);

        if (! slot.has_value())
            return juce::Result::fail (noSlotToDuplicate);

        // The whole layer is copied, its solo flag, variation seed and lock included, so the copy
        // starts out with the same take.
        authoredSound.zunorSettings.layers[*slot] = authoredSound.zunorSettings.layers[source];
        // The audio and file bytes are held by shared pointers, so the copy adds no second set of
        // samples.
        authoredSound.layerSources[*slot] = authoredSound.layerSources[source];
        newIndex = static_cast<int> (*slot);

        notifyAutomationOfSettings (authoredSound.zunorSettings);
        recordUndoStep ("Duplicate layer", false);
    }

    requestRender (true);
    return juce::Result::ok();
}

void ZunorAudioProcessor::removeLayer (int layer)
{
    if (! isLayerIndex (layer))
        return;

    {
        const std::lock_guard lock (stateMutex);
        foldCurrentSettings();

        // The rest of the layer stays as it was; adding a layer replaces it whole.
        const auto index = static_cast<std::size_t> (layer);
        authoredSound.zunorSettings.layers[index].enabled = false;
        // Cleared with `enabled`, so that the emptied slot does not go on carrying a solo flag.
        authoredSound.zunorSettings.layers[index].solo = false;
        authoredSound.layerSources[index].reset();

        notifyAutomationOfSettings (authoredSound.zunorSettings);
        recordUndoStep ("Remove layer", false);
    }

    requestRender (true);
}

void ZunorAudioProcessor::setLayerEngine (int layer, int engine)
{
    if (! isLayerIndex (layer) || engine < spectralEngine || engine > synthEngine)
        return;

    {
        const std::lock_guard lock (stateMutex);
        foldCurrentSettings();

        auto& target = authoredSound.zunorSettings.layers[static_cast<std::size_t> (layer)];

        // Only a layer that changes engine takes the engine's starting values.
        if (engine == synthEngine)
        {
            // `engine` is not assigned in this branch: the switch relies on the reset to set it,
            // whereas the granular branch below does so itself.
            if (target.engine != synthEngine)
                zunor::resetSynthLayerDefaults (target);
        }
        else if (engine == granularEngine)
        {
            if (target.engine != granularEngine)
            {
                target.engine = granularEngine;
                applyGranularDefaults (target);
            }
        }
        else
        {
            // Only the number changes here; gain, curves and the rest are kept. The starting
            // values for Sub and Sampler are given by `addLayer` alone.
            target.engine = engine;
        }

        notifyAutomationOfSettings (authoredSound.zunorSettings);
        recordUndoStep ("Change layer engine", false);
    }

    requestRender (true);
}

juce::String ZunorAudioProcessor::getLayerDisplayName (int layer) const
{
    if (! isLayerIndex (layer))
        return "Unknown layer";

    const std::lock_guard lock (stateMutex);
    // Numbered from 1 with two digits, so layer 2 reads "03 / " and its engine's name. The engine
    // comes from the stored settings, without building the current ones.
    return juce::String (layer + 1).paddedLeft ('0', 2) + " / "
         + zunor::engineName (authoredSound.zunorSettings.layers[static_cast<std::size_t> (layer)].engine);
}

int ZunorAudioProcessor::countEnabledLayers() const
{
    const std::lock_guard lock (stateMutex);
    // Counted in a local build that is not folded back, so asking for the number changes nothing
    // in the sound.
    zunor::RenderSettings current;
    buildCurrentSettings (current, nullptr);
    return static_cast<int> (std::count_if (current.layers.begin(), current.layers.end(),
                                            [] (const zunor::LayerSettings& l) { return l.enabled; }));
}

//==============================================================================
void ZunorAudioProcessor::setLayerVariationLock (int layer, bool locked)
{
    if (! isLayerIndex (layer))
        return;

    {
        const std::lock_guard lock (stateMutex);
        auto& target = authoredSound.zunorSettings.layers[static_cast<std::size_t> (layer)];

        // The layer keeps the take it plays now.
        if (locked && ! target.variationLocked)
            target.variationSeed = authoredSound.zunorSettings.seed;

        // With a sound seed of 40, locking stores 40 in the layer. If `makeNewVariation` then
        // moves the sound to 57 the layer stays at 40, and locking it again does not replace that
        // with 57. Unlocking leaves 40 in place until the next new variation.
        target.variationLocked = locked;
        recordUndoStep ("Lock variation", false);
    }

    requestRender (true);
}

void ZunorAudioProcessor::makeNewVariation()
{
    {
        const std::lock_guard lock (stateMutex);
        zunor::RenderSettings current;
        buildCurrentSettings (current, nullptr);

        // Checked before a seed is drawn; a refusal is silent, with no undo step and no render.
        if (zunor::variationEligibilityMessage (current).isNotEmpty())
            return;

        // The same seed would be the same take.
        auto seed = authoredSound.variationDraw();

        if (seed == current.seed)
            ++seed;

        // The sound's seed moves even when some layers are locked; those keep the seed stored in
        // them.
        authoredSound.zunorSettings.seed = seed;

        for (auto& layer : authoredSound.zunorSettings.layers)
            if (! layer.variationLocked)
                layer.variationSeed = seed;

        recordUndoStep ("New variation", false);
    }

    requestRender (true);
}

// `request` is taken by value because `applyVariation` alters it. Both branches vary a copy, so a
// refused request leaves the sound as it was.
juce::Result ZunorAudioProcessor::applyConstrainedVariation (zunor::VariationSettings request, bool shepard)
{
    if (shepard)
    {
        auto scene = snapshotShepardScene();
        // Asked before `applyVariation` changes the scene and the request it is judged by.
        const auto eligible = zunor::eligibleVariationLayers (scene, request);

        if (! zunor::applyVariation (scene, request))
            return juce::Result::fail (noVariation);

        // applyVariation has cleaned the amount in the request.
        if (request.tone)
            varyToneSlots (scene, eligible, request.amount, request.seed);

        beginShepardEditBatch();
        commitShepardScene (std::move (scene));
        endShepardEditBatch();
        return juce::Result::ok();
    }

    auto settings = getRenderSettings();

    if (! zunor::applyVariation (settings, request))
        return juce::Result::fail (noVariation);

    // The gesture encloses the change, so that it is recorded under this name.
    beginEditGesture ("Constrained variation");
    setRenderSettings (std::move (settings));
    endEditGesture();
    requestRender (true);
    return juce::Result::ok();
}

//==============================================================================
juce::Result ZunorAudioProcessor::addShepardCaptureLayer (std::shared_ptr<const zunor::SourceAudio> capture,
                                                          zunor::ShepardSettings& toneSlot, int& newIndex)
{
    newIndex = -1;

    if (capture == nullptr || capture->buffer.getNumChannels() != 2 || capture->buffer.getNumSamples() == 0)
        return juce::Result::fail (noCapture);

    // Written back to the caller's object, and it stays so even if the capture is refused further
    // down.
    toneSlot = zunor::sanitiseToneLayers (toneSlot);

    juce::MemoryBlock wav;

    if (auto result = zunor::encodeSourceWav (*capture, wav); result.failed())
        return result;

    // Read now because `capture` is moved into the slot below. 192000 samples at 48000 Hz make 4
    // seconds, which fits a sound of 4.0005 seconds but not one of 4.002.
    const auto captureSeconds = capture->buffer.getNumSamples() / capture->sampleRate;

    zunor::SourceSlot slot;
    slot.audio = std::move (capture);
    slot.fileBytes = std::make_shared<const juce::MemoryBlock> (std::move (wav));
    zunor::mediaDigest (slot.fileBytes); // hashed here, outside the state lock
    slot.palette = zunor::importedAudioPalette;
    slot.seed = 7419u;
    slot.generation = 1;

    {
        const std::lock_guard lock (stateMutex);
        foldCurrentSettings();

        // Written so that a length that is not a number is refused too.
        if (! (std::abs (captureSeconds - authoredSound.zunorSettings.duration) <= captureLengthTolerance))
            return juce::Result::fail ("The zunor length changed. Capture again to match the new length.");

        const auto free = firstFreeSlot (authoredSound.zunorSettings);

        if (! free.has_value())
            return juce::Result::fail ("All eight layers are in use. Remove a layer first.");

        // Measured as if the source were already in the free slot, and before anything is written
        // there, so a capture over the limit leaves the slot untouched.
        if (! measureMediaWithSource (slot, static_cast<int> (*free)))
            return juce::Result::fail ("The combined sources exceed the preset limit. Use a shorter zunor.");

        authoredSound.zunorSettings.layers[*free] = makeCaptureLayer (toneSlot);
        // Moved only after the measurement, its last other use. Layer and source go in under one
        // lock, so no other holder of it sees one without the other.
        authoredSound.layerSources[*free] = std::move (slot);
        newIndex = static_cast<int> (*free);

        notifyAutomationOfSettings (authoredSound.zunorSettings);
        recordUndoStep ("Add Vedazar layer", false);
    }

    requestRender (true);
    return juce::Result::ok();
}
