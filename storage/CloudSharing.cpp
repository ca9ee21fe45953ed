/*
 * Freezes the current sound into a draft folder, from which it can be heard and uploaded later.
 * prepare takes the snapshot, strips it for sharing, renders a short preview and writes draft.json
 * last; previewDraft and publish start by reading that record, so a preparation that broke off is
 * not taken for a draft. The processor's state revision, read first and compared after rendering,
 * ties the audio to the snapshot. publish uploads the saved files, so edits made after prepare do
 * not reach the service.
 */
#include "storage/CloudClient.h"

#include "processor/ZunorAudioProcessor.h"
#include "storage/CloudFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <set>
#include <stdexcept>

// Sharing drafts: the current sound frozen into a private draft (snapshot,
// preview and record), played back on request and published with what the
// user chose to show.
namespace zunor::cloud
{
namespace
{
// 10 MiB, equal to the most a download accepts: a larger snapshot could be uploaded but not
// fetched again.
constexpr std::size_t snapshotLimit = 10485760;
constexpr int previewRate = 48000;
// 12 times 48,000. As 16-bit stereo this is 2,304,000 bytes of audio, within the 3 MiB a preview
// download may have.
constexpr int previewFrameLimit = 576000; // 12 seconds
constexpr float previewPeakLimit = 0.95f;
// 5 ms at 48 kHz.
constexpr int previewFadeFrames = 240;
constexpr double previewSecondsLimit = 12.0;

[[noreturn]] void fail (const juce::String& sentence)
{
    throw std::runtime_error (sentence.toStdString());
}

juce::MemoryBlock serialised (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

// Standard Base64 with "=" padding, as the service expects its uploads.
juce::String standardBase64 (const juce::MemoryBlock& bytes)
{
    // MemoryBlock::toBase64Encoding would not serve here: it writes JUCE's own format with the
    // size in front.
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

// Renders the draft's sound as a 48 kHz, 24-bit mix into `full`.
void renderFullMix (ZunorAudioProcessor& processor, bool isShepard, std::uint64_t revision, const juce::File& full,
                    const std::atomic<bool>& cancel, std::atomic<float>& progress)
{
    const ZunorAudioProcessor::ExportFormat format { 48000.0, 24 };

    if (isShepard)
    {
        // A capture length of 0.4 seconds renders 1 second and one of 30 renders 12.
        const auto seconds = juce::jlimit (1.0, previewSecondsLimit, processor.snapshotShepardScene().captureSeconds);
        // The revision goes along so that the capture can be refused, as null, if the sound is no
        // longer the one prepare started from.
        const auto request = processor.captureShepardExportRequest (seconds, 0.0, format, revision);

        if (request == nullptr)
            fail ("The sound changed while preparing. Prepare again");

        const auto rendered = ZunorAudioProcessor::renderShepardExportRequest (request, &cancel, &progress);

        if (const auto written = ZunorAudioProcessor::writeShepardExportWav (full, rendered, -1, &cancel); written.failed())
            fail (written.getErrorMessage());

        return;
    }

    juce::String error;
    // Neither cancel nor progress is passed on in this branch; prepare tests cancel after the file
    // is written.
    const auto frozen = processor.captureFrozenExport (format, revision, error);

    if (frozen == nullptr)
        fail (error);

    if (const auto written = ZunorAudioProcessor::exportFrozenWav (full, frozen, -1); written.failed())
        fail (written.getErrorMessage());
}

// The first 12 seconds of the full mix, at most 0.95 at its peak, with short
// fades at both ends, as 16-bit stereo.
int writePreview (const juce::File& full, const juce::File& preview)
{
    juce::WavAudioFormat wav;
    // The reader takes over the stream, and the last argument has JUCE delete it if no reader can
    // be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (full.createInputStream().release(), true));

    if (reader == nullptr)
        fail ("Native preview could not be read");

    // The minimum is taken in 64 bits, so a very long mix is cut to 576,000 frames before the
    // value is narrowed to int.
    const auto frames = static_cast<int> (std::min<juce::int64> (reader->lengthInSamples, previewFrameLimit));
    juce::AudioBuffer<float> audio (2, juce::jmax (frames, 0));
    audio.clear();

    if (frames > 0 && ! reader->read (&audio, 0, frames, 0, true, true))
        fail ("Native preview could not be read");

    reader.reset();

    // One peak for both channels keeps the stereo balance: a peak of 1.25 scales both by 0.76.
    // Quieter audio is not raised, and silence does not reach the division.
    const auto peak = juce::jmax (audio.getMagnitude (0, 0, frames), audio.getMagnitude (1, 0, frames));

    if (peak > previewPeakLimit)
        audio.applyGain (previewPeakLimit / peak);

    // Half the length at most, so the fades cannot overlap: 300 frames get two fades of 150, a
    // single frame gets none.
    const auto fade = juce::jmin (frames / 2, previewFadeFrames);

    if (fade > 0)
    {
        audio.applyGainRamp (0, fade, 0.0f, 1.0f);
        audio.applyGainRamp (frames - fade, fade, 1.0f, 0.0f);
    }

    auto stream = std::make_unique<juce::FileOutputStream> (preview, 32768);

    if (stream->failedToOpen())
        fail ("Preview cache is unavailable");

    // The stream passes to the writer only if one is made, so the unique_ptr keeps it until the
    // null check is done.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), previewRate, 2, 16, {}, 0));

    if (writer == nullptr)
        fail ("Native preview could not be written");

    stream.release(); // the writer owns it now

    // Flushing here lets a failure be reported, which the writer's destructor could not do.
    if (! writer->writeFromAudioSampleBuffer (audio, 0, frames) || ! writer->flush())
        fail ("Native preview could not be written");

    return frames;
}
} // namespace

// Works in two passes over the scope: the first collects the source ids that enabled layers play,
// the second rewrites each source by whether it is used and where it comes from. The tree is
// changed in place, and the counts are added to, so the caller starts them at zero.
void prepareShareScope (juce::ValueTree& scope, bool isShepard, int& sharedSampleCount, int& protectedReferenceCount)
{
    const juce::Identifier audioKey (isShepard ? "audio" : "sourceAudio");
    const juce::Identifier nameKey (isShepard ? "name" : "sourceName");
    const juce::Identifier provenanceKey (isShepard ? "provenance" : "provenanceJson");
    std::set<int> used;

    for (const auto& layer : scope)
    {
        // A recording that only disabled layers refer to counts as unused, and its audio is not
        // shared.
        if (! layer.hasType ("LAYER") || ! static_cast<bool> (layer["enabled"]))
            continue;

        const auto engine = static_cast<int> (layer[isShepard ? "mode" : "engine"]);
        const auto needsSource = isShepard ? engine > 0 : (engine == 0 || engine == 1 || engine == 4);

        if (! needsSource)
            continue;

        auto reference = static_cast<int> (layer.getProperty ("sourceRef", -1));

        // A zunor layer without a reference of its own plays the main source: no sourceRef and a
        // mainSourceRef of 3 marks source 3 as used. A shepard layer has no such fallback.
        if (! isShepard && reference < 0)
            reference = static_cast<int> (scope["mainSourceRef"]);

        if (reference >= 0)
            used.insert (reference);
    }

    // The user's own preset name stays out of the snapshot. The shared name comes from the payload
    // of publish, and a download writes it back in.
    scope.setProperty ("presetName", "Cloud snapshot", nullptr);
    scope.setProperty ("libraryCategory", "Cloud", nullptr);
    scope.setProperty ("presetKey", juce::String(), nullptr);
    scope.setProperty ("libraryTags", juce::String(), nullptr);

    for (auto source : scope)
    {
        if (! source.hasType ("SOURCE"))
            continue;

        const auto id = static_cast<int> (source["id"]);
        const auto factory = static_cast<int> (source.getProperty ("factory", 0));

        // Removed from every source before the cases below, because the last of them writes a new
        // provenance.
        for (const auto* key : { "provenanceJson", "provenance", "sourceProvenance" })
            source.removeProperty (key, nullptr);

        // The audio goes but the node stays, so the other sources keep their places and ids.
        if (used.count (id) == 0)
        {
            source.removeProperty (audioKey, nullptr);
            source.removeProperty ("protectedAssetId", nullptr);
            source.setProperty ("factory", 0, nullptr);
            source.setProperty (nameKey, "Unused source", nullptr);
        }
        else if (factory == -2)
        {
            // The audio is replaced by the mark hydrate looks for. protectedAssetId must stay, as
            // hydrate finds the installed texture by it.
            source.removeProperty (audioKey, nullptr);
            source.setProperty ("cloudProtectedReference", true, nullptr);
            ++protectedReferenceCount;
        }
        else if (factory == -1)
        {
            // Counted in tree order, so the names run "Shared sample 1", "Shared sample 2" and so
            // on; the total becomes the draft's sourceCount.
            ++sharedSampleCount;
            source.setProperty (nameKey, "Shared sample " + juce::String (sharedSampleCount), nullptr);
            source.setProperty (provenanceKey, "{\"type\":\"user-shared-audio\",\"originalProvenanceRetainedLocally\":true}", nullptr);
        }
    }
}

juce::var Client::prepare (int workspace, const std::atomic<bool>& cancel, std::atomic<float>& progress) const
{
    // Read before the snapshot, so a change made while the snapshot is taken is noticed too.
    const auto revision = processor.getStateRevision();
    const auto isShepard = workspace == 1;
    auto tree = processor.createCloudSnapshot (isShepard);

    if (! tree.isValid())
        fail ("The current sound cannot be shared");

    // The dashed form is 36 lower-case characters, which checkedPresetId accepts when the id comes
    // back in a payload.
    const auto draftId = juce::Uuid().toDashedString();
    const auto draft = folder.getChildFile ("drafts").getChildFile (draftId);

    if (draft.createDirectory().failed())
        fail ("Could not prepare a private sharing draft");

    int sharedSamples = 0, protectedReferences = 0;
    auto scope = isShepard ? tree.getChildWithName ("SHEPARD_SCENE") : tree;
    prepareShareScope (scope, isShepard, sharedSamples, protectedReferences);
    tree.setProperty ("cloudFormat", 1, nullptr);

    const auto snapshot = serialised (tree);

    // Measured after prepareShareScope, so unused audio and factory textures do not count towards
    // the limit.
    if (snapshot.getSize() > snapshotLimit)
        fail ("Cloud preview supports presets up to 10 MB. Use shorter samples or keep this sound locally");

    writeCloudFile (draft.getChildFile ("snapshot.zunor"), snapshot, true);
    progress = 0.15f;

    const auto full = draft.getChildFile ("full.wav");
    renderFullMix (processor, isShepard, revision, full, cancel, progress);

    // Without this the preview could play a different sound from the one in the snapshot.
    if (cancel.load() || processor.getStateRevision() != revision)
        fail ("The sound changed during preparation. Your local sound is kept; prepare again");

    const auto frames = writePreview (full, draft.getChildFile ("preview.wav"));
    full.deleteFile();

    auto* record = new juce::DynamicObject();
    record->setProperty ("id", draftId);
    record->setProperty ("kind", isShepard ? "shepard" : "zunor");
    record->setProperty ("sourceCount", sharedSamples);
    record->setProperty ("protectedReferences", protectedReferences);
    record->setProperty ("presetBytes", static_cast<juce::int64> (snapshot.getSize()));
    // 288,000 frames give 6.0 seconds.
    record->setProperty ("duration", static_cast<double> (frames) / previewRate);
    // Kept as text because juce::var has no unsigned 64-bit number.
    record->setProperty ("revision", juce::String (revision));
    record->setProperty ("name", isShepard ? processor.snapshotShepardScene().presetName : processor.getPresetInfo().name);
    // False for a shepard draft; a zunor sound of 20 seconds sets it, since its preview ends at
    // 12.
    record->setProperty ("previewTruncated", ! isShepard && processor.getRenderSettings().duration > previewSecondsLimit);
    const juce::var draftRecord (record);

    // The framework writes its line breaks as CR LF.
    const auto text = juce::JSON::toString (draftRecord, false);
    juce::TemporaryFile staging (draft.getChildFile ("draft.json"), juce::TemporaryFile::useHiddenFile);

    if (! staging.getFile().replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8())
        || ! staging.overwriteTargetFileWithTemporary())
        fail ("Could not save the sharing draft");

    auto* result = new juce::DynamicObject();
    result->setProperty ("draft", draftRecord);
    return juce::var (result);
}

juce::var Client::readDraft (const juce::String& draftId) const
{
    const auto record = readSmallJsonFile (folder.getChildFile ("drafts").getChildFile (draftId).getChildFile ("draft.json"));

    // A missing or unreadable record is void, and its id then reads as empty text, which no
    // checked draft id equals.
    if (record["id"].toString() != draftId)
        fail ("Prepare a sharing preview first");

    return record;
}

juce::var Client::previewDraft (const juce::var& payload) const
{
    const auto draftId = checkedPresetId (payload["draftId"]);
    // Called for its exception alone: it stops here when the folder holds no finished draft.
    readDraft (draftId);

    const auto preview = folder.getChildFile ("drafts").getChildFile (draftId).getChildFile ("preview.wav");

    if (const auto played = processor.previewAudioFile (preview); played.failed())
        fail (played.getErrorMessage());

    auto* result = new juce::DynamicObject();
    result->setProperty ("playingId", draftId);
    return juce::var (result);
}

juce::var Client::publish (const juce::var& payload, const std::atomic<bool>& cancel) const
{
    const auto draftId = checkedPresetId (payload["draftId"]);
    const auto record = readDraft (draftId);
    const auto& rights = payload["rightsConfirmed"];

    // The type is tested as well, because the number 1 would also convert to true.
    if (! rights.isBool() || ! static_cast<bool> (rights))
        fail ("Confirm you may share the preset and any embedded samples");

    const auto draft = folder.getChildFile ("drafts").getChildFile (draftId);
    auto* body = new juce::DynamicObject();

    // Just these keys are copied, so anything else in the payload stays here. A key the payload
    // lacks is set to void.
    for (const auto* key : { "name", "tags", "artistName", "showArtist", "rightsConfirmed", "termsVersion" })
        body->setProperty (key, payload.getDynamicObject() != nullptr ? payload.getDynamicObject()->getProperty (key) : juce::var());

    // The draft's id, so publishing the same draft again sends the same requestId.
    body->setProperty ("requestId", draftId);
    // Kind and source count come from the record written by prepare, so the payload cannot
    // contradict the snapshot.
    body->setProperty ("kind", record["kind"]);
    body->setProperty ("sourceCount", record["sourceCount"]);
    body->setProperty ("preset", standardBase64 (readCloudFile (draft.getChildFile ("snapshot.zunor"))));
    body->setProperty ("preview", standardBase64 (readCloudFile (draft.getChildFile ("preview.wav"))));

    // The last look at cancel: once the request below starts, it runs to its end.
    if (cancel.load())
        fail ("Sharing cancelled before upload");

    auto* result = new juce::DynamicObject();
    result->setProperty ("item", requestJson ("POST", "/v1/presets", juce::var (body)));
    return juce::var (result);
}
} // namespace zunor::cloud
