/*
 * Checks the 64-bit digest of RenderSettings, which should change when the sound changes and stay
 * put when an edit cannot be heard. Most tests apply a named edit to a copy of a record and
 * compare its digest with that of the unedited one. Several fields count only while another field
 * makes them audible, so the edits come in two lists, and tempo, which depends on several
 * features, has a test of its own. One test pins the digest of the default record to a literal,
 * and the last calls the envelope and curve hash functions directly.
 */
#include "records/RenderSettingsDigest.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace zunor
{
namespace
{
// A named change; the name appears in the failure trace of the loops.
struct Edit
{
    const char* name;
    std::function<void (RenderSettings&)> apply;
};

// Takes the record by value, so the edit works on a copy and the caller's settings stay usable as
// the baseline. Without a second argument it starts from the default record.
std::uint64_t digestAfter (const Edit& edit, RenderSettings settings = {})
{
    edit.apply (settings);
    return computeRenderSettingsDigest (settings);
}

// A layer whose pulse follows the tempo.
RenderSettings withSyncedPulse()
{
    RenderSettings settings;
    settings.layers[0].pulseSync = true;
    // Sync alone is not enough: with a pulse amount of zero the tempo would be unheard and would
    // not count.
    settings.layers[0].pulse.amount = 0.5f;
    return settings;
}
} // namespace

TEST (RenderSettingsDigest, EqualRecordsAndCopiesHaveEqualDigests)
{
    // Two separately built records must agree, so nothing that differs between objects, such as an
    // address or an unset byte, may enter the digest.
    EXPECT_EQ (computeRenderSettingsDigest (RenderSettings {}), computeRenderSettingsDigest (RenderSettings {}));

    RenderSettings custom;
    // Engine 5 makes this a synth layer, so the cutoff set next takes part in the digest.
    custom.layers[4].engine = 5;
    custom.layers[4].synth.cutoff = 900.0f;
    custom.layers[2].pitchCurve = { false, { { 0.0f, 0.3f, 2, 0.4f }, { 1.0f, 0.8f, 0, 0.0f } } };
    custom.finish.enabled = true;
    custom.sceneMorph.enabled = true;
    const auto copy = custom;
    EXPECT_EQ (computeRenderSettingsDigest (custom), computeRenderSettingsDigest (copy));

    // NaN never equals itself, but the digest reads bit patterns and stays stable.
    custom.layers[1].gain = std::numeric_limits<float>::quiet_NaN();
    const auto nanCopy = custom;
    EXPECT_EQ (computeRenderSettingsDigest (custom), computeRenderSettingsDigest (nanCopy));

    // NaN and 0 must still give different digests: stable must not mean that the odd value is left
    // out.
    auto finite = custom;
    finite.layers[1].gain = 0.0f;
    EXPECT_NE (computeRenderSettingsDigest (custom), computeRenderSettingsDigest (finite));
}

TEST (RenderSettingsDigest, EveryAudibleChangeChangesTheDigest)
{
    // Each edit is made alone on the default record. Some work only on a fitting layer: the air
    // type counts on layer 2 and the resampler on layer 1, while the same fields on layer 0 are in
    // the list of unheard changes.
    const Edit edits[] {
        { "layer mute", [] (RenderSettings& s) { s.layers[0].mute = true; } },
        { "layer gain", [] (RenderSettings& s) { s.layers[6].gain = -7.0f; } },
        { "layer reverb dry", [] (RenderSettings& s) { s.layers[1].reverbDry = false; } },
        { "layer start", [] (RenderSettings& s) { s.layers[1].startSeconds = 0.5f; } },
        { "layer end", [] (RenderSettings& s) { s.layers[1].endSeconds = 3.0f; } },
        { "layer exit shape", [] (RenderSettings& s) { s.layers[1].exitShape = 2; } },
        { "chorus rate", [] (RenderSettings& s) { s.layers[2].chorusRate = 1.0f; } },
        { "sustain", [] (RenderSettings& s) { s.layers[2].sustainEnabled = true; } },
        { "sustain method", [] (RenderSettings& s) { s.layers[2].sustainEnabled = true; s.layers[2].sustainMethod = 1; } },
        { "synth engine", [] (RenderSettings& s) { s.layers[0].engine = 5; } },
        { "air type", [] (RenderSettings& s) { s.layers[2].airType = 3; } }, // the third default layer is Air
        { "resampler", [] (RenderSettings& s) { s.layers[1].resamplerRevision = 1; } }, // the second is Granular
        { "pulse pattern step", [] (RenderSettings& s) { s.layers[3].pulsePattern.steps[12].level = 0.5f; } },
        { "pulse pattern on", [] (RenderSettings& s) { s.layers[3].pulsePattern.enabled = true; } },
        { "layer curve point", [] (RenderSettings& s) { s.layers[0].curve = { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } }; } },
        { "lane linked", [] (RenderSettings& s) { s.layers[0].pulseRateCurve.linked = false; } },
        { "lane curve point", [] (RenderSettings& s) { s.layers[0].gainCurve.curve = { { 0.0f, 0.5f, 0, 0.0f } }; } },
        { "effect lane shape", [] (RenderSettings& s) { s.layers[0].delay.curve = { { 0.0f, 0.5f, 1, 0.0f } }; } },
        { "effect amount", [] (RenderSettings& s) { s.layers[7].width.amount = 0.1f; } },
        { "layer volume fade", [] (RenderSettings& s) { s.layers[5].volume.fadeIn = 0.1f; } },
        { "master curve point", [] (RenderSettings& s) { s.curve[1].y = 0.2f; } },
        { "master curve tension", [] (RenderSettings& s) { s.curve[1].tension = 0.2f; } },
        { "master volume point", [] (RenderSettings& s) { s.volume.points[1].y = 0.5f; } },
        { "master volume shape", [] (RenderSettings& s) { s.volume.outShape = FadeShape::Smooth; } },
        { "scene morph", [] (RenderSettings& s) { s.sceneMorph.enabled = true; } },
        { "scene morph slew", [] (RenderSettings& s) { s.sceneMorph.slewMs = 120.0f; } },
        { "render rate", [] (RenderSettings& s) { s.sampleRate = 44100.0; } },
        { "duration", [] (RenderSettings& s) { s.duration = 9.0; } },
        { "master level", [] (RenderSettings& s) { s.master = -2.0f; } },
        { "seed", [] (RenderSettings& s) { s.seed = 1u; } },
        { "finishing on", [] (RenderSettings& s) { s.finish.enabled = true; } },
        { "stereo value", [] (RenderSettings& s) { s.stereo.sideGain = 1.0f; } },
        { "shared space", [] (RenderSettings& s) { s.sharedSpaceEnabled = true; } },
        { "resonator", [] (RenderSettings& s) { s.layers[0].resonatorFrequency = 300.0f; } },
        { "motion matrix", [] (RenderSettings& s) { s.modulation.steps[3] = 0.5f; } },
        { "performance", [] (RenderSettings& s) { s.performance.enabled = true; } },
        { "live source", [] (RenderSettings& s) { s.liveSourceVersion = 1; } },
        { "hard cutoff", [] (RenderSettings& s) { s.hardCutoff = true; } },
    };

    const auto base = computeRenderSettingsDigest (RenderSettings {});

    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        // Compares with the default digest and not with the other edits, so it shows that each
        // change is noticed, not that all digests differ from one another.
        EXPECT_NE (digestAfter (edit), base);
    }
}

TEST (RenderSettingsDigest, ChangesThatCannotBeHeardKeepTheDigest)
{
    // The counterpart of the list above: the same kind of field, but with its switch off or on a
    // layer type that does not use it. Moving a flat envelope's point sideways, here to x 0.25,
    // also keeps its shape. If such a field did enter the digest, an edit nobody can hear would
    // make a stored mix look stale.
    const Edit edits[] {
        { "synth of a non-synth layer", [] (RenderSettings& s) { s.layers[0].synth.cutoff = 500.0f; } },
        { "air type of a non-air layer", [] (RenderSettings& s) { s.layers[0].airType = 3; } },
        { "resampler of a spectral layer", [] (RenderSettings& s) { s.layers[0].resamplerRevision = 1; } },
        { "sustain values while it is off", [] (RenderSettings& s) { s.layers[0].sustainLoopMs = 40.0f; } },
        { "finishing values while it is off", [] (RenderSettings& s) { s.finish.ratio = 3.0f; } },
        { "tempo without a synced feature", [] (RenderSettings& s) { s.renderTempoBpm = 90.0f; } },
        { "timing request", [] (RenderSettings& s) { s.tempoEnabled = true; s.tempoBars = 8.0; } },
        { "derived pulse tie values", [] (RenderSettings& s) { s.layers[0].pulsePattern.steps[0].noteLength = 3; } },
        { "flat master volume points", [] (RenderSettings& s) { s.volume.points[0].x = 0.25f; } },
    };

    const auto base = computeRenderSettingsDigest (RenderSettings {});

    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        EXPECT_EQ (digestAfter (edit), base);
    }
}

TEST (RenderSettingsDigest, TempoCountsOnlyWhileASoundingFeatureFollowsIt)
{
    // Used against several records below; 90 differs from the default tempo, so a difference shows
    // whenever tempo counts.
    const Edit slower { "tempo 90", [] (RenderSettings& s) { s.renderTempoBpm = 90.0f; } };

    auto synced = withSyncedPulse();
    // The baseline is the synced record itself and not the default one, so the tempo is the only
    // difference.
    EXPECT_NE (digestAfter (slower, synced), computeRenderSettingsDigest (synced));

    // A synced layer without any pulse leaves the tempo unheard.
    auto unsyncedTempo = synced;
    unsyncedTempo.renderTempoBpm = 90.0f;
    unsyncedTempo.layers[0].pulse.amount = 0.0f;
    // Copied after the pulse amount is set to zero, so the two records differ in nothing but
    // tempo, 90 against 120.
    auto unsyncedDefault = unsyncedTempo;
    unsyncedDefault.renderTempoBpm = 120.0f;
    EXPECT_EQ (computeRenderSettingsDigest (unsyncedTempo), computeRenderSettingsDigest (unsyncedDefault));

    // Three ways to silence layer 0 while its pulse stays synced. The solo is set on layer 1, so
    // the digest has to look at the other layers to know whether this one sounds.
    const Edit silencers[] {
        { "muted", [] (RenderSettings& s) { s.layers[0].mute = true; } },
        { "disabled", [] (RenderSettings& s) { s.layers[0].enabled = false; } },
        { "another layer soloed", [] (RenderSettings& s) { s.layers[1].solo = true; } },
    };

    for (const auto& silencer : silencers)
    {
        SCOPED_TRACE (silencer.name);
        // Built anew for each case, so one silencer does not carry over to the next.
        auto silenced = withSyncedPulse();
        silencer.apply (silenced);
        EXPECT_EQ (digestAfter (slower, silenced), computeRenderSettingsDigest (silenced));
    }

    RenderSettings echo;
    echo.sharedSpaceEnabled = true; // the echo is on and synced by default
    // Send 2 feeds the echo. With an amount above zero the echo is heard and its synced time makes
    // the tempo count, although no pulse is synced.
    echo.layers[1].spatialSends[2].amount = 0.4f;
    EXPECT_NE (digestAfter (slower, echo), computeRenderSettingsDigest (echo));

    RenderSettings matrix;
    matrix.modulation.enabled = true;
    // Only the second cycle is synced. It needs an enabled route that reads it, here source 3,
    // before the tempo counts.
    matrix.modulation.lfos[1].sync = true;
    matrix.modulation.routes[5].enabled = true;
    matrix.modulation.routes[5].source = 3;
    EXPECT_NE (digestAfter (slower, matrix), computeRenderSettingsDigest (matrix));

    // The synced cycle is still set but no route uses it now, so the tempo drops out again.
    matrix.modulation.routes[5].source = 2; // the free-running first cycle
    EXPECT_EQ (digestAfter (slower, matrix), computeRenderSettingsDigest (matrix));
}
} // namespace zunor

// Stored host states keep this digest beside their prepared mix: it must not
// move unless every stored mix is meant to go stale.
TEST (RenderSettingsDigest, DefaultRecordKeepsItsStoredValue)
{
    // The other tests compare digests computed in the same run, so a consistent change in how
    // fields are mixed could pass them. This literal catches such a change, as well as a changed
    // default value that is part of the digest.
    EXPECT_EQ (zunor::computeRenderSettingsDigest (zunor::RenderSettings {}), 0x5e9b001a25f59063ull);
}

TEST (RenderSettingsDigest, FlatEnvelopeAddsNothingAndAnyOtherAddsItsShape)
{
    const std::uint64_t start = 0x1234u;

    auto state = start;
    // The function updates the running state in place. A flat envelope leaves it exactly as it
    // was, so it costs nothing in the digest.
    zunor::hashVolumeEnvelope (state, zunor::VolumeEnvelope {});
    EXPECT_EQ (state, start);

    zunor::VolumeEnvelope faded;
    // A fade-in of 0.1 is enough to make the envelope no longer flat, so its shape is mixed in.
    faded.fadeIn = 0.1f;
    zunor::hashVolumeEnvelope (state, faded);
    EXPECT_NE (state, start);

    auto curveState = start;
    zunor::hashCurvePointsForDigest (curveState, {});
    EXPECT_NE (curveState, start); // the point count is mixed even for an empty list
}
