/*
 * Turns a Take Builder payload into a folder of rendered takes. The parent folder comes from a
 * native chooser or, where the options allow it, from the payload; both routes meet in buildTakes.
 * The request is read and refused there before a job exists, while checks that need the captured
 * sound happen inside the job. During the build, progress goes to members of Impl that the status
 * reply reads, the two texts under stageMutex.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "processor/ZunorAudioProcessor.h"
#include "processor/takes/ZunorTakeBuilder.h"
#include "storage/PresetLibrary.h"
#include "workflow/PayloadPath.h"
#include "workflow/WorkflowResult.h"

#include <cmath>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>

// "takeBuilder.build": a Take Builder batch as the one job of the command
// set. The payload is read into a request here, every field with its own
// sentence; the job captures the sound, validates, builds and reports the
// build's progress into the workflow status.
namespace
{
using Impl = ZunorPortalWorkflowCommands::Impl;
using Builder = ZunorTakeBuilder;

constexpr const char* buildCommand = "takeBuilder.build";
constexpr const char* folderChooserTitle = "Choose Take Builder delivery folder";

constexpr const char* nativeFolderText = "Choose a native delivery folder; browser paths are not accepted";
constexpr const char* parentFolderText = "Choose an existing parent folder for Take Builder delivery";
constexpr const char* durationsText = "Choose finite durations in seconds";
constexpr const char* seedsWholeText = "Variation seeds must be integers";
constexpr const char* spacesText = "Choose at least one native space variant";
constexpr const char* spaceObjectsText = "Space variants must be objects";
constexpr const char* spaceValuesText = "Invalid native space variant scale/style";
// Both as the page has always shown them.
constexpr const char* formatText = "Choose 44.1/48/96 kHz and24-bit PCM/32-bit float";
constexpr const char* variationObjectText = "Variation options must be an object";
constexpr const char* aspectFlagsText = "Variation aspect flags must be booleans";
constexpr const char* deliveryFlagsText = "Delivery flags must be booleans";

constexpr int longestList = 256;
constexpr int mostSpaces = 32;
// Seeds are read as doubles, which hold each integer up to this limit exactly, so the whole-number
// test and the later cast lose nothing. The refusal sentence spells the limit out again and has to
// change with it.
constexpr double largestSeed = 16777215.0;

// Written with their en dashes as UTF-8 bytes.
const juce::String& intensitiesText()
{
    // The literal is split after the dash because a hex escape swallows every hex digit that
    // follows; unsplit, the 1 would become part of the last byte.
    static const juce::String text (juce::CharPointer_UTF8 ("Choose intensity values 0\xe2\x80\x93" "1"));
    return text;
}

const juce::String& seedsRangeText()
{
    static const juce::String text (juce::CharPointer_UTF8 ("Choose integer variation seeds 0\xe2\x80\x93" "16777215"));
    return text;
}

const juce::String& amountText()
{
    static const juce::String text (juce::CharPointer_UTF8 ("Variation amount must be0\xe2\x80\x93" "1"));
    return text;
}

// Booleans and numeric text do not count, so true or "0.5" in a list is refused instead of
// converted.
bool isNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

// 1 to 256 finite numbers within [minimum, maximum]; nothing otherwise.
std::optional<std::vector<double>> readNumberList (const juce::var& value, double minimum, double maximum)
{
    // The pointer is null for anything but an array, so a single bare number is refused as well.
    const auto* array = value.getArray();

    if (array == nullptr || array->isEmpty() || array->size() > longestList)
        return std::nullopt;

    std::vector<double> numbers;
    numbers.reserve (static_cast<std::size_t> (array->size()));

    for (const auto& entry : *array)
    {
        // An entry of the wrong type gets 0.0 only as a filler; the type is tested again below, so
        // it is refused even where 0 is within the range.
        const auto number = isNumber (entry) ? static_cast<double> (entry) : 0.0;

        // Both limits are inclusive. NaN compares false against either of them, so only the finite
        // test catches it.
        if (! isNumber (entry) || ! std::isfinite (number) || number < minimum || number > maximum)
            return std::nullopt;

        numbers.push_back (number);
    }

    return numbers;
}

// Reads the present ones of `names` into `flags`, in order; false when one
// is not a boolean.
bool readFlags (const juce::var& object, std::initializer_list<std::pair<const char*, bool*>> flags)
{
    for (const auto& [name, flag] : flags)
    {
        const auto& value = object[name];

        // An absent flag keeps the value its target already had.
        if (value.isVoid())
            continue;

        // Flags before this one have already been written. That does no harm because buildTakes
        // drops the whole request after a refusal.
        if (! value.isBool())
            return false;

        *flag = static_cast<bool> (value);
    }

    return true;
}

// Fields left out fall back to neutral values, so an empty object is a valid variant: named
// Original, with scales of 1 and reverb style -1.
std::optional<Builder::SpaceVariant> readSpace (const juce::var& entry)
{
    Builder::SpaceVariant space;
    space.name = entry["name"].isVoid() ? juce::String ("Original") : entry["name"].toString();

    const auto layerScale = zunor::readPayloadNumber (entry, "layerScale", 0.0, 4.0, 1.0, false);
    const auto sendScale = zunor::readPayloadNumber (entry, "sendScale", 0.0, 4.0, 1.0, false);
    const auto sizeScale = zunor::readPayloadNumber (entry, "sizeScale", 0.25, 4.0, 1.0, false);
    const auto decayScale = zunor::readPayloadNumber (entry, "decayScale", 0.1, 4.0, 1.0, false);
    const auto reverbStyle = zunor::readPayloadInt (entry, "reverbStyle", -1, 6, -1, false);

    // One failed field discards the whole variant, and the caller answers with the same sentence
    // whichever field it was.
    if (! layerScale || ! sendScale || ! sizeScale || ! decayScale || ! reverbStyle)
        return std::nullopt;

    space.layerScale = static_cast<float> (*layerScale);
    space.sendScale = static_cast<float> (*sendScale);
    space.sizeScale = static_cast<float> (*sizeScale);
    space.decayScale = static_cast<float> (*decayScale);
    space.reverbStyle = *reverbStyle;
    return space;
}

// The payload's fields in the order they are checked; the first refusal's
// sentence, or empty when the request holds them all.
juce::String readRequest (const juce::var& payload, Builder::Request& request)
{
    // A payload that is no object gives a null pointer here; each has test is then false and the
    // request's defaults stand.
    const auto* fields = payload.getDynamicObject();
    const auto has = [fields] (const char* name) { return fields != nullptr && fields->hasProperty (name); };

    if (has ("durations"))
    {
        const auto durations = readNumberList (payload["durations"], 1.0, 120.0);

        if (! durations)
            return durationsText;

        request.durations = *durations;
    }

    if (has ("intensities"))
    {
        const auto intensities = readNumberList (payload["intensities"], 0.0, 1.0);

        if (! intensities)
            return intensitiesText();

        // Copying through iterators converts the doubles to the element type of the request's own
        // list.
        request.intensities.assign (intensities->begin(), intensities->end());
    }

    if (has ("seeds"))
    {
        const auto seeds = readNumberList (payload["seeds"], 0.0, largestSeed);

        if (! seeds)
            return seedsRangeText();

        request.seeds.clear();

        for (const auto seed : *seeds)
        {
            // The range check has passed by now, so this catches fractions: 2.5 has a floor of 2
            // and is refused, 3.0 is kept.
            if (seed != std::floor (seed))
                return seedsWholeText;

            request.seeds.push_back (static_cast<std::uint32_t> (seed));
        }
    }

    if (has ("spaces"))
    {
        const auto* entries = payload["spaces"].getArray();

        if (entries == nullptr || entries->isEmpty() || entries->size() > mostSpaces)
            return spacesText;

        // A given list replaces the default variants; it does not add to them.
        request.spaces.clear();

        for (const auto& entry : *entries)
        {
            // Tested before the fields are read, so a wrong type gets its own sentence and not the
            // one about scale and style.
            if (entry.getDynamicObject() == nullptr)
                return spaceObjectsText;

            const auto space = readSpace (entry);

            if (! space)
                return spaceValuesText;

            request.spaces.push_back (*space);
        }
    }

    const auto rate = zunor::readPayloadNumber (payload, "sampleRate", 44100.0, 96000.0, request.sampleRate, false);
    const auto bits = zunor::readPayloadInt (payload, "bits", 24, 32, request.bitsPerSample, false);

    // The reads above only bound the values, and this picks the allowed ones: 50000 lies within
    // the range but is refused, as is a depth of 25. Comparing doubles exactly works because the
    // three rates are whole numbers.
    if (! rate || ! bits || (*rate != 44100.0 && *rate != 48000.0 && *rate != 96000.0) || (*bits != 24 && *bits != 32))
        return formatText;

    request.sampleRate = *rate;
    request.bitsPerSample = *bits;

    if (has ("variation"))
    {
        const auto& variation = payload["variation"];

        if (variation.getDynamicObject() == nullptr)
            return variationObjectText;

        // A variation object without an amount gets 0, not the amount the request started with.
        const auto amount = zunor::readPayloadNumber (variation, "amount", 0.0, 1.0, 0.0, false);

        if (! amount)
            return amountText();

        request.variation.amount = static_cast<float> (*amount);

        auto& v = request.variation;

        if (! readFlags (variation, { { "tone", &v.tone }, { "effects", &v.effects }, { "movement", &v.movement },
                                      { "balance", &v.balance } }))
            return aspectFlagsText;
    }

    if (! readFlags (payload, { { "mix", &request.mix }, { "stems", &request.stems },
                                { "includeSourceProject", &request.includeSourceProject },
                                { "scaleLayerTiming", &request.scaleLayerTiming } }))
        return deliveryFlagsText;

    return {};
}
} // namespace

juce::var Impl::takeBuilderCommand (const juce::var& payload, int workspace)
{
    if (! zunor::hasPayloadPath (payload))
    {
        // The chooser answers after this function has returned. The payload is cloned because
        // copying a var only shares the object inside it, and a later change by the caller would
        // then reach the build.
        return choose (buildCommand, folderChooserTitle, {}, false, true,
                       [this, workspace, copy = payload.clone()] (const juce::File& parent, juce::int64 id)
                       {
                           return buildTakes (workspace, copy, parent, id);
                       });
    }

    // A path that is not permitted is refused outright; the chooser is not opened in its place.
    if (! options.allowPayloadPaths)
        return zunor::workflowError (buildCommand, nativeFolderText);

    return buildTakes (workspace, payload, zunor::payloadPath (payload), 0);
}

juce::var Impl::buildTakes (int workspace, const juce::var& payload, const juce::File& parent, juce::int64 id)
{
    Builder::Request request;

    if (! payload["name"].isVoid())
        request.name = payload["name"].toString();

    if (! parent.isDirectory())
        return zunor::workflowError (buildCommand, parentFolderText);

    // This only picks a free name and creates nothing on disk. If the parent already holds an
    // entry of that name, a number is added, so earlier deliveries are not written over.
    request.folder = parent.getNonexistentChildFile (zunor::sanitisePresetName (request.name), {}, false);

    // The request is read before start is called, so a malformed payload never becomes a job.
    if (const auto refusal = readRequest (payload, request); refusal.isNotEmpty())
        return zunor::workflowError (buildCommand, refusal);

    // The request is captured by value because the job can outlive this call; Impl is captured by
    // pointer and has to outlive the job.
    return start (buildCommand, [this, vedazar = workspace == 1, request]
    {
        juce::String error;
        // The sound is captured inside the job, so the takes use what the processor holds when the
        // job runs, not when the folder was being chosen.
        const auto snapshot = Builder::capture (processor, vedazar, error, 0);

        if (snapshot == nullptr)
            return zunor::workflowError (buildCommand, error);

        auto takes = 0;
        std::int64_t estimatedBytes = 0;

        if (const auto valid = Builder::validateRequest (*snapshot, request, takes, estimatedBytes); valid.failed())
            return zunor::workflowError (buildCommand, valid.getErrorMessage());

        // Stored ahead of the build so that status can show the number of takes before the first
        // progress step arrives.
        total.store (takes);

        const auto delivery = Builder::build (snapshot, request, &cancelFlag, [this] (const Builder::Progress& step)
        {
            progress.store (step.fraction);
            completed.store (step.completed);
            total.store (step.total);

            // Guards only the two strings; the counters above are atomic and need no lock.
            const std::lock_guard lock (stageMutex);
            stage = step.stage;
            takeName = step.takeName;
        }, &currentRenderProgress);

        // The data is filled in for failed and cancelled deliveries too, so the caller still
        // learns the folder and how many takes were finished.
        auto data = zunor::makeJsonObject();
        auto* out = data.getDynamicObject();
        out->setProperty ("path", delivery.folder.getFullPathName());
        out->setProperty ("completed", delivery.completed);
        out->setProperty ("total", delivery.total);
        out->setProperty ("bytes", static_cast<juce::int64> (delivery.bytes));
        out->setProperty ("cancelled", delivery.cancelled);
        return zunor::workflowResult (buildCommand, delivery.result, data);
    }, id, true);
}
