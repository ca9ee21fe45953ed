/*
 * Prepares a batch before anything is rendered. capture copies the processor's state into a
 * snapshot under its mutex, snapshotToJson summarises that snapshot, and validateRequest checks a
 * request against it and estimates the disk space needed. After capture the other two read only
 * the snapshot, the request and the file system, not the processor. Failures come back as message
 * texts, through an error string or a juce::Result.
 */
#include "processor/takes/ZunorTakeBuilder.h"

#include "processor/ZunorAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

namespace
{
// Four lists of at most 256 entries multiply to 2^32 at most, which a 64-bit product holds; the
// total is then held to mostTakes.
constexpr std::size_t longestList = 256;
constexpr int mostTakes = 256;
constexpr int longestName = 128;
constexpr double shortestZunorTake = 0.05;
// Also the lower limit for a Zunor take when the snapshot holds a morph pair.
constexpr double shortestMorphOrVedazarTake = 1.0;
constexpr double longestVedazarTake = 30.0;
constexpr double longestZunorTake = 120.0;
// Added to the length of every file in the size estimate, on top of the take's duration.
constexpr double tailAllowanceSeconds = 32.0;
constexpr std::int64_t metadataAllowance = 167772160;       // 160 MiB: metadata, source project, editable presets
constexpr std::int64_t deliveryBudget = 34359738368;        // 32 GiB
constexpr std::int64_t freeSpaceMargin = 33554432;          // 32 MiB

constexpr const char* staleText = "State changed before Take Builder capture.";
constexpr const char* morphText = "The selected morph scenes are not prepared. Previous audio remains unchanged.";
constexpr const char* captureFailedText = "Could not capture the current take: ";

constexpr const char* newFolderText = "Choose a new delivery folder. Existing files are kept.";
constexpr const char* parentText = "The delivery drive or parent folder is unavailable. Choose an available location.";
constexpr const char* contentText = "Include the stereo mix, aligned stems, or both.";
constexpr const char* nameText = "Give the delivery a name of up to 128 characters.";
constexpr const char* formatText = "Choose 44.1, 48 or 96 kHz and PCM24 or float32.";
constexpr const char* listsText = "Choose durations, intensity, space and variation seeds.";
constexpr const char* batchText = "A batch supports up to 256 takes. Reduce the selected combinations.";
// UTF-8 (an en dash), so it is read through CharPointer_UTF8.
constexpr const char* durationText = "Choose 1\xe2\x80\x93" "30 seconds for Vedazar, or up to 120 seconds for Zunor.";
constexpr const char* intensityText = "Intensity must be from 0 to 100 percent.";
constexpr const char* spaceText = "A selected spatial variant is outside the supported range.";
constexpr const char* amountText = "Variation amount must be from 0 to 100 percent.";
constexpr const char* budgetText = "This batch exceeds the 32 GB delivery budget. Reduce duration, rates or combinations.";
constexpr const char* freeSpaceText
    = "The delivery drive needs more free space for this batch. Choose another drive or fewer takes.";

// Both limits are included; NaN and infinities fail, so they never reach the size arithmetic.
bool isWithin (double value, double low, double high) noexcept
{
    return std::isfinite (value) && value >= low && value <= high;
}

// Layer and send scales may go down to 0, while size and decay stop at 0.25. The style -1 is valid
// and means that each layer keeps its own.
bool isValidSpace (const ZunorTakeBuilder::SpaceVariant& space)
{
    const auto nameLength = space.name.length();

    return nameLength >= 1 && nameLength <= longestName && isWithin (space.layerScale, 0.0, 3.0)
        && isWithin (space.sendScale, 0.0, 3.0) && isWithin (space.sizeScale, 0.25, 4.0)
        && isWithin (space.decayScale, 0.25, 4.0) && space.reverbStyle >= -1 && space.reverbStyle <= 6;
}

// -1 when the volume cannot be asked, which the check lets pass.
std::int64_t freeBytesOn (const juce::File& folder)
{
    // With an error code the query reports failure here instead of throwing a filesystem error.
    std::error_code error;
    const auto space = std::filesystem::space (folder.getFullPathName().toStdString(), error);

    if (error)
        return -1;

    // The volume's figure is unsigned and may exceed the signed range. Without the cap it could
    // turn negative and be taken for the -1 of a failed query.
    constexpr auto largest = static_cast<std::uintmax_t> (std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t> (std::min (space.available, largest));
}

// The settings the takes come from: the scene itself for Vedazar, the recipe's settings for Zunor.
// The reference points into the snapshot and must not outlive it.
const zunor::RenderSettings& capturedSettings (const ZunorTakeBuilder::Snapshot& snapshot) noexcept
{
    if (snapshot.workspace)
        return snapshot.scene;

    return snapshot.recipe.settings;
}
} // namespace

//==============================================================================
std::shared_ptr<const ZunorTakeBuilder::Snapshot> ZunorTakeBuilder::capture (ZunorAudioProcessor& processor, bool workspace,
                                                                             juce::String& error,
                                                                             std::uint64_t expectedRevision)
{
    // Copying the state can throw, for example when memory runs out; the catch below turns that
    // into an error text and an empty pointer.
    try
    {
        // Held until the function returns, so the revision compared below and everything copied
        // after it are read under one lock.
        const std::lock_guard lock (processor.getStateMutex());
        const auto revision = processor.getStateRevision();

        // A caller that last saw revision 7 and now finds 8 gets an error rather than a snapshot
        // of a different state.
        if (expectedRevision != 0 && expectedRevision != revision)
        {
            error = staleText;
            return {};
        }

        // Writable only while it is filled here; callers receive it as const. An early return
        // drops the partly filled object.
        auto snapshot = std::make_shared<Snapshot>();
        snapshot->workspace = workspace;
        snapshot->stateRevision = revision;
        snapshot->recipe = processor.captureRecipe();
        // The flag also decides about host values: they are written into the scene only when the
        // takes come from it.
        snapshot->scene = processor.copyShepardSceneForTakes (workspace);
        // Reads the recipe or scene through capturedSettings, so both must be filled in first.
        snapshot->sceneMorph = capturedSettings (*snapshot).sceneMorph;

        if (snapshot->sceneMorph.enabled)
        {
            snapshot->morphPair = processor.findPreparedScenePair (workspace, snapshot->sceneMorph);

            // A morph without its prepared pair fails the whole capture, so a snapshot with the
            // morph enabled always has a pair.
            if (snapshot->morphPair == nullptr)
            {
                error = morphText;
                return {};
            }
        }

        // Built from the recipe and scene already in the snapshot, so the project tree carries the
        // same sounds that the takes start from.
        if (auto written = processor.writeTakeProjectTree (snapshot->recipe, snapshot->scene, snapshot->projectTree);
            written.failed())
        {
            error = written.getErrorMessage();
            return {};
        }

        snapshot->name = workspace ? snapshot->scene.presetName : snapshot->recipe.presetName;

        if (snapshot->name.isEmpty())
            snapshot->name = workspace ? "Vedazar take" : "Zunor take";

        return snapshot;
    }
    catch (const std::exception& failure)
    {
        error = captureFailedText + juce::String (failure.what());
        return {};
    }
}

juce::var ZunorTakeBuilder::snapshotToJson (const std::shared_ptr<const Snapshot>& snapshot)
{
    auto summary = juce::var (new juce::DynamicObject());

    if (snapshot == nullptr)
        return summary;

    const auto& settings = capturedSettings (*snapshot);
    juce::Array<juce::var> locked;

    // Lists zero-based slots that are both enabled and locked. With slots 0 and 2 enabled and
    // locked and slot 3 locked but disabled, the result is [0, 2].
    for (int layer = 0; layer < zunor::layerSlotCount; ++layer)
        if (const auto& l = settings.layers[static_cast<std::size_t> (layer)]; l.enabled && l.variationLocked)
            locked.add (layer);

    auto* object = summary.getDynamicObject();
    // Decimal text: a JSON reader may keep only 53 bits of a number.
    object->setProperty ("state_revision", juce::String (snapshot->stateRevision));
    object->setProperty ("workspace", snapshot->workspace ? "shepard" : "zunor");
    object->setProperty ("sound_name", snapshot->name);
    object->setProperty ("duration_seconds", settings.duration);
    object->setProperty ("locked_layers", locked);
    return summary;
}

// Stops at the first failing check. takeCount is written once the combinations are accepted and
// estimatedBytes once the size is known, so a later failure can still leave values in them; an
// earlier one leaves them unchanged.
juce::Result ZunorTakeBuilder::validateRequest (const Snapshot& snapshot, const Request& request, int& takeCount,
                                                std::int64_t& estimatedBytes)
{
    const auto& folder = request.folder;

    // A link whose target is gone may not count as existing, so links are asked about separately.
    if (folder == juce::File() || folder.exists() || folder.isSymbolicLink())
        return juce::Result::fail (newFolderText);

    const auto parent = folder.getParentDirectory();

    if (! parent.isDirectory())
        return juce::Result::fail (parentText);

    if (! request.mix && ! request.stems)
        return juce::Result::fail (contentText);

    if (request.name.isEmpty() || request.name.length() > longestName)
        return juce::Result::fail (nameText);

    // Exact comparison works here because these three rates are whole numbers that a double holds
    // exactly.
    const auto rate = request.sampleRate;

    if ((rate != 44100.0 && rate != 48000.0 && rate != 96000.0) || (request.bitsPerSample != 24 && request.bitsPerSample != 32))
        return juce::Result::fail (formatText);

    const std::size_t sizes[] = { request.durations.size(), request.intensities.size(), request.spaces.size(),
                                  request.seeds.size() };
    std::uint64_t product = 1;

    // All lists are tested for emptiness before any is tested for length, so an empty list is
    // reported first. Left in, it would make the product 0.
    for (const auto size : sizes)
    {
        if (size == 0)
            return juce::Result::fail (listsText);
    }

    for (const auto size : sizes)
    {
        // Each list is bounded first, so the product cannot overflow.
        if (size > longestList)
            return juce::Result::fail (batchText);

        product *= size;
    }

    // Four lists of 4 give 256 takes and pass; lengths of 5, 4, 4 and 4 give 320 and fail.
    if (product > static_cast<std::uint64_t> (mostTakes))
        return juce::Result::fail (batchText);

    const auto count = static_cast<int> (product);
    takeCount = count;

    const auto vedazar = snapshot.workspace;
    const auto shortest = vedazar || snapshot.morphPair != nullptr ? shortestMorphOrVedazarTake : shortestZunorTake;
    const auto longestAllowed = vedazar ? longestVedazarTake : longestZunorTake;
    double longest = 0.0;

    for (const auto duration : request.durations)
    {
        if (! isWithin (duration, shortest, longestAllowed))
            return juce::Result::fail (juce::String (juce::CharPointer_UTF8 (durationText)));

        // The estimate below charges every take at this longest duration, so mixed batches are
        // estimated high.
        longest = std::max (longest, duration);
    }

    for (const auto intensity : request.intensities)
        if (! isWithin (intensity, 0.0, 1.0))
            return juce::Result::fail (intensityText);

    for (const auto& space : request.spaces)
        if (! isValidSpace (space))
            return juce::Result::fail (spaceText);

    if (! isWithin (request.variation.amount, 0.0, 1.0))
        return juce::Result::fail (amountText);

    // Stems count as 11 files and the mix as one, so a take with both has 12.
    const auto filesPerTake = (request.stems ? 11 : 0) + (request.mix ? 1 : 0);
    // Bytes per sample, times seconds with the tail, times rate, times two channels. At 24 bits,
    // 48 kHz and a longest take of 12 s this is 3 * 44 * 48000 * 2 = 12672000 bytes.
    const auto bytesPerFile = static_cast<double> (request.bitsPerSample / 8) * (longest + tailAllowanceSeconds) * rate * 2.0;
    const auto audioBytes = std::ceil (static_cast<double> (count) * filesPerTake * bytesPerFile);
    // Three such takes of 12 files need 456192000 bytes of audio, 623964160 with the metadata
    // allowance. The limits checked above keep the audio far below the 64-bit range, so the cast
    // cannot overflow.
    const auto estimate = static_cast<std::int64_t> (audioBytes) + metadataAllowance;
    estimatedBytes = estimate;

    if (estimate > deliveryBudget)
        return juce::Result::fail (budgetText);

    // Asks the parent because the delivery folder does not exist yet. A volume that cannot be
    // queried returns -1 and skips the check; otherwise the margin must be free on top of the
    // estimate.
    if (const auto available = freeBytesOn (parent); available >= 0 && available < estimate + freeSpaceMargin)
        return juce::Result::fail (freeSpaceText);

    return juce::Result::ok();
}
