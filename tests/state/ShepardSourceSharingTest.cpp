/*
 * Fills two scenes with separately allocated but equal sources, calls shareMatchingShepardSources
 * and checks by pointer which objects the endpoint scene holds afterwards. The first test changes
 * one property per case and expects the source, its bytes and its texture to be taken over or
 * kept. Its source sits in slot 5 of the reference and slot 2 of the endpoint, so a match cannot
 * come from an equal index. The second test covers several possible matches and unfilled slots.
 */
#include "state/ShepardSourceSharing.h"

#include "engine/SourceAudio.h"
#include "engine/vedazar/ShepardTexture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace
{
using zunor::ShepardScene;

// One slot's source as a reader makes it: new objects of the same content.
void giveSource (ShepardScene& scene, std::size_t slot, const juce::String& name, const char* bytes)
{
    auto audio = std::make_shared<zunor::SourceAudio>();
    audio->sourceName = name;
    audio->provenanceJson = R"({"type":"user-imported-audio"})";
    scene.sources[slot] = std::move (audio);
    // strlen leaves out the terminating zero, so "wav-A" gives 5 bytes, as many as the "wav-B"
    // block in the case table. That case therefore differs in content, not in length.
    scene.sourceMedia[slot] = bytes != nullptr ? std::make_shared<const juce::MemoryBlock> (bytes, std::strlen (bytes)) : nullptr;
    scene.textures[slot] = std::make_shared<const zunor::ShepardTexture>();
    scene.factories[slot] = -1;
}
} // namespace

TEST (ShepardSourceSharing, TakesTheReferenceObjectsOnlyForTheSameSource)
{
    struct Case
    {
        const char* what;
        std::function<void (ShepardScene& reference, ShepardScene& endpoint)> change;
        bool sharesSource;
        bool sharesTexture;
    };

    // A texture depends on more than its source. With sustain on at both sides, a trimEnd of 0.5
    // on one side keeps the source shared but not the texture; with sustain off the same
    // difference keeps both shared.
    const Case cases[] {
        { "same file", [] (ShepardScene&, ShepardScene&) {}, true, true },
        { "other name", [] (ShepardScene& s, ShepardScene&) { s.sources[5]->sourceName = "Other"; }, false, false },
        { "other provenance", [] (ShepardScene& s, ShepardScene&) { s.sources[5]->provenanceJson = "{}"; }, false, false },
        { "other bytes", [] (ShepardScene& s, ShepardScene&) { s.sourceMedia[5] = std::make_shared<const juce::MemoryBlock> ("wav-B", 5); }, false, false },
        { "bytes on one side only", [] (ShepardScene& s, ShepardScene&) { s.sourceMedia[5] = nullptr; }, false, false },
        { "other seed", [] (ShepardScene& s, ShepardScene&) { s.sourceSeeds[5] = 1u; }, false, false },
        { "other revision", [] (ShepardScene& s, ShepardScene&) { s.sourceRevisions[5] = 3; }, false, false },
        { "other factory", [] (ShepardScene& s, ShepardScene&) { s.factories[5] = -2; }, false, false },
        { "sustained on one side", [] (ShepardScene& s, ShepardScene&) { s.layers[5].sustainEnabled = true; }, true, false },
        { "sustained alike", [] (ShepardScene& s, ShepardScene& e) { s.layers[5].sustainEnabled = true; e.layers[2].sustainEnabled = true; }, true, true },
        { "sustained over other trims",
          [] (ShepardScene& s, ShepardScene& e) { s.layers[5].sustainEnabled = true; e.layers[2].sustainEnabled = true; e.layers[2].trimEnd = 0.5f; },
          true, false },
        { "other trims, sustain off", [] (ShepardScene&, ShepardScene& e) { e.layers[2].trimEnd = 0.5f; }, true, true },
    };

    for (const auto& c : cases)
    {
        ShepardScene reference, endpoint;
        giveSource (reference, 5, "Cello bow", "wav-A");
        giveSource (endpoint, 2, "Cello bow", "wav-A");
        c.change (reference, endpoint);

        // Copied before the call, which may replace the endpoint's pointers. The copies also keep
        // the old objects alive for the comparison.
        const auto ownSource = endpoint.sources[2];
        const auto ownTexture = endpoint.textures[2];
        zunor::shareMatchingShepardSources (endpoint, reference);

        EXPECT_EQ (endpoint.sources[2], c.sharesSource ? reference.sources[5] : ownSource) << c.what;
        EXPECT_EQ (endpoint.sourceMedia[2] == reference.sourceMedia[5], c.sharesSource) << c.what;
        EXPECT_EQ (endpoint.textures[2], c.sharesTexture ? reference.textures[5] : ownTexture) << c.what;
    }
}

TEST (ShepardSourceSharing, EachSlotTakesTheFirstMatchAndEmptySlotsStayEmpty)
{
    ShepardScene reference, endpoint;
    // Without bytes on either side the sources still match, unlike the case where one side alone
    // has them.
    giveSource (reference, 1, "Bell", nullptr);
    giveSource (reference, 6, "Bell", nullptr);
    giveSource (endpoint, 0, "Bell", nullptr);
    giveSource (endpoint, 7, "Bell", nullptr);

    zunor::shareMatchingShepardSources (endpoint, reference);

    // Reference slots 1 and 6 both match, and the lower index wins. One reference source may serve
    // several endpoint slots.
    EXPECT_EQ (endpoint.sources[0], reference.sources[1]);
    EXPECT_EQ (endpoint.sources[7], reference.sources[1]);

    // Reference slots 1 and 6 are filled, so copying by index instead of by match would show up
    // here.
    for (std::size_t slot = 1; slot < 7; ++slot)
        EXPECT_EQ (endpoint.sources[slot], nullptr) << slot;
}
