/*
 * Turns the processor's state into one tree by letting each writer append its part in a fixed
 * order: project, tone slot values, edited scene, MIDI map, comparison context, stored scenes. The
 * writers that embed media share one pool, which has to live until the last of them is done. Only
 * the last two parts can fail the build, and `leftOut` decides whether that makes the tree invalid
 * or just shorter. Nothing here takes a lock, so the current sound must be read with the state
 * mutex already held.
 */
#include "processor/ZunorAudioProcessor.h"

#include "state/ProjectTreeWriter.h"

#include <algorithm>
#include <array>

namespace
{
// The sixteen values of a tone slot after its timbre, in stored order.
struct LabKey
{
    const char* key;
    // A pointer to member lets one table row serve both the comparison with the defaults and the
    // writing.
    float zunor::ShepardSettings::*value;
};

using T = zunor::ShepardSettings;

constexpr std::array<LabKey, 16> labKeys { {
    { "speed", &T::speed },
    { "direction", &T::direction },
    { "centre", &T::centre },
    { "range", &T::range },
    { "harmonics", &T::harmonics },
    { "spread", &T::spread },
    { "motion", &T::motion },
    { "motionPeriod", &T::motionPeriod },
    { "pulse", &T::pulse },
    { "pulseRate", &T::pulseRate },
    { "ember", &T::ember },
    { "space", &T::space },
    { "decay", &T::decay },
    { "level", &T::level },
    { "harmonicTilt", &T::harmonicTilt },
    { "oddEven", &T::oddEven },
} };
} // namespace

juce::ValueTree ZunorAudioProcessor::buildStateTree (const Recipe* recipe, PooledMediaTable* pool) const
{
    const bool loudnessMatch = handOff.comparisonLevelMatch.load() != 0;

    if (recipe != nullptr)
        return zunor::writeProjectTree (*recipe, authoredSound.exportFormat, loudnessMatch, pool, hostState.triggerMode.load());

    // The project tree, the comparison context and the stored scenes embed
    // each block once between them.
    PooledMediaTable ownPool;
    return buildCurrentStateTree (pool != nullptr ? *pool : ownPool, nullptr);
}

juce::ValueTree ZunorAudioProcessor::buildCurrentStateTree (PooledMediaTable& media, juce::String* leftOut) const
{
    const bool loudnessMatch = handOff.comparisonLevelMatch.load() != 0;
    auto tree = zunor::writeProjectTree (captureRecipe(), authoredSound.exportFormat, loudnessMatch, &media, hostState.triggerMode.load());
    appendShepardLab (tree);

    // A scene that exists but was not edited adds no child of its own.
    if (vedazarState.shepardScene != nullptr && vedazarState.shepardScene->edited)
        tree.appendChild (writeShepardScene (nullptr, &media), nullptr);

    tree.appendChild (hostState.automationBridge->writeMidiMap(), nullptr);

    // Both writers add no child when they refuse, so what they could not
    // write is simply missing.
    juce::StringArray missing, reasons;

    const auto mayContinue = [&] (const juce::Result& result, const char* part)
    {
        if (result.wasOk())
            return true;

        missing.add (part);
        reasons.add (result.getErrorMessage());
        // True lets the next writer run although this part failed. Without `leftOut` the false
        // ends the `||` chain below, so the stored scenes are not even tried after a failed
        // comparison context.
        return leftOut != nullptr;
    };

    if (! mayContinue (writeShepardComparisons (tree, &media), "the frozen morph of the recalled Vedazar comparison")
        || ! mayContinue (writeSceneAnchors (tree, false, media), "the stored scenes"))
        return {};

    // Assigned on full success too, as an empty string, so that text from an earlier save cannot
    // linger in the caller's variable.
    if (leftOut != nullptr)
        *leftOut = missing.isEmpty() ? juce::String()
                                     : "The host project was saved without " + missing.joinIntoString (" and ") + ". "
                                           + reasons.joinIntoString (" ");

    return tree;
}

bool ZunorAudioProcessor::isValidMidiMap (const juce::ValueTree& map) const
{
    return hostState.automationBridge->readMidiMap (map, false);
}

void ZunorAudioProcessor::appendShepardLab (juce::ValueTree& tree) const
{
    // Without a scene the tone is a default one, which differs nowhere and so appends nothing.
    const auto tone = vedazarState.shepardScene != nullptr ? currentShepardDesign().tones[0] : zunor::ShepardSettings {};
    const zunor::ShepardSettings fresh;

    // A value that is not a number never equals its default.
    const bool differs = std::any_of (labKeys.begin(), labKeys.end(),
                                      [&] (const LabKey& row) { return ! (tone.*(row.value) == fresh.*(row.value)); });

    if (! differs)
        return;

    juce::ValueTree lab ("SHEPARD_LAB");

    // One changed value is enough to write the whole row set, defaults included.
    for (const auto& row : labKeys)
        lab.setProperty (row.key, static_cast<double> (tone.*(row.value)), nullptr);

    tree.appendChild (lab, nullptr);
}
