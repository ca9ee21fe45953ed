/*
 * Changes one thing at a time in a copy of a base scene and checks whether the two still count as
 * the same design. The preset name, the key and the edited flag are ignored; levels, morph, ids,
 * seeds, modes and media are not.
 */
#include "processor/vedazar/ShepardSceneEquivalence.h"

#include "engine/SourceAudio.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

TEST (ShepardSceneEquivalenceTest, OnlyThePresetTextsMayDifferInTheSameDesign)
{
    zunor::ShepardScene base;
    // The base needs a source of its own, so that a second empty source in that slot tests
    // identity: its content is the same and the object is not.
    base.sources[2] = std::make_shared<zunor::SourceAudio>();

    struct Case
    {
        const char* what;
        std::function<void (zunor::ShepardScene&)> change;
        bool equivalent;
    };

    const Case cases[] {
        { "an unchanged copy", [] (zunor::ShepardScene&) {}, true },
        { "another preset name and key", [] (zunor::ShepardScene& s) { s.presetName = "Other"; s.presetKey = "user:x"; }, true },
        { "the edited flag", [] (zunor::ShepardScene& s) { s.edited = ! s.edited; }, true },
        { "the master level", [] (zunor::ShepardScene& s) { s.master -= 3.0f; }, false },
        { "a tone slot's speed", [] (zunor::ShepardScene& s) { s.tones[6].speed += 1.0f; }, false },
        { "the scene morph", [] (zunor::ShepardScene& s) { s.sceneMorph.enabled = true; }, false },
        { "a separately made source", [] (zunor::ShepardScene& s) { s.sources[2] = std::make_shared<zunor::SourceAudio>(); }, false },
        { "a file block", [] (zunor::ShepardScene& s) { s.sourceMedia[1] = std::make_shared<const juce::MemoryBlock>(); }, false },
        { "a slot id", [] (zunor::ShepardScene& s) { ++s.slotIds[4]; }, false },
        { "a source seed", [] (zunor::ShepardScene& s) { ++s.sourceSeeds[0]; }, false },
        { "a slot's source mode", [] (zunor::ShepardScene& s) { s.modes[3] = zunor::ShepardSourceMode::Spectral; }, false },
    };

    for (const auto& c : cases)
    {
        // The copy shares the base's media pointers, which is why the unchanged case is
        // equivalent.
        auto changed = base;
        c.change (changed);
        EXPECT_EQ (zunor::shepardScenesEquivalent (base, changed), c.equivalent) << c.what;
        // Swapping the arguments catches a comparison that looks at one side only, such as a file
        // block present in just one scene.
        EXPECT_EQ (zunor::shepardScenesEquivalent (changed, base), c.equivalent) << c.what << ", swapped";
    }
}
