/*
 * Builds the records that act on the sound as a whole: the master values of each workspace,
 * finishing, scene morph, the duration extension and the hard cutoff. Every function appends to
 * the caller's vector in a fixed order and takes its defaults from the same default sound. Both
 * workspaces address the same RenderSettings fields, so they differ in keys, labels and ranges but
 * not in storage. Plain fields go through masterValue, nested records through sectionRecord plus a
 * binding, and the duration extension has accessors of its own.
 */
#include "settings/catalog/CatalogBlocks.h"
#include "settings/catalog/CatalogBuilders.h"

namespace zunor
{
using namespace catalog;

namespace
{
// "duration" keeps a fine host resolution over 1..30 s; "durationExtra"
// carries the rest of a sound of up to 120 s.
constexpr double durationBase = 30.0;
} // namespace

// The member pointer in each row names the field that the record drives. No version hint is passed
// here, unlike in the blocks further down.
void appendZunorMasterValues (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    constexpr auto w = zunorWorkspace;
    using S = RenderSettings;

    out.push_back (masterValue (w, "duration", "Duration", &S::duration, 1.0f, 30.0f, 0.001f, " s", false, defaults));
    out.push_back (masterValue (w, "pitch", "Pitch rise", &S::pitch, 0.0f, 36.0f, 0.1f, " st", false, defaults));
    out.push_back (masterValue (w, "grain", "Grain size", &S::grain, 10.0f, 300.0f, 1.0f, " ms", false, defaults));
    out.push_back (masterValue (w, "density", "Grain density", &S::density, 0.0f, 1.0f, 0.001f, "%", true, defaults));
    out.push_back (masterValue (w, "texture", "Spectral texture", &S::texture, 0.0f, 1.0f, 0.001f, "%", true, defaults));
    out.push_back (masterValue (w, "brightness", "Brightness", &S::brightness, 0.0f, 1.0f, 0.001f, "%", true, defaults));
    out.push_back (masterValue (w, "motion", "Motion", &S::motion, 0.0f, 1.0f, 0.001f, "%", true, defaults));
    out.push_back (masterValue (w, "space", "Space", &S::space, 0.0f, 1.0f, 0.001f, "%", true, defaults));
    out.push_back (masterValue (w, "width", "Stereo width", &S::width, 0.0f, 1.0f, 0.001f, "%", true, defaults));
    // The same field spans -24 to 0 dB here but -60 to 12 dB in the vedazar workspace, so a level
    // of 6 dB set there lies outside this range.
    out.push_back (masterValue (w, "master", "Master level", &S::master, -24.0f, 0.0f, 0.1f, " dB", false, defaults));
    out.push_back (masterValue (w, "tempo", "Manual tempo", &S::renderTempoBpm, 20.0f, 300.0f, 0.1f, " BPM", false, defaults));
}

void appendVedazarMasterValues (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    constexpr auto w = vedazarWorkspace;
    using S = RenderSettings;

    // Defaults come from the same default sound as the zunor workspace, not
    // from the start values of a default Vedazar scene.
    out.push_back (masterValue (w, "master", "Master level", &S::master, -60.0f, 12.0f, 0.1f, " dB", false, defaults));
    // This drives the duration field under another key, with a step of 0.01 s instead of 0.001 s.
    // The zunor workspace presents that field as the length of the sound, so a write through
    // either record changes both.
    out.push_back (masterValue (w, "cycle", "Curve cycle", &S::duration, 1.0f, 30.0f, 0.01f, " s", false, defaults));
    out.push_back (masterValue (w, "tempo", "Tempo", &S::renderTempoBpm, 20.0f, 300.0f, 0.1f, " BPM", false, defaults));
    out.push_back (masterValue (w, "pitch", "Pitch rise", &S::pitch, 0.0f, 36.0f, 0.1f, " st", false, defaults));
    out.push_back (masterValue (w, "grain", "Grain size", &S::grain, 10.0f, 300.0f, 1.0f, " ms", false, defaults));
    out.push_back (masterValue (w, "density", "Density", &S::density, 0.0f, 1.0f, 0.001f, "%", true, defaults));
    out.push_back (masterValue (w, "texture", "Atmosphere", &S::texture, 0.0f, 1.0f, 0.001f, "%", true, defaults));
    out.push_back (masterValue (w, "brightness", "Brightness", &S::brightness, 0.0f, 1.0f, 0.001f, "%", true, defaults));
    out.push_back (masterValue (w, "motion", "Movement", &S::motion, 0.0f, 1.0f, 0.001f, "%", true, defaults));
    out.push_back (masterValue (w, "space", "Space", &S::space, 0.0f, 1.0f, 0.001f, "%", true, defaults));
    out.push_back (masterValue (w, "width", "Width", &S::width, 0.0f, 1.0f, 0.001f, "%", true, defaults));
}

void appendFinishingParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    constexpr std::int32_t versionHint = 3;
    // SelectSound starts at the settings themselves and selectMember steps into finish. The
    // selector does not depend on the workspace, so one serves both passes of the loop.
    const auto select = selectMember (SelectSound {}, &RenderSettings::finish);
    const auto& finish = defaults.finish;

    for (const auto w : { zunorWorkspace, vedazarWorkspace })
    {
        // sectionRecord takes the unit before the range and the default after it, while
        // masterValue takes the range first and the unit after the step; mind this when moving a
        // row between them.
        auto on = sectionRecord (w, "finish.on", "Finishing enabled", "Finishing", "", 0.0f, 1.0f, 1.0f,
                                 fromBool (finish.enabled), false, versionHint);
        bindBool (on, select, &MasterSettings::enabled, BoolWrite::atLeastHalf);
        out.push_back (std::move (on));

        for (const auto& row : finishFieldTable)
        {
            // A row added to finishFieldTable becomes one more record in each workspace, with its
            // default and its binding taken from the same member pointer.
            auto spec = sectionRecord (w, juce::String ("finish.") + row.key, juce::String ("Finishing / ") + row.label,
                                       "Finishing", row.unit, row.min, row.max, row.step, finish.*(row.member),
                                       row.percent, versionHint);
            bindFloat (spec, select, row.member);
            out.push_back (std::move (spec));
        }
    }
}

void appendSceneMorphParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    constexpr std::int32_t versionHint = 11;
    const auto select = selectMember (SelectSound {}, &RenderSettings::sceneMorph);
    const auto& morph = defaults.sceneMorph;
    using M = SceneMorphSettings;

    for (const auto w : { zunorWorkspace, vedazarWorkspace })
    {
        // Only w has to be captured; versionHint is a compile-time constant and is used as a plain
        // value. The unit is left empty for all five records, including the transition time, whose
        // field is in milliseconds.
        const auto record = [w] (const char* key, const char* name, float min, float max, float interval, float def) {
            return sectionRecord (w, juce::String ("sceneMorph.") + key, name, "Scenes", "", min, max, interval,
                                  def, false, versionHint);
        };

        auto on = record ("on", "Scene morph / Enabled", 0.0f, 1.0f, 1.0f, fromBool (morph.enabled));
        bindBool (on, select, &M::enabled, BoolWrite::atLeastHalf);

        // Scenes are stored as indices from 0, so the range of 0 to 3 covers four of them, and the
        // default is cast to float because a spec holds float values.
        auto from = record ("from", "Scene morph / From scene", 0.0f, 3.0f, 1.0f, static_cast<float> (morph.from));
        bindInt (from, select, &M::from);

        auto to = record ("to", "Scene morph / To scene", 0.0f, 3.0f, 1.0f, static_cast<float> (morph.to));
        bindInt (to, select, &M::to);

        auto position = record ("position", "Scene morph / Position", 0.0f, 1.0f, 0.001f, morph.position);
        bindFloat (position, select, &M::position);

        auto slew = record ("slew", "Scene morph / Transition time", 20.0f, 1000.0f, 1.0f, morph.slewMs);
        bindFloat (slew, select, &M::slewMs);

        // The list holds pointers because the elements of an initializer list are const and could
        // only be copied, not moved. The order here is the order of the records. The five locals
        // are spent afterwards and built anew for the next workspace.
        for (auto* spec : { &on, &from, &to, &position, &slew })
            out.push_back (std::move (*spec));
    }
}

// Adds a second record on the duration field, for the zunor workspace only. A full extension of 90
// s on the base of 30 s gives the 120 s limit, so the range and durationBase have to change
// together.
void appendDurationExtraParameter (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    auto spec = sectionRecord (zunorWorkspace, "durationExtra", "Duration extension", "Master", " s", 0.0f, 90.0f,
                               0.001f, static_cast<float> (extensionAbove (defaults.duration, durationBase)), false, 13);
    spec.getter = [] (const RenderSettings& s) { return static_cast<float> (extensionAbove (s.duration, durationBase)); };
    // The stored duration is passed in too, because the same field also carries the part that the
    // plain duration record controls.
    spec.setter = [] (RenderSettings& s, float value) { s.duration = withExtension (s.duration, durationBase, value); };
    out.push_back (std::move (spec));
}

void appendHardCutoffParameter (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    auto spec = masterValue (zunorWorkspace, "hardCutoff", "Hard cutoff at climax", &RenderSettings::hardCutoff,
                             0.0f, 1.0f, 1.0f, "", false, defaults);
    // masterValue takes no version, so the hint is assigned before the spec is moved into the
    // vector.
    spec.versionHint = 13;
    out.push_back (std::move (spec));
}
} // namespace zunor
