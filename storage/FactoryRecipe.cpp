/*
 * Turns a recipe document into a FactoryRecipe and throws InvalidRecipe at a problem.
 * parseFactoryRecipe first matches the schema and the catalogue entry, then reads the master
 * settings, and last pairs each layer slot with its source. That order matters, since reading a
 * source needs the seed from the master settings. Optional sections are read when their key is
 * present and otherwise leave the defaults of RenderSettings. The recipe is a local value until it
 * is returned, so a throw leaves the caller with nothing half read.
 */
#include "storage/FactoryRecipe.h"

#include "storage/FactoryRecipeLayer.h"
#include "storage/FactoryRecipePerformance.h"
#include "storage/FactoryRecipeSources.h"

namespace zunor
{
namespace
{
// The top of std::uint32_t, so a seed within this bound is cast in readMaster without losing bits.
constexpr std::uint32_t largestSeed = 4294967295u;

const char* const recipeSchema = "zunor.factory-recipe.v1";
const char* const allSlots = "Factory recipes must describe all eight layer slots and sources.";

// Arrays are excluded by name because a var that holds an array can also answer isObject with
// true.
bool isObject (const juce::var& value)
{
    return value.isObject() && ! value.isArray();
}

// Each table row pairs a key and its range with a pointer to a member, so a new row is read
// without a change here. An absent key leaves the value already in section.
template <typename Section, std::size_t size>
void readSectionFloats (const juce::var& object, Section& section, const std::array<SectionField<Section>, size>& table)
{
    for (const auto& field : table)
        if (hasFactoryProperty (object, field.key))
            section.*field.field = readFactorySingleFloat (object, field.key, field.min, field.max);
}

// The settings come in by value carrying their defaults and go back with the keys found in the
// document replaced; enabled is read every time, not just when present.
SharedReverbSettings readReverb (const juce::var& reverb, SharedReverbSettings read)
{
    if (! isObject (reverb))
        throw InvalidRecipe ("Invalid factory shared reverb.");

    read.enabled = readFactoryBool (reverb, "enabled");
    readSectionFloats (reverb, read, sharedReverbFieldTable);
    return read;
}

void readSpatial (const juce::var& spatial, RenderSettings& settings)
{
    if (! isObject (spatial))
        throw InvalidRecipe ("Invalid factory shared space.");

    settings.sharedSpaceEnabled = readFactoryBool (spatial, "enabled");
    // Once a spatial section exists, room, hall and echo are all required, even if the section is
    // switched off.
    settings.room = readReverb (requireFactoryProperty (spatial, "room"), settings.room);
    settings.hall = readReverb (requireFactoryProperty (spatial, "hall"), settings.hall);

    const auto echo = requireFactoryProperty (spatial, "echo");

    if (! isObject (echo))
        throw InvalidRecipe ("Invalid factory shared echo.");

    settings.echo.enabled = readFactoryBool (echo, "enabled");
    settings.echo.sync = readFactoryBool (echo, "sync");
    settings.echo.pingPong = readFactoryBool (echo, "pingPong");
    readSectionFloats (echo, settings.echo, sharedEchoFieldTable);
}

void readStereo (const juce::var& stereo, StereoSettings& read)
{
    if (! isObject (stereo))
        throw InvalidRecipe ("Invalid factory stereo finishing.");

    read.enabled = readFactoryBool (stereo, "enabled");
    read.centerBass = readFactoryBool (stereo, "centerBass");
    read.mono = readFactoryBool (stereo, "mono");
    readSectionFloats (stereo, read, stereoFieldTable);
}

void readFinish (const juce::var& finish, MasterSettings& read)
{
    if (! isObject (finish))
        throw InvalidRecipe ("Invalid master finishing settings");

    read.enabled = readFactoryBool (finish, "enabled");

    for (const auto& row : finishFieldTable)
        if (hasFactoryProperty (finish, row.key))
            read.*row.member = readFactorySingleFloat (finish, row.key, row.min, row.max);
}

void readMaster (const juce::var& values, FactoryRecipe& recipe)
{
    auto& settings = recipe.settings;

    if (hasFactoryProperty (values, "performance"))
        settings.performance = readFactoryPerformance (requireFactoryProperty (values, "performance"));

    if (hasFactoryProperty (values, "modulation"))
        settings.modulation = readFactoryModulation (requireFactoryProperty (values, "modulation"));

    if (hasFactoryProperty (values, "spatial"))
        readSpatial (requireFactoryProperty (values, "spatial"), settings);

    if (hasFactoryProperty (values, "stereo"))
        readStereo (requireFactoryProperty (values, "stereo"), settings.stereo);

    // The lower and upper bounds are equal, so 48000 is the only sample rate accepted.
    settings.sampleRate = readFactoryNumber (values, "sampleRate", 48000.0, 48000.0, false);
    settings.duration = readFactoryNumber (values, "durationSeconds", 1.0, 30.0, false);
    settings.pitch = readFactoryFloat (values, "pitchRiseSemitones", 0.0, 36.0);
    settings.grain = readFactoryFloat (values, "grainSizeMs", 10.0, 300.0);

    // These six differ only in key and member and share the range 0 to 1, so one loop over member
    // pointers reads them.
    for (auto [key, member] : { std::pair { "density", &RenderSettings::density }, std::pair { "texture", &RenderSettings::texture },
                                std::pair { "brightness", &RenderSettings::brightness }, std::pair { "motion", &RenderSettings::motion },
                                std::pair { "space", &RenderSettings::space }, std::pair { "width", &RenderSettings::width } })
        settings.*member = readFactoryFloat (values, key, 0.0, 1.0);

    settings.master = readFactoryFloat (values, "masterDb", -24.0, 0.0);

    if (hasFactoryProperty (values, "finish"))
        readFinish (requireFactoryProperty (values, "finish"), settings.finish);

    if (hasFactoryProperty (values, "tempoBpm"))
    {
        settings.renderTempoBpm = readFactoryFloat (values, "tempoBpm", 20.0, 300.0);
        // Recorded apart from the value, because a tempo equal to the default could not otherwise
        // be told from one the recipe left out.
        recipe.tempoGiven = true;
    }

    settings.seed = static_cast<std::uint32_t> (readFactoryInteger (values, "seed", 0, largestSeed));
    settings.curve = readFactoryCurve (requireFactoryProperty (values, "curve"), false);
}

void matchEntry (const juce::var& document, const FactoryRecipeEntry& entry)
{
    // The two arrays run in parallel and must keep the same order: position 1 pairs "name", with
    // its limit of 100, with entry.name. A new key has to go into both at the same place.
    const std::pair<const char*, int> keys[] { { "id", 80 }, { "name", 100 }, { "category", 64 }, { "description", 1024 } };
    const juce::String* expected[] { &entry.id, &entry.name, &entry.category, &entry.description };

    // The comparison is exact, so a difference in letter case or a trailing space already rejects
    // the recipe.
    for (std::size_t i = 0; i < std::size (keys); ++i)
        if (readFactoryText (document, keys[i].first, keys[i].second) != *expected[i])
            throw InvalidRecipe ("The factory recipe does not match its catalog entry.");
}
} // namespace

FactoryRecipe::FactoryRecipe()
{
    // The array has no initialiser of its own, so without this its integers would be indeterminate
    // in a new recipe.
    slotPalette.fill (factorySlotUnsourced);
}

FactoryRecipe parseFactoryRecipe (const juce::var& document, const FactoryRecipeEntry& entry, const juce::File& packRoot)
{
    // Tested before any other field, so a document of another version is reported as such and not
    // as a mismatch further on.
    if (readFactoryText (document, "schema", 64) != recipeSchema)
        throw InvalidRecipe ("Unsupported factory recipe version.");

    matchEntry (document, entry);

    const auto values = requireFactoryProperty (document, "settings");
    FactoryRecipe recipe;
    recipe.settings.liveSourceVersion = 1;

    // A document without a revision keeps the 1 from the struct; a given one must lie from 1 to 3.
    if (hasFactoryProperty (document, "sourceRevision"))
        recipe.sourceRevision = static_cast<int> (readFactoryInteger (document, "sourceRevision", 1, 3));

    readMaster (values, recipe);

    const auto layers = requireFactoryProperty (values, "layers");
    const auto sources = requireFactoryProperty (document, "sources");

    // Both arrays need exactly one entry per slot, which is what lets the loop index them without
    // further checks. A slot that is not used still has to be described.
    if (! layers.isArray() || layers.size() != layerSlotCount || ! sources.isArray() || sources.size() != layerSlotCount)
        throw InvalidRecipe (allSlots);

    auto anyEnabled = false;

    for (int i = 0; i < layerSlotCount; ++i)
    {
        const auto slot = static_cast<std::size_t> (i);
        auto& layer = recipe.settings.layers[slot];
        // Stored before the source is read, because the source reader takes this layer along with
        // the seed.
        layer = readFactoryLayer (layers[i]);
        recipe.slotPalette[slot] = factorySlotUnsourced;

        const auto source = readFactorySlotSource (sources[i], layer, recipe.settings.seed, packRoot);
        recipe.slotPalette[slot] = source.palette;
        recipe.slotFile[slot] = source.file;
        recipe.slotProvenance[slot] = source.provenance;
        recipe.slotBytes[slot] = source.bytes;
        // Disabled layers are read and checked like the others. One enabled layer among eight is
        // enough; with none the recipe is refused after the loop.
        anyEnabled = anyEnabled || layer.enabled;
    }

    if (! anyEnabled)
        throw InvalidRecipe ("A factory recipe must enable at least one layer.");

    return recipe;
}
} // namespace zunor
