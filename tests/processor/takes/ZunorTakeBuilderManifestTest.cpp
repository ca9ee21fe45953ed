/*
 * Checks the delivery manifest as JSON, from its opening keys through the entry of one take down
 * to that take's parameters and sources. The tests fill a Snapshot, a Request and a Take by hand,
 * so no audio is rendered, and then compare key lists, whole JSON strings or single values. Key
 * order counts: a manifest is opened from the snapshot and the request, and closing it later
 * appends the take list and the counters to the same object. Two helpers read keys back and make
 * sources with known metadata.
 */
#include "processor/takes/TakeBuilderManifest.h"

#include "settings/AutomationCatalog.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Builder = ZunorTakeBuilder;

// Names come back in insertion order, so comparing the result also checks the order in which keys
// were written. A value that holds no object gives an empty list rather than a failure.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;

    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());

    return keys;
}

// Gives a stereo source of 4800 frames at 44.1 kHz. The samples are never filled in, since the
// descriptions tested here report only the length and the metadata.
std::shared_ptr<zunor::SourceAudio> namedSource (const juce::String& name, const juce::String& provenance)
{
    auto source = std::make_shared<zunor::SourceAudio>();
    source->buffer.setSize (2, 4800);
    source->sampleRate = 44100.0;
    source->sourceName = name;
    source->provenanceJson = provenance;
    source->protectedAssetId = "asset-7";
    return source;
}

TEST (TakeBuilderManifestTest, OpensWithTheDeliveryKeysInOrderAndClosesWithTheTakes)
{
    Builder::Snapshot snapshot;
    snapshot.workspace = true;
    snapshot.name = "Night Rise";

    Builder::Request request;
    request.name = "Set A";
    request.sampleRate = 96000.0;
    request.bitsPerSample = 32;
    request.variation.amount = 0.2f;
    // 0x81 sets bits 0 and 7, that is 128 + 1, and must appear in the JSON as the plain number
    // 129.
    request.variation.protect = 0x81;

    auto manifest = zunor::openDeliveryManifest (snapshot, request);
    EXPECT_EQ (keysOf (manifest), juce::StringArray ({ "schema", "generator", "workspace", "name", "sourcePreset", "sampleRate",
                                                       "bitsPerSample", "variationAmount", "layerTimingScaled",
                                                       "listeningAcceptance", "variation" }));
    // Comparing the whole text pins the number formats as well as the keys: 0.2f has to read 0.2,
    // not the longer decimals of its double value. The name comes from the request, sourcePreset
    // from the snapshot.
    EXPECT_EQ (juce::JSON::toString (manifest, true),
               "{\"schema\": 1, \"generator\": \"zunor-take-builder-1\", \"workspace\": \"Vedazar\", \"name\": \"Set A\", "
               "\"sourcePreset\": \"Night Rise\", \"sampleRate\": 96000.0, \"bitsPerSample\": 32, \"variationAmount\": 0.2, "
               "\"layerTimingScaled\": true, \"listeningAcceptance\": \"Pending composer review\", \"variation\": "
               "{\"amount\": 0.2, \"tone\": true, \"effects\": true, \"movement\": true, \"balance\": false, "
               "\"targets\": 255, \"protect\": 129}}");

    // Closing works on the object that manifest refers to, so the new keys show up through
    // manifest itself, after those already there. With 1 and 3 passed, total must read 3.
    zunor::closeDeliveryManifest (*manifest.getDynamicObject(), { juce::var ("take") }, 1, 3);
    EXPECT_EQ (keysOf (manifest).joinIntoString (","),
               "schema,generator,workspace,name,sourcePreset,sampleRate,bitsPerSample,variationAmount,layerTimingScaled,"
               "listeningAcceptance,variation,takes,completed,total");
    EXPECT_EQ (static_cast<int> (manifest["total"]), 3);

    snapshot.workspace = false;
    EXPECT_EQ (zunor::openDeliveryManifest (snapshot, request)["workspace"].toString(), "Zunor");
}

TEST (TakeBuilderManifestTest, DescribesATakeWithMorphKeysOnlyForAPair)
{
    Builder::Snapshot snapshot;
    Builder::Take take;
    take.name = "001__Set__1000ms__I050__Original__V7";
    take.duration = 1.0;
    take.intensity = 0.2f;
    take.space = { "Original" };
    // Above 2147483647, the top of a signed 32-bit integer. Squeezed into one it would come out as
    // -294967296, so the seed has to be widened to 64 bits.
    take.seed = 4000000000u;
    take.result.mix.setSize (2, 48000);
    take.result.settings.seed = 7419u;
    take.result.tailSeconds = 1.5;
    take.result.peakDb = -3.0f;
    take.result.rmsDb = -18.5f;

    // With all layers off but number 4, the source list must have one entry, and its layer value
    // must be 4, not its position 0 in the list.
    for (auto& layer : take.result.settings.layers)
        layer.enabled = false;

    take.result.settings.layers[4].enabled = true;

    const juce::Array<juce::var> files { juce::var ("Mix/Mix.wav") };
    const auto plain = zunor::describeTake (snapshot, take, files);

    EXPECT_EQ (keysOf (plain), juce::StringArray ({ "folder", "durationSeconds", "intensity", "space", "variationSeed",
                                                    "sourceSeed", "frames", "tailSeconds", "peakDb", "rmsDb", "morphEnabled",
                                                    "morphPosition", "nativeParameters", "sources", "files" }));
    EXPECT_EQ (plain["intensity"].toString(), "0.2");
    EXPECT_EQ (static_cast<juce::int64> (plain["variationSeed"]), 4000000000LL);
    EXPECT_EQ (static_cast<int> (plain["frames"]), 48000);
    ASSERT_EQ (plain["sources"].size(), 1);
    EXPECT_EQ (plain["sources"][0]["anchor"].toString(), "Current");
    EXPECT_EQ (static_cast<int> (plain["sources"][0]["layer"]), 4);

    auto from = std::make_shared<zunor::SceneAnchor>();
    from->name = "Calm";
    auto to = std::make_shared<zunor::SceneAnchor>();
    to->name = "Storm";
    // The morph is set up in three places: slots and position in sceneMorph, the pair in the
    // snapshot, and both anchors in the take.
    snapshot.sceneMorph = { true, 2, 3, 0.25f, 80.0f };
    snapshot.morphPair = std::make_shared<zunor::ScenePair> (zunor::ScenePair { from, to, nullptr, {} });
    take.from = from;
    take.to = to;

    const auto morphed = zunor::describeTake (snapshot, take, files);
    EXPECT_EQ (keysOf (morphed).joinIntoString (","),
               "folder,durationSeconds,intensity,space,variationSeed,sourceSeed,frames,tailSeconds,peakDb,rmsDb,morphEnabled,"
               "morphPosition,morphFromSlot,morphToSlot,morphFromName,morphToName,nativeParameters,sources,files");
    EXPECT_EQ (static_cast<int> (morphed["morphFromSlot"]), 2);
    EXPECT_EQ (morphed["morphToName"].toString(), "Storm");
    // A take between two anchors lists its sources under From and then To, where the plain take
    // had a single Current entry.
    ASSERT_EQ (morphed["sources"].size(), 2);
    EXPECT_EQ (morphed["sources"][0]["anchor"].toString(), "From");
    EXPECT_EQ (morphed["sources"][1]["anchor"].toString(), "To");
}

TEST (TakeBuilderManifestTest, NativeParametersCoverTheWorkspaceWithToneValuesFromTheScene)
{
    for (const auto vedazar : { false, true })
    {
        Builder::Snapshot snapshot;
        snapshot.workspace = vedazar;
        Builder::Take take;
        // One value in the rendered settings and one in a tone slot, the two places from which the
        // loop below reads its expected numbers.
        take.result.settings.master = -4.0f;
        take.scene.tones[2].harmonics = 0.625f;

        const auto parameters = zunor::describeNativeParameters (snapshot, take);
        auto* object = parameters.getDynamicObject();
        ASSERT_NE (object, nullptr);

        int expected = 0;

        for (const auto& spec : zunor::automationCatalog())
        {
            // An entry of the other workspace must be missing altogether, not present with a
            // default.
            if (spec.workspace != (vedazar ? 1 : 0))
            {
                EXPECT_FALSE (object->hasProperty (spec.id)) << spec.id;
                continue;
            }

            if (spec.getter)
            {
                ++expected;
                // The property is read as a double; narrowing it to float has to give back the
                // exact setting, hence the plain equality.
                EXPECT_EQ (static_cast<float> (static_cast<double> (object->getProperty (spec.id))),
                           spec.getter (take.result.settings))
                    << spec.id;
            }
            else if (spec.toneField >= 0)
            {
                ++expected;
                // spec.layer picks the tone slot here, and the value comes from the take's scene,
                // not from its rendered settings.
                EXPECT_EQ (static_cast<float> (static_cast<double> (object->getProperty (spec.id))),
                           zunor::toneFieldValue (take.scene.tones[static_cast<std::size_t> (spec.layer)], spec.toneField))
                    << spec.id;
            }
        }

        // The exact size rules out extra keys. Entries with neither a getter nor a tone field are
        // not counted, so writing one would fail here, as would two entries sharing an id, since
        // an object keeps one value per name.
        EXPECT_EQ (object->getProperties().size(), expected) << vedazar;
    }
}

TEST (TakeBuilderManifestTest, SourcesNameWhatEachLayerPlays)
{
    zunor::Recipe recipe;
    // The name has folders in it and the provenance has a fifth key. The expected JSON keeps the
    // last part of the path and the four keys type, generator, assetId and revision.
    recipe.mainSource.audio = namedSource ("Textures/Rain/Take 1.wav",
                                           "{\"type\": \"designed\", \"generator\": \"g\", \"assetId\": \"a\", "
                                           "\"revision\": 3, \"secret\": \"left out\"}");
    recipe.mainSource.palette = -2;
    recipe.mainSource.seed = 9u;
    recipe.mainSource.generation = 3;

    zunor::SourceSlot own;
    // Backslashes must split the path on whatever platform the test runs, and provenance text that
    // does not parse must give no keys.
    own.audio = namedSource ("C:\\Audio\\Swell.wav", "not json");
    own.palette = -1;
    // A layer's own source takes precedence over mainSource; layer 0 has none and falls back to
    // it.
    recipe.layerSources[1] = own;
    recipe.settings.layers[1].engine = 4;
    recipe.settings.layers[2].engine = 3; // Sub makes its own sound
    recipe.settings.layers[0].trimStart = 0.25f;

    const zunor::ShepardScene scene;

    const auto main = Builder::describeLayerSource (recipe, scene, false, 0, "Current");
    // palette appears as factory, seed as sourceSeed and generation as the outer revision. The
    // revision inside provenance is a separate value that is also 3 here.
    EXPECT_EQ (juce::JSON::toString (main, true),
               "{\"factory\": -2, \"revision\": 3, \"sourceSeed\": 9, \"name\": \"Take 1.wav\", \"protectedAssetId\": "
               "\"asset-7\", \"sampleRate\": 44100.0, \"frames\": 4800, \"provenance\": {\"type\": \"designed\", "
               "\"generator\": \"g\", \"assetId\": \"a\", \"revision\": 3}, \"layer\": 0, \"anchor\": \"Current\", "
               "\"engine\": 0, \"sustainMethod\": 0, \"sustainEnabled\": false, \"trimStart\": 0.25, \"trimEnd\": 1.0}");

    const auto layerOwn = Builder::describeLayerSource (recipe, scene, false, 1, "From");
    EXPECT_EQ (layerOwn["name"].toString(), "Swell.wav");
    EXPECT_EQ (static_cast<int> (layerOwn["factory"]), -1);
    EXPECT_EQ (keysOf (layerOwn["provenance"]).size(), 0);

    const auto subLayer = Builder::describeLayerSource (recipe, scene, false, 2, "To");
    // -3 is reported for a layer that plays no source, and the name key is then left out.
    EXPECT_EQ (static_cast<int> (subLayer["factory"]), -3);
    EXPECT_FALSE (subLayer.getDynamicObject()->hasProperty ("name"));
    EXPECT_EQ (subLayer["anchor"].toString(), "To");

    // With the flag set to true the scene decides: slot 3 is granular and reports sources[3] and
    // factories[3], not the recipe's main source.
    auto vedazar = scene;
    vedazar.modes[3] = zunor::ShepardSourceMode::Granular;
    vedazar.sources[3] = namedSource ("Choir.wav", {});
    vedazar.factories[3] = 5;
    vedazar.sources[4] = namedSource ("Unused.wav", {}); // a tone slot plays no source

    EXPECT_EQ (Builder::describeLayerSource (recipe, vedazar, true, 3, "Current")["name"].toString(), "Choir.wav");
    EXPECT_EQ (static_cast<int> (Builder::describeLayerSource (recipe, vedazar, true, 3, "Current")["factory"]), 5);
    EXPECT_EQ (static_cast<int> (Builder::describeLayerSource (recipe, vedazar, true, 4, "Current")["factory"]), -3);
}

TEST (TakeBuilderManifestTest, WritesFloatsAsTheirShortestDecimals)
{
    // 0.2f widened to double is about 0.200000003, so the text must be the shortest decimal that
    // still reads back as the same float. The last two cases cover the exponent form, up to the
    // largest finite float.
    const std::pair<float, const char*> cases[] { { 0.2f, "0.2" }, { 0.125f, "0.125" }, { -18.5f, "-18.5" },
                                                  { 1.0e-7f, "1.0e-7" }, { 3.4028235e38f, "3.4028235e38" } };

    for (const auto& [value, text] : cases)
    {
        EXPECT_EQ (juce::JSON::toString (zunor::jsonNumber (value)), text) << text;
        EXPECT_EQ (static_cast<float> (zunor::jsonNumber (value)), value) << text;
    }
}
} // namespace
