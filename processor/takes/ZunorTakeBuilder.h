#pragma once

#include "engine/RenderResult.h"
#include "engine/SourceAudio.h"
#include "records/ProcessorRecords.h"
#include "records/SceneRecords.h"
#include "settings/SceneMorphSettings.h"
#include "settings/ShepardScene.h"
#include "settings/Variation.h"
#include "state/SceneAnchorsTree.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ZunorAudioProcessor;

// Builds batches of takes from the current sound: every combination of a
// request's durations, intensities, space variants and variation seeds
// becomes one take of a new delivery folder. Static operations only.
//
// A batch never reads the live processor while it renders: capture freezes
// what it needs once (under the state mutex), and build works from that
// snapshot alone on the calling (job) thread. Never on the audio thread.
//
// The processor's operations of this subject (declared in
// ZunorAudioProcessor.h, which keeps one line for each):
// - copyShepardSceneForTakes: The current Vedazar scene (a default scene before
//   there is one), with the host's parameter values written in when
//   `withHostValues`.
// - findPreparedScenePair: The prepared pair the workspace's morph plays between
//   (Vedazar: from the playback context); null when a slot lies outside 0..3 or
//   the pair is not prepared.
// - writeTakeProjectTree: The whole project as a preset stores it, with `recipe`
//   and `scene` as its sounds: the recipe's tree, the MIDI map, the scene, the
//   Vedazar comparison context and the stored scenes, sharing one media pool. On
//   failure `tree` is left as it was and the message is that step's own.
class ZunorTakeBuilder
{
public:
    ZunorTakeBuilder() = delete;

    // How the takes of one variant place the sound in its space.
    struct SpaceVariant
    {
        juce::String name;
        float layerScale = 1.0f;
        float sendScale = 1.0f;
        float sizeScale = 1.0f;
        float decayScale = 1.0f;
        std::int32_t reverbStyle = -1; // -1 keeps each layer's own style, else 0..6
    };

    // One batch. A plain value: copies are independent of each other.
    struct Request
    {
        juce::File folder; // the delivery folder to create; it must not exist yet
        juce::String name { "Zunor delivery" };
        std::vector<double> durations { 4.0, 8.0, 12.0 }; // seconds
        std::vector<float> intensities { 0.5f };          // 0..1
        std::vector<SpaceVariant> spaces { SpaceVariant { "Original" } };
        std::vector<std::uint32_t> seeds { 8191u };
        // Unvaried unless asked; each take replaces the seed by its own.
        zunor::VariationSettings variation { 0.0f, true, true, true, false, 0xFF, 0x00, 8191u };
        double sampleRate = 48000.0;
        std::int32_t bitsPerSample = 24; // 24 PCM or 32 float
        bool mix = true;
        bool stems = true;
        bool includeSourceProject = true;
        bool scaleLayerTiming = true; // layer start, end and exit fade follow the take's duration
    };

    // The processor's state as one batch sees it, with both workspaces'
    // content whichever one the takes come from. Made once, shared as const;
    // the shared pair keeps its scenes alive, so later scene changes never
    // reach a running batch.
    struct Snapshot
    {
        bool workspace = false; // false zunor, true Vedazar
        std::uint64_t stateRevision = 0;
        zunor::Recipe recipe;
        zunor::ShepardScene scene;
        zunor::SceneMorphSettings sceneMorph;               // of the captured workspace
        std::shared_ptr<const zunor::ScenePair> morphPair; // empty while the morph is off
        juce::ValueTree projectTree;                        // as a preset stores the whole state
        juce::String name;                                  // the delivery's source preset
    };

    // What a build leaves: `folder` and `bytes` only once published.
    struct Delivery
    {
        juce::Result result = juce::Result::ok();
        juce::File folder;
        int completed = 0;
        int total = 0;
        std::int64_t bytes = 0;
        bool cancelled = false; // the cancel flag was up when the build failed
    };

    struct Progress
    {
        float fraction = 0.0f; // of the whole batch
        int completed = 0;
        int total = 0;
        juce::String stage;
        juce::String takeName; // empty outside a take
    };

    using ProgressCallback = std::function<void (const Progress&)>;

    // One rendered take as the delivery writers see it.
    struct Take
    {
        juce::String name;
        double duration = 0.0;
        float intensity = 0.5f;
        SpaceVariant space;
        std::uint32_t seed = 0;
        zunor::Recipe recipe;      // shaped
        zunor::ShepardScene scene; // shaped
        zunor::RenderResult result;
        // Only with a morph pair: the pair's two stored scenes, shaped as the take.
        std::shared_ptr<const zunor::SceneAnchor> from;
        std::shared_ptr<const zunor::SceneAnchor> to;
    };

    //==========================================================================
    // Snapshot and request (ZunorTakeBuilder.cpp).

    // Any thread but the audio thread; holds the processor's state mutex for
    // its whole run. Empty with `error` set on failure, the state untouched.
    // An `expectedRevision` of 0 accepts any revision.
    static std::shared_ptr<const Snapshot> capture (ZunorAudioProcessor& processor, bool workspace, juce::String& error,
                                                    std::uint64_t expectedRevision);

    // "state_revision", "workspace", "sound_name", "duration_seconds",
    // "locked_layers"; an empty object for an empty pointer.
    static juce::var snapshotToJson (const std::shared_ptr<const Snapshot>& snapshot);

    // The first failing check; on success the take count and the bytes the
    // delivery may need. Only asks the file system, changes nothing.
    static juce::Result validateRequest (const Snapshot& snapshot, const Request& request, int& takeCount,
                                         std::int64_t& estimatedBytes);

    //==========================================================================
    // The batch (TakeBuilderBuild.cpp) and the shaping of each take
    // (TakeBuilderShaping.cpp).

    // Validates again, renders every take into a hidden folder beside the
    // destination and publishes it under the request's folder only when
    // complete; nothing of a failed or cancelled batch stays on disk. Every
    // pointer and the callback may be empty. Never throws.
    static Delivery build (const std::shared_ptr<const Snapshot>& snapshot, const Request& request,
                           const std::atomic<bool>* cancel, const ProgressCallback& progress,
                           std::atomic<float>* renderProgress);

    // Scales the layer timing with the new duration, varies the eligible
    // layers with the seeded variation, then moves them by the intensity and
    // into the space variant.
    static void shapeTakeSettings (zunor::RenderSettings& settings, double duration, float intensity,
                                   const SpaceVariant& space, zunor::VariationSettings variation, bool scaleLayerTiming);

    // Seeded nudges of the eligible tone-generator slots' harmonics, tilt and
    // odd/even balance; nothing unless the variation's tone aspect is on.
    static void varyShepardTones (zunor::ShepardScene& scene, zunor::VariationSettings variation);

    //==========================================================================
    // Files, names and metadata of a delivery (TakeBuilderDelivery.cpp,
    // TakeBuilderManifest.cpp).

    // A stereo WAV with the delivery's metadata, written in blocks so that a
    // cancel stops it within one.
    static juce::Result writeDeliveryWav (const juce::File& file, const juce::AudioBuffer<float>& audio,
                                          const zunor::ExportFormat& format, const juce::String& comment,
                                          const std::atomic<bool>* cancel);

    // A file-safe piece of a take name: blanks become '-', at most 72
    // characters, "Take" when nothing is left.
    static juce::String takeNamePart (const juce::String& text);

    // "001__Zunor-delivery__4000ms__I050__Original__V8191".
    static juce::String takeName (int number, const juce::String& deliveryName, double duration, float intensity,
                                  const juce::String& spaceName, std::uint32_t seed);

    static juce::var spaceToJson (const SpaceVariant& space);

    // The source half of a "sources" entry; a null source has factory -3.
    static juce::var sourceToJson (const zunor::SourceAudio* source, std::int32_t factory, std::int32_t revision,
                                   std::uint32_t seed);

    // One "sources" entry: the layer of the workspace's sound in `recipe` or
    // `scene`, its source and where it comes from ("Current", "From", "To").
    static juce::var describeLayerSource (const zunor::Recipe& recipe, const zunor::ShepardScene& scene, bool workspace,
                                          int layer, const juce::String& anchor);

    //==========================================================================
    // Presets of a delivery (TakeBuilderEditableTakes.cpp).

    // "Source project.zunor": the captured project as it stands.
    static juce::Result writeSourceProject (const Snapshot& snapshot, const juce::File& folder);

    // "Editable take.zunor" in the take folder: the project with the take's
    // shaped sound in place; adds "editablePreset" and its fingerprint to
    // `metadata`. `base` and the anchors are the captured project read once
    // per batch, pooled media restored.
    static juce::Result writeEditableTake (const Snapshot& snapshot, const Request& request, const juce::ValueTree& base,
                                           const zunor::SceneAnchorTrees& anchors,
                                           const zunor::SceneAnchorNames& names, const Take& take,
                                           const juce::File& takeFolder, juce::DynamicObject& metadata);
};
