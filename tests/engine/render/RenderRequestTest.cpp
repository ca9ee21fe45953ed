/*
 * Pins down which render requests are refused, in what order and with which message, and what a
 * render leaves behind when it succeeds, is cancelled or runs out of memory. Tests typically
 * change a few fields of silent or default settings, hand render one source pointer per layer and
 * inspect the RenderResult. Others call renderRequestRefusal, makeWorkingSettings,
 * renderAudioBytes or sizeAsSilence directly. The progress callback doubles as a trigger: raising
 * a cancel flag or failing allocations from inside it stops a render at a chosen stage. The
 * address-space test needs a child process, because its limit would otherwise stay on the whole
 * test run.
 */
#include "engine/render/OfflineRender.h"
#include "engine/render/RenderRequest.h"
#include "engine/output/EffectTail.h"

#include "RenderTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include <sys/resource.h>

namespace zunor
{
namespace
{
using test::defaultSoundSources;
using test::hasNoAudio;
using test::ProgressLog;
using test::silentSettings;

// NaN compares false with every number, so a range check that only looks for values below the
// minimum or above the maximum would let it through. Infinity tests the bounds themselves.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The tests compare whole messages with these four sentences, so a change of wording in the
// renderer has to be made here as well.
const juce::String timingSentence = "Choose a duration from 0.05 to 120 seconds and a sample rate from 8 to 192 kHz.";
const juce::String engineSentence = "Choose Spectral, Granular, Air, Sub, Sampler or Synth for each layer.";
const juce::String sourceSentence = "Each layer source must contain audio, use a valid sample rate, and be no longer than 120 seconds.";
const juce::String trimSentence = "Layer source trims must be finite positions from 0 to 1, with the end at or after the start.";

// Every channel holds the same alternating +value, -value pattern, so the peak equals the given
// value. A value of zero gives digital silence, 1.0e-9 gives a source that is not quite zero, and
// zero samples gives a buffer that has channels but no audio.
SourceAudio makeSource (int channels, int samples, double rate, float value = 0.25f)
{
    SourceAudio source;
    source.sampleRate = rate;
    // setSize does not clear new memory by default; the loops below write every sample, so none is
    // left undefined.
    source.buffer.setSize (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < samples; ++k)
            source.buffer.setSample (c, k, (k % 2 == 0 ? value : -value));

    return source;
}

TEST (RenderRequest, TimingBoundsAreInclusive)
{
    struct Case
    {
        double duration;
        double rate;
        bool accepted;
    };

    // Each refused row has just one bad value, so the refusal can only come from that value. The
    // accepted rows sit on the limits: 0.05 s at 48000 Hz is 2400 samples, and 120 s at 8000 Hz is
    // 960000.
    const Case cases[] = {
        { 0.05, 48000.0, true },   { 120.0, 8000.0, true },   { 1.0, 8000.0, true },
        { 0.05, 192000.0, true },  { 0.049, 48000.0, false }, { 120.001, 8000.0, false },
        { 1.0, 7999.0, false },    { 0.05, 192001.0, false }, { nan, 48000.0, false },
        { 1.0, inf, false },       { 1.0, nan, false },       { -inf, 48000.0, false },
    };

    for (const auto& c : cases)
    {
        auto settings = silentSettings();
        settings.duration = c.duration;
        settings.sampleRate = c.rate;

        const auto result = render ({}, settings, nullptr, {}, {});

        if (c.accepted)
        {
            EXPECT_TRUE (result.succeeded()) << c.duration << " s at " << c.rate << " Hz: " << result.message;
            // The length is rounded, not cut off, so a product that lands a hair below a whole
            // number in floating point does not lose a sample.
            EXPECT_EQ (result.mix.getNumSamples(), static_cast<int> (std::nearbyint (c.duration * c.rate)));
            EXPECT_EQ (result.mix.getMagnitude (0, result.mix.getNumSamples()), 0.0f);
        }
        else
        {
            EXPECT_EQ (result.message, timingSentence) << c.duration << " s at " << c.rate << " Hz";
            EXPECT_TRUE (hasNoAudio (result));
            // Refused and cancelled are separate outcomes: a refusal carries a message and leaves
            // the cancelled flag down.
            EXPECT_FALSE (result.cancelled);
        }
    }
}

TEST (RenderRequest, EngineSourceAndTrimChecks)
{
    // The good source lasts 0.1 s. Each of the others breaks one rule: no samples, a rate 1 Hz
    // under the minimum, or 968000 samples at 8000 Hz, which is 121 s.
    const auto good = makeSource (1, 4800, 48000.0);
    const auto empty = makeSource (1, 0, 48000.0);
    const auto slowRate = makeSource (1, 4800, 7999.0);
    const auto tooLong = makeSource (1, 121 * 8000, 8000.0);

    struct Case
    {
        const char* what;
        int engine;
        bool enabled;
        const SourceAudio* source;
        float trimStart;
        float trimEnd;
        // Null means the request must be accepted; otherwise this points to the exact sentence
        // expected.
        const juce::String* refusal;
    };

    const auto fnan = std::numeric_limits<float>::quiet_NaN();

    // The rows show which checks apply when. The engine number is checked even on a disabled
    // layer, while source and trims count only on an enabled one. Sub (3) and Synth (5) pass
    // without a source, and Sub also passes with reversed trims. Equal trims are valid, so
    // 0.3..0.3 is accepted and 0.5..0.4 is not.
    const Case cases[] = {
        { "disabled engine 6", 6, false, &good, 0.0f, 1.0f, &engineSentence },
        { "negative engine", -1, false, &good, 0.0f, 1.0f, &engineSentence },
        { "disabled without source", 0, false, nullptr, 0.0f, 1.0f, nullptr },
        { "disabled with bad trims", 0, false, &good, 0.5f, 0.4f, nullptr },
        { "sub without source", 3, true, nullptr, 0.0f, 1.0f, nullptr },
        { "synth without source", 5, true, nullptr, 0.0f, 1.0f, nullptr },
        { "sub ignores trims", 3, true, nullptr, 0.5f, 0.4f, nullptr },
        { "spectral without source", 0, true, nullptr, 0.0f, 1.0f, &sourceSentence },
        { "granular without source", 1, true, nullptr, 0.0f, 1.0f, &sourceSentence },
        { "air without source", 2, true, nullptr, 0.0f, 1.0f, &sourceSentence },
        { "sampler without source", 4, true, nullptr, 0.0f, 1.0f, &sourceSentence },
        { "empty source", 4, true, &empty, 0.0f, 1.0f, &sourceSentence },
        { "source below 8 kHz", 4, true, &slowRate, 0.0f, 1.0f, &sourceSentence },
        { "source of 121 s", 4, true, &tooLong, 0.0f, 1.0f, &sourceSentence },
        { "trims 0.3..0.3", 4, true, &good, 0.3f, 0.3f, nullptr },
        { "trims 0.5..0.4", 4, true, &good, 0.5f, 0.4f, &trimSentence },
        { "trims -0.01..1", 4, true, &good, -0.01f, 1.0f, &trimSentence },
        { "trims 0..1.01", 4, true, &good, 0.0f, 1.01f, &trimSentence },
        { "NaN trim", 4, true, &good, fnan, 1.0f, &trimSentence },
    };

    for (const auto& c : cases)
    {
        auto settings = silentSettings();
        settings.hardCutoff = true;
        auto& layer = settings.layers[2];
        layer.engine = c.engine;
        layer.enabled = c.enabled;
        layer.trimStart = c.trimStart;
        layer.trimEnd = c.trimEnd;

        // Sources are matched to layers by index, so the case's source goes in slot 2 beside
        // layers[2]; the other slots stay null.
        LayerSourcePointers sources {};
        sources[2] = c.source;

        // The check on its own and the full render must agree. This line compares only whether
        // there is a refusal; the wording is checked on the render's result below.
        EXPECT_EQ (renderRequestRefusal (sources, settings) == nullptr, c.refusal == nullptr) << c.what;

        const auto result = render (sources, settings, nullptr, {}, {});

        if (c.refusal == nullptr)
        {
            EXPECT_TRUE (result.succeeded()) << c.what << ": " << result.message;
        }
        else
        {
            EXPECT_EQ (result.message, *c.refusal) << c.what;
            EXPECT_TRUE (hasNoAudio (result)) << c.what;
        }
    }
}

TEST (RenderRequest, ChecksRunInOrderLayerByLayer)
{
    const auto good = makeSource (1, 4800, 48000.0);
    LayerSourcePointers sources {};
    sources[0] = &good;

    // Layer 1's trims are checked before layer 2's engine.
    auto settings = silentSettings();
    settings.layers[0].enabled = true;
    settings.layers[0].engine = 4;
    settings.layers[0].trimStart = 0.6f;
    settings.layers[0].trimEnd = 0.5f;
    // Engine 9 is invalid even if this layer is off. If all engines were checked before any trims,
    // the engine sentence would come back instead of the trim one.
    settings.layers[1].engine = 9;
    EXPECT_EQ (render (sources, settings, nullptr, {}, {}).message, trimSentence);

    // Layer 1's engine is checked before its source.
    settings.layers[0].engine = 7;
    // The first layer now has a bad engine, no source and reversed trims all at once, so the
    // message shows which check comes first.
    sources[0] = nullptr;
    EXPECT_EQ (render (sources, settings, nullptr, {}, {}).message, engineSentence);

    // Duration and rate come before everything else.
    settings.duration = 0.0;
    // The faults set up above stay in place for this call and the cancelled one, so both must win
    // over real engine, source and trim errors.
    EXPECT_EQ (render (sources, settings, nullptr, {}, {}).message, timingSentence);

    // A cancel already raised wins over any refusal, with no message.
    std::atomic<bool> cancel { true };
    const auto cancelled = render (sources, settings, &cancel, {}, {});
    EXPECT_TRUE (cancelled.cancelled);
    EXPECT_TRUE (cancelled.message.isEmpty());
    EXPECT_TRUE (hasNoAudio (cancelled));
}

TEST (RenderRequest, RefusalAllocatesNothingForTheRequest)
{
    auto settings = silentSettings();
    settings.duration = 121.0;
    const LayerSourcePointers sources {};

    // The counter starts after the settings and sources are built, so it covers only the check
    // itself. A refusal that built a string for its message could fail this test.
    test::AllocationCounter counter;
    const auto* refusal = renderRequestRefusal (sources, settings);
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_NE (refusal, nullptr);
}

// Two rules are at work. A finite value outside its range moves to the nearest limit: grain 1000
// becomes 400 and density -1 becomes 0. A value that is not finite has no nearest limit worth
// keeping and becomes a fixed fallback: NaN pitch gives 12, and infinite motion gives 0.45.
TEST (RenderRequest, WorkingSettingsClampMasterValues)
{
    RenderSettings settings;
    const auto fnan = std::numeric_limits<float>::quiet_NaN();
    settings.pitch = fnan;
    settings.grain = 1000.0f;
    settings.density = -1.0f;
    settings.texture = fnan;
    settings.brightness = 2.0f;
    settings.motion = std::numeric_limits<float>::infinity();
    settings.space = -0.5f;
    settings.width = fnan;
    settings.master = 6.0f;
    settings.finish.ratio = 100.0f;

    const auto working = makeWorkingSettings (settings);
    EXPECT_EQ (working.pitch, 12.0f);
    EXPECT_EQ (working.grain, 400.0f);
    EXPECT_EQ (working.density, 0.0f);
    EXPECT_EQ (working.texture, 0.6f);
    EXPECT_EQ (working.brightness, 1.0f);
    EXPECT_EQ (working.motion, 0.45f);
    EXPECT_EQ (working.space, 0.0f);
    EXPECT_EQ (working.width, 0.65f);
    EXPECT_EQ (working.master, 0.0f);
    EXPECT_EQ (working.finish.ratio, 4.0f);

    // Master and pitch are tried again with the other kind of bad input. Master 6 was limited to
    // 0, but NaN gives -1; pitch NaN gave 12, but -40 is limited to -24.
    settings.master = fnan;
    settings.pitch = -40.0f;
    EXPECT_EQ (makeWorkingSettings (settings).master, -1.0f);
    EXPECT_EQ (makeWorkingSettings (settings).pitch, -24.0f);
}

TEST (RenderRequest, MemoryEstimateCoversBuffersAndGeneratedLayers)
{
    // The default sound plays three layers: the mix, their three stems and
    // their generated audio; the stems of the five layers that are off stay
    // silent and cost nothing.
    const auto working = makeWorkingSettings (RenderSettings());
    // 384000 samples are 8 s at 48 kHz, and the effect tail is added, rounded up to whole samples.
    // The mix and stems include the tail, the generated audio does not, and a stereo float sample
    // takes 8 bytes. With a tail of 1.5 s, for example, total is 456000 and the estimate (4 *
    // 456000 + 3 * 384000) * 8 = 23808000 bytes.
    const auto total = 384000 + static_cast<std::uint64_t> (std::ceil (effectTailSeconds (working) * 48000.0));
    EXPECT_EQ (renderAudioBytes (working), (4 * total + 3 * 384000) * 8);

    auto oneOff = RenderSettings();
    oneOff.layers[2].enabled = false;
    const auto fewer = makeWorkingSettings (oneOff);
    // Turning a layer off removes one stem and one generated buffer. The tail is worked out again
    // because it is derived from the changed settings.
    const auto fewerTotal = 384000 + static_cast<std::uint64_t> (std::ceil (effectTailSeconds (fewer) * 48000.0));
    EXPECT_EQ (renderAudioBytes (fewer), (3 * fewerTotal + 2 * 384000) * 8);

    // Through live voices nothing is generated, and the shared space adds its returns.
    auto live = RenderSettings();
    live.stereo.enabled = true;
    const auto liveWorking = makeWorkingSettings (live);
    const auto liveTotal = 384000 + static_cast<std::uint64_t> (std::ceil (effectTailSeconds (liveWorking) * 48000.0));
    EXPECT_EQ (renderAudioBytes (liveWorking), 4 * liveTotal * 8);

    live.sharedSpaceEnabled = true;
    const auto spaceWorking = makeWorkingSettings (live);
    const auto spaceTotal = 384000 + static_cast<std::uint64_t> (std::ceil (effectTailSeconds (spaceWorking) * 48000.0));
    // Seven buffers: the mix, three stems and the three returns of the shared space.
    EXPECT_EQ (renderAudioBytes (spaceWorking), 7 * spaceTotal * 8);

    // Two minutes at 192 kHz on eight layers needs more than 3 GB of audio.
    auto huge = RenderSettings();
    huge.duration = 120.0;
    huge.sampleRate = 192000.0;

    for (auto& layer : huge.layers)
        layer.enabled = true;

    const auto bytes = renderAudioBytes (makeWorkingSettings (huge));
    // 120 s at 192 kHz is 23040000 samples, and 17 buffers are the mix, eight stems and eight
    // generated layers: 3133440000 bytes before any tail. Subtracting one turns "greater than"
    // into "at least", so the check also holds for a tail of zero.
    EXPECT_GT (bytes, 17ull * 23040000ull * 8ull - 1ull);
    EXPECT_FALSE (renderFitsInMemory (bytes, 2ull << 30));
    EXPECT_TRUE (renderFitsInMemory (bytes, 24ull << 30));
    EXPECT_TRUE (renderFitsInMemory (bytes, 0)); // unknown machine size: try
}

TEST (RenderRequest, LiveSourceFeaturesTakeTheLivePath)
{
    RenderSettings plain;
    EXPECT_FALSE (needsLiveSourcePath (plain));

    // Each entry switches on a single feature, so each must select the live path by itself. Mono
    // does so even though stereo.enabled is not touched.
    const std::function<void (RenderSettings&)> switches[] = {
        [] (RenderSettings& s) { s.liveSourceVersion = 2; },
        [] (RenderSettings& s) { s.modulation.enabled = true; },
        [] (RenderSettings& s) { s.sharedSpaceEnabled = true; },
        [] (RenderSettings& s) { s.stereo.enabled = true; },
        [] (RenderSettings& s) { s.stereo.mono = true; },
    };

    for (const auto& apply : switches)
    {
        auto settings = silentSettings();
        apply (settings);
        EXPECT_TRUE (needsLiveSourcePath (settings));

        // The live path receives the working copy with version 1 and keeps it.
        const auto result = render ({}, settings, nullptr, {}, {});
        // This includes the first case, where the request asked for version 2 and the result still
        // reports 1.
        EXPECT_EQ (result.settings.liveSourceVersion, 1);
    }
}

TEST (OfflineRender, SilentSourceSilencesItsLayerWithoutError)
{
    // The samples are not zero, only far too quiet to hear, yet the mix below must be exactly
    // 0.0f: the renderer treats such a source as silence and does not pass on its tiny values.
    const auto quiet = makeSource (2, 4800, 48000.0, 1.0e-9f);
    LayerSourcePointers sources {};
    sources[0] = &quiet;

    auto settings = silentSettings (0.2);
    settings.layers[0].enabled = true;
    settings.layers[0].engine = 4;

    ProgressLog log;
    const auto result = render (sources, settings, nullptr, log.callback, {});
    EXPECT_TRUE (result.succeeded());
    EXPECT_EQ (result.mix.getNumChannels(), 2);
    EXPECT_EQ (result.mix.getNumSamples(), 9600);
    EXPECT_EQ (result.mix.getMagnitude (0, 9600), 0.0f);
    EXPECT_EQ (result.preparedLayers, nullptr);
    EXPECT_EQ (result.settings.liveSourceVersion, RenderSettings().liveSourceVersion);
    // With nothing to play, the result keeps default settings and does not report the requested
    // 0.2 s. Progress still has to reach 1, so a caller waiting for the end sees it.
    EXPECT_EQ (result.settings.duration, RenderSettings().duration);
    EXPECT_FLOAT_EQ (log.values.back(), 1.0f);
    EXPECT_TRUE (log.neverDecreases());

    // Next to an audible layer the silent one still runs its chain, on silence.
    settings.layers[1].enabled = true;
    settings.layers[1].engine = 3;
    const auto mixed = render (sources, settings, nullptr, {}, {});
    ASSERT_TRUE (mixed.succeeded());
    // The silent layer keeps its slot in layerAudio with zero channels, so the indexes of the
    // other layers do not shift.
    EXPECT_EQ (mixed.preparedLayers->layerAudio[0].getNumChannels(), 0);
    EXPECT_GT (mixed.layers[1].getMagnitude (0, mixed.layers[1].getNumSamples()), 0.0f);
    EXPECT_EQ (mixed.layers[0].getMagnitude (0, mixed.layers[0].getNumSamples()), 0.0f);
}

// The ends that stop before the output half still hand over the mix and all
// eight stems as two clear channels of silence at the finite length.
TEST (OfflineRender, EndsBeforeTheOutputHalfKeepSizedSilence)
{
    const auto quiet = makeSource (2, 4800, 48000.0, 1.0e-9f);
    const auto zero = makeSource (2, 4800, 48000.0, 0.0f);

    struct Case
    {
        const char* name;
        const SourceAudio* source;
        bool layerOn;
        bool sustain;
        bool failed;
    };

    // Only the third case fails: sustain is on and the source is exact zeros. It must still hand
    // over the same sized silence as the two that succeed, so callers can read the buffers
    // whatever the outcome.
    const Case cases[] {
        { "no layer on", &quiet, false, false, false },
        { "every source silent", &quiet, true, false, false },
        { "sustain of silence", &zero, true, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LayerSourcePointers sources {};
        sources.fill (c.source);

        auto settings = silentSettings (0.2);
        settings.layers[2].enabled = c.layerOn;
        settings.layers[2].engine = 4;
        settings.layers[2].sustainEnabled = c.sustain;

        const auto result = render (sources, settings, nullptr, {}, {});
        EXPECT_EQ (result.succeeded(), ! c.failed);
        EXPECT_FALSE (result.cancelled);
        EXPECT_EQ (result.preparedLayers, nullptr);

        // hasBeenCleared reads JUCE's own flag, which is separate from the sample values: a buffer
        // filled with zeros by hand has zero magnitude but does not carry the flag. Both are
        // required here. 9600 samples are 0.2 s at 48 kHz.
        const auto isSizedSilence = [] (const juce::AudioBuffer<float>& buffer)
        {
            return buffer.getNumChannels() == 2 && buffer.getNumSamples() == 9600 && buffer.hasBeenCleared()
                   && buffer.getMagnitude (0, 9600) == 0.0f;
        };

        EXPECT_TRUE (isSizedSilence (result.mix));

        for (const auto& layer : result.layers)
            EXPECT_TRUE (isSizedSilence (layer));
    }
}

TEST (OfflineRender, EverySourceFreeEngineRenders)
{
    // Sub and Synth need no source; layers may start late and end early.
    auto settings = silentSettings (1.0);
    settings.layers[0].enabled = true;
    settings.layers[0].engine = 3;
    settings.layers[1].enabled = true;
    settings.layers[1].engine = 5;
    settings.layers[1].startSeconds = 0.25f;
    settings.layers[1].endSeconds = 0.75f;

    const auto result = render ({}, settings, nullptr, {}, {});
    ASSERT_TRUE (result.succeeded()) << result.message;
    // Generated audio covers only the layer's own span: 0.75 - 0.25 = 0.5 s, or 24000 samples at
    // 48 kHz.
    EXPECT_EQ (result.preparedLayers->layerAudio[1].getNumSamples(), 24000);

    // The synth layer is silent before its start.
    const auto& synth = result.layers[1];
    // The layer starts at sample 12000, so this range stops 1000 samples short of it. The next
    // line reads 24000 samples from the start, up to its end at 36000.
    EXPECT_EQ (synth.getMagnitude (0, 11000), 0.0f);
    EXPECT_GT (synth.getMagnitude (12000, 24000), 0.0f);
    EXPECT_GT (result.layers[0].getMagnitude (0, 48000), 0.0f);
}

TEST (OfflineRender, RenderSingleSourceFeedsEveryLayer)
{
    const auto* source = defaultSoundSources()[0];
    auto settings = silentSettings (0.5);
    settings.layers[0].enabled = true;
    settings.layers[5].enabled = true;
    settings.layers[5].engine = 4;
    settings.hardCutoff = true;

    const auto single = renderSingleSource (source, settings, nullptr, {});
    ASSERT_TRUE (single.succeeded()) << single.message;
    // Sound in layers[5] proves that the one source reaches more than the first slot, since engine
    // 4 (Sampler) cannot play without it.
    EXPECT_GT (single.layers[5].getMagnitude (0, single.layers[5].getNumSamples()), 0.0f);

    // Without a source the source-reading layers are refused.
    EXPECT_EQ (renderSingleSource (nullptr, settings, nullptr, {}).message, sourceSentence);
}

TEST (OfflineRender, CancelInEveryStageLeavesNoAudio)
{
    struct Stage
    {
        const char* what;
        float from;
    };

    const Stage stages[] = { { "after setup", 0.01f }, { "while generating", 0.1f }, { "in the layer pass", 0.75f } };

    for (const auto& stage : stages)
    {
        // The flag is created anew for each stage, so a cancel from one run cannot leak into the
        // next.
        std::atomic<bool> cancel { false };
        float lastSeen = 0.0f;
        const std::function<void (float)> progress = [&] (float value)
        {
            // Recording each value before raising the flag lets the check below tell a render that
            // stopped on the cancel from one that ran on to 1.
            lastSeen = value;

            if (value >= stage.from)
                cancel = true;
        };

        const auto result = render (defaultSoundSources(), RenderSettings(), &cancel, progress, {});
        EXPECT_TRUE (result.cancelled) << stage.what;
        EXPECT_TRUE (result.message.isEmpty()) << stage.what;
        EXPECT_TRUE (hasNoAudio (result)) << stage.what;
        EXPECT_LT (lastSeen, 1.0f) << stage.what;
    }
}

TEST (OfflineRender, RunningOutOfMemoryRefusesAndKeepsNothing)
{
    const auto earlier = render (defaultSoundSources(), RenderSettings(), nullptr, {}, {});
    ASSERT_TRUE (earlier.succeeded());

    struct Stage
    {
        const char* what;
        float from;
        bool reusing;
    };

    // Memory runs out from the first progress report at or after `from` on.
    const Stage stages[] = {
        { "reading sources", 0.01f, false },
        { "generating the first layer", 0.08f, false },
        { "generating a later layer", 0.1f, false },
        { "storing the prepared layers", 0.32f, false },
        { "preparing the layer chains", 0.01f, true },
    };

    // The reusing case passes in the prepared layers of the earlier render. That skips generating
    // them, so a failure from 0.01 on strikes while the layer chains are being prepared.
    for (const auto& stage : stages)
    {
        test::AllocationCounter counter;
        bool failing = false;
        const std::function<void (float)> progress = [&] (float value)
        {
            // Failing is switched on once and stays on until the render returns, so every later
            // allocation fails too, including any made while building the refusal. The variable
            // also proves afterwards that the stage was reached.
            if (! failing && value >= stage.from)
            {
                failing = true;
                counter.failAllocations (true);
            }
        };

        // Declared outside the macro, because EXPECT_NO_THROW runs its statement in a block of its
        // own and a variable declared there would be gone before the checks.
        RenderResult result;
        EXPECT_NO_THROW (result = render (defaultSoundSources(), RenderSettings(), nullptr, progress,
                                          stage.reusing ? earlier.preparedLayers : nullptr));
        // Allocation has to work again before the checks, as comparing and printing messages may
        // need memory themselves.
        counter.failAllocations (false);

        EXPECT_TRUE (failing) << stage.what;
        EXPECT_EQ (result.message, "There is not enough memory to render this sound. Previous sound kept.") << stage.what;
        EXPECT_FALSE (result.cancelled) << stage.what;
        EXPECT_TRUE (hasNoAudio (result)) << stage.what;
        EXPECT_EQ (result.preparedLayers, nullptr) << stage.what;
    }

    // The earlier result is untouched, and with memory back the request renders again.
    const auto again = render (defaultSoundSources(), RenderSettings(), nullptr, {}, earlier.preparedLayers);
    ASSERT_TRUE (again.succeeded());
    EXPECT_TRUE (test::sameAudio (again.mix, earlier.mix));
}

// The audio buffers of a huge request are the allocations that really run
// out; they come before the first progress report, where the test above cannot
// make operator new fail. A child process with a capped address space plays
// the small machine.
std::uint64_t virtualMemoryInUse()
{
    // Reads the address space in use from Linux's process status. A line such as "VmSize: 20480
    // kB" gives 20480 << 10 = 20971520 bytes. If the file or the entry cannot be read the result
    // is 0, which the caller takes as a failed setup.
    std::ifstream status ("/proc/self/status");
    std::string key;

    while (status >> key)
    {
        if (key == "VmSize:")
        {
            std::uint64_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes << 10;
        }

        // Dropping the rest of the line keeps the next read at the start of a line, so a value is
        // never mistaken for a key.
        status.ignore (std::numeric_limits<std::streamsize>::max(), '\n');
    }

    return 0;
}

void renderHugeRequestWithLittleAddressSpace()
{
    auto huge = RenderSettings();
    huge.duration = 120.0;
    huge.sampleRate = 192000.0;

    for (auto& layer : huge.layers)
    {
        layer.enabled = true;
        layer.engine = 3; // Sub: no source needed
    }

    // The mix and a few stems fit; the eight stems do not.
    const auto inUse = virtualMemoryInUse();
    // The limit counts the whole address space, so what is already in use is added to the 600 MiB
    // allowance. One stereo buffer of this length takes 184320000 bytes before any tail, so three
    // could fit in the 629145600 bytes, but not the mix and eight stems.
    const rlimit limit { inUse + (600ull << 20), inUse + (600ull << 20) };

    // Exit code 2 marks a setup that failed, so it cannot pass for a refusal (0) or a wrong result
    // (1).
    if (inUse == 0 || setrlimit (RLIMIT_AS, &limit) != 0)
        std::_Exit (2);

    const auto result = render ({}, huge, nullptr, {}, {});

    const bool refused = result.message == "There is not enough memory to render this sound. Previous sound kept."
                         && ! result.cancelled && hasNoAudio (result) && result.preparedLayers == nullptr;
    // _Exit ends the child at once, without running destructors or exit handlers, and the code is
    // all that reaches the parent.
    std::_Exit (refused ? 0 : 1);
}

TEST (OfflineRender, AudioBuffersThatCannotBeAllocatedGiveTheRefusal)
{
    // This style starts the test program afresh for the child rather than going on in a bare fork,
    // which would be risky if other threads were running.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (renderHugeRequestWithLittleAddressSpace(), ::testing::ExitedWithCode (0), "");
}
TEST (RenderRequest, SizedSilenceIsTwoClearChannelsWhateverTheBufferHeld)
{
    juce::AudioBuffer<float> written (1, 300);
    written.clear();
    // Writing a sample after clear() also takes down JUCE's cleared flag, so the buffer starts
    // with one channel, 300 samples and a real value at index 7, none of which may survive the
    // resize.
    written.setSample (0, 7, 0.5f);
    juce::AudioBuffer<float> empty;

    for (auto* buffer : { &written, &empty })
    {
        sizeAsSilence (*buffer, 1000);
        // These two are ASSERTs because the magnitude check below reads 1000 samples and needs the
        // buffer to have them.
        ASSERT_EQ (buffer->getNumChannels(), 2);
        ASSERT_EQ (buffer->getNumSamples(), 1000);
        EXPECT_TRUE (buffer->hasBeenCleared());
        EXPECT_EQ (buffer->getMagnitude (0, 1000), 0.0f);
    }

    // A length of zero is valid and shrinks a buffer that held 1000 samples.
    sizeAsSilence (written, 0);
    EXPECT_EQ (written.getNumSamples(), 0);
}
} // namespace
} // namespace zunor
