/*
 * Checks effectTailSeconds, which turns render settings into the seconds the effects can ring on,
 * and meterLevelsDb, which turns a layer processor's peaks into decibels. The tail cases start
 * from quietSettings, change a few fields or routes and compare the result with a hand-worked sum.
 * Read together, the expected values give the rule: the longer of a layer's reverb and echo
 * counts, its resonator adds to that, the longest layer wins and the shared hall comes on top. A
 * limit of 32 seconds and the hard cutoff override that sum.
 */
#include "engine/output/EffectTail.h"

#include "engine/layer/ReverbStyles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zunor
{
namespace
{
    // Layer 1 alone, dry of every effect, so each case adds only what it names.
    RenderSettings quietSettings()
    {
        RenderSettings settings;

        for (auto& layer : settings.layers)
            layer.enabled = false;

        auto& layer = settings.layers[0];
        layer.enabled = true;
        // An unlinked layer takes its send from its own space.amount; a linked one takes it from
        // settings.space, as the first cases in the table show.
        layer.spaceLinked = false;
        layer.space.amount = 0.0f;
        return settings;
    }

    // Fills the first disabled route and returns, so repeated calls stack up routes; with no slot
    // free, only the matrix switch changes. Because the matrix is switched on here, a case that
    // wants it off has to clear the flag after this call.
    void addRoute (RenderSettings& settings, int destination, float depth, bool bipolar = true, int group = -1)
    {
        settings.modulation.enabled = true;

        for (auto& route : settings.modulation.routes)
        {
            if (route.enabled)
                continue;

            route.enabled = true;
            route.mask = 1;
            route.group = group;
            route.source = 2;
            route.destination = destination;
            route.depth = depth;
            route.bipolar = bipolar;
            return;
        }
    }
} // namespace

TEST (EffectTail, HardCutoffLeavesNoTailWhateverRings)
{
    auto settings = quietSettings();
    applyReverbStyle (settings.layers[0], 5);
    settings.layers[0].space.amount = 1.0f;
    settings.layers[0].delay.amount = 1.0f;
    settings.sharedSpaceEnabled = true;
    settings.layers[0].spatialSends[1].amount = 1.0f;
    // Proves that these settings do ring, so the zero below can be put down to hardCutoff.
    EXPECT_GT (effectTailSeconds (settings), 10.0);

    settings.hardCutoff = true;
    EXPECT_EQ (effectTailSeconds (settings), 0.0);
}

TEST (EffectTail, EachSourceOfTailFollowsItsRule)
{
    struct Case
    {
        const char* name;
        // A plain function pointer accepts only lambdas without captures, so an edit depends on
        // nothing but the settings passed in.
        void (*edit) (RenderSettings&);
        double expected;
    };

    const Case cases[] {
        { "nothing rings", [] (RenderSettings&) {}, 0.0 },
        // Reverb: clamp(decay, 0.2, 12) x 1.2 + predelay.
        { "linked space send", [] (RenderSettings& s) { s.layers[0].spaceLinked = true; s.space = 0.3f; }, 2.8 * 1.2 + 0.022 },
        { "linked send at zero", [] (RenderSettings& s) { s.layers[0].spaceLinked = true; s.space = 0.0f; }, 0.0 },
        { "long reverb", [] (RenderSettings& s) { s.layers[0].space.amount = 0.5f; s.layers[0].reverbDecay = 12.0f; }, 12.0 * 1.2 + 0.022 },
        { "decay route stops at 12 s", [] (RenderSettings& s) {
              s.layers[0].space.amount = 0.5f;
              s.layers[0].reverbDecay = 12.0f;
              // The route would give 12 + 8 x 1.0 = 20 s; the clamp brings that back to 12 s
              // before the factor of 1.2.
              addRoute (s, 11, 1.0f);
          }, 12.0 * 1.2 + 0.022 },
        { "decay route adds 8 s per unit", [] (RenderSettings& s) {
              s.layers[0].space.amount = 0.5f;
              s.layers[0].reverbDecay = 2.0f;
              s.layers[0].reverbPreDelayMs = 100.0f;
              // A bipolar route counts by the size of its depth, so -0.5 still lengthens the
              // decay: 2 + 8 x 0.5 = 6 s.
              addRoute (s, 11, -0.5f);
          }, 6.0 * 1.2 + 0.1 },
        { "unipolar route counts its positive part", [] (RenderSettings& s) {
              s.layers[0].space.amount = 0.5f;
              s.layers[0].reverbDecay = 2.0f;
              // Without bipolar, the positive part of -0.5 is 0, so the decay stays at 2 s.
              addRoute (s, 11, -0.5f, false);
          }, 2.0 * 1.2 + 0.022 },
        { "route through the layer's group", [] (RenderSettings& s) {
              s.layers[0].space.amount = 0.5f;
              s.layers[0].reverbDecay = 2.0f;
              s.performance.membership[0] = 2;
              addRoute (s, 11, 0.25f, true, 2);
          }, 4.0 * 1.2 + 0.022 },
        { "space route opens a closed send", [] (RenderSettings& s) { addRoute (s, 9, 0.5f); }, 2.8 * 1.2 + 0.022 },
        { "disabled matrix adds nothing", [] (RenderSettings& s) { addRoute (s, 9, 0.5f); s.modulation.enabled = false; }, 0.0 },
        // Echo.
        { "default echo", [] (RenderSettings& s) { s.layers[0].delay.amount = 0.5f; }, 2.5 },
        { "default echo, faint", [] (RenderSettings& s) { s.layers[0].delay.amount = 2.0e-5f; }, 2.5 },
        { "echo below threshold", [] (RenderSettings& s) { s.layers[0].delay.amount = 1.0e-5f; }, 0.0 },
        { "regenerating echo", [] (RenderSettings& s) {
              // q = 0.39, fb = 0.26 x 0.5 + 0.39 = 0.52: 11 + 1 repeats of 0.5 s.
              s.layers[0].delay.amount = 0.5f;
              s.layers[0].delayTimeMs = 500.0f;
              s.layers[0].delaySpread = 0.0f;
              // Eleven is the first power that takes 0.52 below 0.001: 0.52^10 is about 0.00145
              // and 0.52^11 about 0.00075. The 1 added to it is one more repeat.
              s.layers[0].delayRegen = 0.5f;
          }, 12 * 0.5 + 0.05 },
        { "negative regeneration", [] (RenderSettings& s) {
              // fb = 0.5 x 0.39 = 0.195: 5 + 1 repeats of 0.75 s.
              s.layers[0].delay.amount = 0.5f;
              s.layers[0].delayTimeMs = 500.0f;
              // Spread lengthens the repeat that counts: 0.5 s x (1 + 0.5) = 0.75 s.
              s.layers[0].delaySpread = 0.5f;
              s.layers[0].delayRegen = -0.5f;
          }, 6 * 0.75 + 0.05 },
        { "feedback route on default timing", [] (RenderSettings& s) {
              s.layers[0].delay.amount = 0.5f;
              addRoute (s, 8, 0.5f);
          }, 12 * 0.271 + 0.05 },
        { "echo without feedback", [] (RenderSettings& s) {
              s.layers[0].delay.amount = 0.5f;
              s.layers[0].delayTimeMs = 400.0f;
              s.layers[0].delayRegen = -1.0f;
          }, (0.40414509 + 1.0) * 0.4 + 0.05 },
        { "larger of reverb and echo", [] (RenderSettings& s) {
              s.layers[0].delay.amount = 0.5f;
              s.layers[0].space.amount = 0.5f;
              s.layers[0].reverbDecay = 1.0f;
              // The reverb gives 1.0 x 1.2 + 0 = 1.2 s, less than the 2.5 s of the echo, so the
              // two are not summed.
              s.layers[0].reverbPreDelayMs = 0.0f;
          }, 2.5 },
        { "largest layer", [] (RenderSettings& s) {
              s.layers[0].delay.amount = 0.5f;
              s.layers[1].enabled = true;
              s.layers[1].spaceLinked = false;
              s.layers[1].space.amount = 0.4f;
              // Layer 2 rings for 6.022 s against 2.5 s for layer 1; layers are compared, not
              // added.
              s.layers[1].reverbDecay = 5.0f;
          }, 5.0 * 1.2 + 0.022 },
        { "disabled layer", [] (RenderSettings& s) { s.layers[4].space.amount = 1.0f; s.layers[4].delay.amount = 1.0f; }, 0.0 },
        // Resonators and the shared returns add on top.
        { "resonator", [] (RenderSettings& s) {
              s.layers[0].delay.amount = 0.5f;
              s.layers[0].resonance.amount = 0.5f;
              s.layers[0].resonatorDecay = 2.0f;
          }, 2.5 + 2.4 },
        { "shared hall", [] (RenderSettings& s) {
              s.layers[0].delay.amount = 0.5f;
              s.sharedSpaceEnabled = true;
              s.layers[0].spatialSends[1].amount = 0.5f;
          }, 2.5 + 4.0 * 1.2 + 0.026 },
    };

    for (const auto& c : cases)
    {
        // Starts afresh for each case, since addRoute would otherwise pile up routes from earlier
        // ones.
        auto settings = quietSettings();
        c.edit (settings);
        EXPECT_NEAR (effectTailSeconds (settings), c.expected, 1.0e-5) << c.name;
    }
}

TEST (EffectTail, LongTailsStopAt32Seconds)
{
    RenderSettings settings;
    settings.sharedSpaceEnabled = true;
    settings.hall.decay = 12.0f;

    for (auto& layer : settings.layers)
    {
        layer.enabled = true;
        applyReverbStyle (layer, 5);
        layer.reverbDecay = 12.0f;
        layer.resonance.amount = 1.0f;
        layer.resonatorDecay = 10.0f;
        layer.spatialSends[1].amount = 1.0f;
    }

    // By the rules above, the reverb gives at least 12 x 1.2 = 14.4 s, the resonator 10 x 1.2 = 12
    // s and the hall another 14.4 s. That is over 40 s, so the result is the limit itself and can
    // be compared exactly.
    EXPECT_EQ (effectTailSeconds (settings), 32.0);
}

TEST (EffectTail, MeterLevelsInDecibelsWithASilenceFloor)
{
    auto processor = LayerProcessor::create();
    processor->prepare (48000.0);
    // Peaks are still zero here, where a bare logarithm would give minus infinity; the floor of
    // -100 dB is reported instead.
    EXPECT_EQ (meterLevelsDb (*processor), (std::array<float, 2> { -100.0f, -100.0f }));

    processor->inputPeak = 0.5f;
    processor->outputPeak = 1.0f;
    auto levels = meterLevelsDb (*processor);
    EXPECT_NEAR (levels[0], -6.0206f, 1.0e-4f);
    EXPECT_EQ (levels[1], 0.0f);

    processor->inputPeak = 1.0e-7f; // -140 dB
    // A negative peak has no logarithm, so it has to read as the floor and not as NaN.
    processor->outputPeak = -0.5f;
    levels = meterLevelsDb (*processor);
    EXPECT_EQ (levels[0], -100.0f);
    EXPECT_EQ (levels[1], -100.0f);
}
} // namespace zunor
