#include "settings/ModulationSettings.h"
#include "settings/PerformanceTree.h"
#include "settings/ResonatorBank.h"
#include "settings/SectionTree.h"
#include "settings/SharedSpaceTree.h"
#include "settings/ShepardSceneTree.h"
#include "settings/StereoSettings.h"
#include "support/FuzzTarget.h"

// Any bytes that pass the stream check, read as a tree that each section
// reader of a sound takes as its parent, and whose children the point-list and
// effect readers take as owners; the Vedazar scene reader takes the tree
// itself. A refused section leaves its target as it was; an accepted one,
// written again, reads back to the same values.
namespace zunor::fuzz
{
namespace
{
RenderSettings sentinelSettings()
{
    RenderSettings settings;
    settings.sharedSpaceEnabled = true;
    settings.room.enabled = true;
    settings.layers[1].spatialSends[2].amount = 0.5f;
    settings.layers[4].resonance.amount = 0.25f;
    settings.performance.bendRange = 7.0f;
    settings.stereo.enabled = true;
    settings.modulation.seed = 99u;
    return settings;
}

// `start` holds values unlike the defaults, so that a refused read that
// changes its target, or an accepted one that leaves a value unread, shows.
template <typename Part, typename Read, typename Write, typename Hash>
void checkSection (const juce::ValueTree& parent, const Part& start, Read read, Write write, Hash hash)
{
    auto part = start;

    if (! read (parent, part))
    {
        ZUNOR_FUZZ_EXPECT (hash (part) == hash (start));
        return;
    }

    juce::ValueTree written ("ZUNORIUM_PRESET");
    write (written, part);
    auto again = start;
    ZUNOR_FUZZ_EXPECT (read (written, again) && hash (again) == hash (part));
}

void checkSections (const juce::ValueTree& parent)
{
    const auto settings = sentinelSettings();
    checkSection (parent, settings, sharedSpaceFromValueTree, sharedSpaceToValueTree, hashSharedSpace);
    checkSection (parent, settings, resonatorBankFromValueTree, resonatorBankToValueTree, hashResonatorBank);
    checkSection (parent, settings.performance, performanceFromValueTree, performanceToValueTree, hashPerformance);
    checkSection (parent, settings.modulation, modulationFromValueTree, modulationToValueTree, hashModulation);
    checkSection (parent, settings.stereo, stereoFinishFromValueTree, stereoFinishToValueTree, hashStereoFinish);
}

std::uint64_t hashOf (const EffectSettings& effect)
{
    SectionHash hash;
    hashEffectSettings (hash, effect);
    return hash.result();
}

void checkOwner (const juce::ValueTree& owner)
{
    for (const bool linked : { false, true })
    {
        CurvePoints points;

        if (readCurvePointList (owner, linked, points))
        {
            juce::ValueTree written (owner.getType());
            writeCurvePointList (written, points);
            CurvePoints reread;
            ZUNOR_FUZZ_EXPECT (readCurvePointList (written, linked, reread) && reread.size() == points.size());

            for (std::size_t i = 0; i < points.size(); ++i)
                ZUNOR_FUZZ_EXPECT (reread[i].x == points[i].x && reread[i].y == points[i].y && reread[i].shape == points[i].shape
                                   && reread[i].tension == points[i].tension);
        }
    }

    EffectSettings effect;

    if (readEffectProperties (owner, effect))
    {
        juce::ValueTree written (owner.getType());
        writeEffectProperties (written, effect);
        EffectSettings reread;
        ZUNOR_FUZZ_EXPECT (readEffectProperties (written, reread) && hashOf (reread) == hashOf (effect));
    }
}

// The scene reader never fails; what it makes is written whole, and that
// tree reads back to a scene that writes the same tree.
void checkScene (const juce::ValueTree& tree)
{
    const auto written = shepardSceneToValueTree (shepardSceneFromValueTree (tree));
    const auto again = shepardSceneToValueTree (shepardSceneFromValueTree (written));
    ZUNOR_FUZZ_EXPECT (bytesOf (again) == bytesOf (written));
}
} // namespace

std::vector<Input> seedInputs()
{
    auto settings = sentinelSettings();
    settings.layers[1].spatialSends[2].curve = { { 0.0f, 0.2f, 0, 0.0f }, { 0.4f, 0.9f, 2, 0.5f }, { 1.0f, 0.1f, 1, 0.0f } };
    settings.layers[1].spatialSends[2].linked = false;
    settings.echo.enabled = true;
    settings.performance.enabled = true;
    settings.performance.macros[0] = 0.75f;
    settings.modulation.enabled = true;
    settings.stereo.midBody = 1.5f;

    juce::ValueTree sound ("ZUNORIUM_PRESET");
    sharedSpaceToValueTree (sound, settings);
    resonatorBankToValueTree (sound, settings);
    performanceToValueTree (sound, settings.performance);
    modulationToValueTree (sound, settings.modulation);
    stereoFinishToValueTree (sound, settings.stereo);

    ShepardScene scene;
    scene.tones[2].timbre = 8;
    scene.modes[1] = ShepardSourceMode::Granular;
    scene.layers[2].enabled = true;
    scene.layers[2].linkedCycles.travelLinked = true;
    scene.sceneMorph.enabled = true;
    static_cast<RenderSettings&> (scene).stereo = settings.stereo;

    return { bytesOf (sound), bytesOf (shepardSceneToValueTree (scene)) };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto tree = zunor::fuzz::readCheckedTree (data, size);

    if (! tree.isValid())
        return 0;

    zunor::fuzz::checkSections (tree);
    zunor::fuzz::checkScene (tree);

    // Sections nest two levels deep at most: a section, and its sends or points' owners.
    for (const auto& child : tree)
    {
        zunor::fuzz::checkOwner (child);

        for (const auto& grandchild : child)
            zunor::fuzz::checkOwner (grandchild);
    }

    return 0;
}
