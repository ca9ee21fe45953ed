/*
 * Turns a catalogue entry of a factory pack into a parsed recipe and, for one kind of pack, into a
 * complete scene with its audio prepared. prepareFactoryEntry finds the entry and parses its file;
 * buildFactoryShepardScene then fills the scene slot by slot through ShepardSceneBuilder. Slots
 * must be prepared in ascending order, since a later slot can take over the source and texture of
 * an earlier one. Helpers report problems by throwing InvalidRecipe, which the two outer functions
 * catch and turn into a failed result, and all work goes into local objects until it has
 * succeeded.
 */
#include "storage/RecipePreparation.h"

#include "engine/generators/DesignedSources.h"
#include "engine/vedazar/ShepardTexture.h"
#include "engine/vedazar/SustainedTexture.h"
#include "records/ProcessorRecords.h"
#include "state/SourceProvenance.h"
#include "storage/DesignedTextures.h"
#include "storage/FactoryRecipeJson.h"

#include <algorithm>
#include <array>
#include <optional>

namespace zunor
{
namespace
{
// Starts with a space because failKept appends it to a finished sentence.
const juce::String keptSuffix = " Current sound kept.";
const juce::String cancelled = "Preset preparation cancelled. Previous sound kept.";

constexpr int shepardPackKind = 1;
constexpr double factorySourceRate = 48000.0;
// This seed and the generation below are stored for slots loaded from a texture file, in place of
// the recipe's own seed and source revision.
constexpr std::uint32_t textureSeed = 7419u;
constexpr int textureGeneration = 1;

// A null flag means that the work cannot be cancelled.
bool isCancelled (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load();
}

ShepardSourceMode readMode (const juce::var& mode)
{
    // Only a JSON integer names a mode: 1.0 is a number, not an engine.
    if (! mode.isInt() && ! mode.isInt64())
        throw InvalidRecipe ("Unknown Vedazar engine.");

    const auto value = static_cast<juce::int64> (mode);

    // Compared as a 64-bit value before the cast to the enum. 4294967297 is refused here, while
    // narrowing it to 32 bits first would have turned it into mode 1.
    if (value < 0 || value > 2)
        throw InvalidRecipe ("Unknown Vedazar engine.");

    return static_cast<ShepardSourceMode> (value);
}

// `values` comes in holding the defaults, and an optional field missing from the JSON keeps the
// one it had.
ShepardSettings readTone (const juce::var& tone, ShepardSettings values)
{
    struct Field
    {
        const char* key;
        // A pointer to member lets one loop fill every float setting from the table.
        float ShepardSettings::* member;
        float minimum, maximum;
        bool required;
    };

    // The array size must equal the number of rows. A larger size would compile but leave a last
    // row with a null key and a null member for the loop to use.
    static constexpr std::array<Field, 16> fields { {
        { "speed", &ShepardSettings::speed, 0.5f, 60.0f, true },
        { "direction", &ShepardSettings::direction, -1.0f, 1.0f, true },
        { "centre", &ShepardSettings::centre, 110.0f, 1760.0f, true },
        { "range", &ShepardSettings::range, 3.0f, 9.0f, true },
        { "harmonics", &ShepardSettings::harmonics, 0.0f, 1.0f, true },
        { "spread", &ShepardSettings::spread, 0.0f, 1.0f, true },
        { "motion", &ShepardSettings::motion, 0.0f, 1.0f, true },
        { "motionPeriod", &ShepardSettings::motionPeriod, 2.0f, 60.0f, true },
        { "pulse", &ShepardSettings::pulse, 0.0f, 1.0f, true },
        { "pulseRate", &ShepardSettings::pulseRate, 0.125f, 16.0f, true },
        { "ember", &ShepardSettings::ember, 0.0f, 1.0f, true },
        { "space", &ShepardSettings::space, 0.0f, 1.0f, true },
        { "decay", &ShepardSettings::decay, 0.2f, 12.0f, true },
        { "level", &ShepardSettings::level, -36.0f, 0.0f, true },
        { "harmonicTilt", &ShepardSettings::harmonicTilt, -6.0f, 6.0f, false },
        { "oddEven", &ShepardSettings::oddEven, -1.0f, 1.0f, false },
    } };

    // A required field is read without looking for it first, so dealing with its absence is left
    // to the reading function.
    for (const auto& field : fields)
        if (field.required || hasFactoryProperty (tone, field.key))
            values.*field.member = readFactorySingleFloat (tone, field.key, field.minimum, field.maximum);

    // Kept out of the table because it is an integer; the upper bound is the last valid index.
    values.timbre = static_cast<std::int32_t> (readFactoryInteger (tone, "timbre", 0, shepardTimbreCount - 1));
    return values;
}

// Whether a texture prepared for layer `from` plays the same for layer `to`.
bool sameTexturePreparation (const LayerSettings& from, const LayerSettings& to)
{
    if (from.sustainEnabled != to.sustainEnabled)
        return false;

    // Without sustain the texture is made from the source alone, so none of these layer settings
    // matter. With sustain, each setting that shapes the sustained material has to be compared
    // here; one left out would let a slot borrow a texture made for different settings.
    return ! from.sustainEnabled
           || (from.sustainLevelling == to.sustainLevelling && from.sustainLoopMs == to.sustainLoopMs
               && from.sustainMethod == to.sustainMethod && from.trimStart == to.trimStart
               && from.trimEnd == to.trimEnd && from.reverse == to.reverse);
}

// The tone slots of a Vedazar recipe; each failure is a sentence of its own.
class ShepardSceneBuilder
{
public:
    // Keeps references to its arguments, which therefore have to outlive the builder.
    ShepardSceneBuilder (const FactoryRecipe& recipeToUse, ShepardScene& sceneToFill, const std::atomic<bool>* cancelFlag,
                         const DesignedSourceMaker& maker)
        : recipe (recipeToUse), scene (sceneToFill), cancel (cancelFlag), makeSource (maker)
    {
    }

    // The slot's mode, source and texture; throws InvalidRecipe.
    void prepareSlot (std::size_t slot, ShepardSourceMode mode)
    {
        const auto& layer = scene.layers[slot];

        // A disabled layer becomes Tone whatever mode the recipe gives it, and no source or
        // texture is prepared for it.
        if (! layer.enabled || mode == ShepardSourceMode::Tone)
        {
            scene.modes[slot] = ShepardSourceMode::Tone;
            return;
        }

        scene.modes[slot] = mode;

        // Only the .vqtx extension, in any case, leads to a file being loaded. A slot with another
        // file goes to shareOrMakeSource, which refuses it.
        if (recipe.slotFile[slot].getFileExtension().equalsIgnoreCase (".vqtx"))
            loadTexture (slot);
        else
            shareOrMakeSource (slot);

        // Has to come after the source is in place, since sustain works from it. The flag is
        // already set when the slot took over a sustained texture from an earlier one, which saves
        // making it again.
        if (layer.sustainEnabled && ! sustainedTexture[slot])
            sustain (slot);
    }

private:
    void loadTexture (std::size_t slot)
    {
        SourceAudio source;
        std::shared_ptr<const juce::MemoryBlock> bytes;
        const auto name = parseProvenance (recipe.slotProvenance[slot]).getProperty ("name", {}).toString();

        if (const auto loaded = loadProtectedTexture (recipe.slotFile[slot], recipe.slotBytes[slot], name, source, bytes);
            loaded.failed())
            throw InvalidRecipe (loaded.getErrorMessage());

        auto shared = std::make_shared<SourceAudio> (std::move (source));
        // Runs before anything is stored for the slot's source, so a texture that cannot be
        // prepared leaves these members unset.
        preparePlainTexture (slot, *shared, "Could not prepare this designed texture.");

        scene.sources[slot] = std::move (shared);
        scene.sourceMedia[slot] = std::move (bytes);
        scene.factories[slot] = designedTexturePalette;
        scene.sourceSeeds[slot] = textureSeed;
        scene.sourceRevisions[slot] = textureGeneration;
    }

    void shareOrMakeSource (std::size_t slot)
    {
        const auto palette = recipe.slotPalette[slot];

        if (palette < 0 || recipe.slotFile[slot] != juce::File())
            throw InvalidRecipe ("Invalid Vedazar factory texture.");

        // Comparing palettes is enough to share a source, because the rate, seed and revision
        // passed to the maker are the same for the whole recipe. If slots 0 and 2 both use palette
        // 4, slot 2 takes the source of slot 0 and the maker runs once.
        for (std::size_t earlier = 0; earlier < slot; ++earlier)
        {
            if (scene.sources[earlier] == nullptr || scene.factories[earlier] != palette)
                continue;

            scene.sources[slot] = scene.sources[earlier];

            // The earlier slot is completely prepared by now, so its texture is already the
            // sustained one if it has sustain. The flag must travel with the texture, or
            // prepareSlot would make it a second time. With different settings only the source is
            // shared.
            if (sameTexturePreparation (scene.layers[earlier], scene.layers[slot]))
            {
                scene.textures[slot] = scene.textures[earlier];
                sustainedTexture[slot] = sustainedTexture[earlier];
            }

            // Ends the search at the first match, so textures are compared with that slot alone.
            break;
        }

        if (scene.sources[slot] == nullptr)
            scene.sources[slot] = std::make_shared<SourceAudio> (makeSource (palette, factorySourceRate, recipe.settings.seed,
                                                                             recipe.sourceRevision));

        // Still null when the source is new, or when it was shared but the sustain settings
        // differ.
        if (scene.textures[slot] == nullptr)
            preparePlainTexture (slot, *scene.sources[slot], "Could not prepare the Vedazar texture.");

        scene.factories[slot] = palette;
        scene.sourceSeeds[slot] = recipe.settings.seed;
        scene.sourceRevisions[slot] = recipe.sourceRevision;
    }

    // A sustained slot plays a texture of its sustained material only (see
    // sustain): a plain one made for it would be replaced unread. Its source
    // is only checked, so that the slot still fails as that preparation
    // would have: on a source no texture can be made of, or cancelled.
    void preparePlainTexture (std::size_t slot, const SourceAudio& source, const char* sentence)
    {
        if (scene.layers[slot].sustainEnabled)
        {
            if (isCancelled (cancel) || ! canPrepareShepardTexture (source))
                throw InvalidRecipe (sentence);

            return;
        }

        // A null texture is how this call reports failure; it becomes an InvalidRecipe so that the
        // slot is not left without one.
        scene.textures[slot] = prepareShepardTexture (source, cancel, nullptr, true, false, false);

        if (scene.textures[slot] == nullptr)
            throw InvalidRecipe (sentence);
    }

    // The layer plays a texture of its sustained material; the slot keeps
    // the plain source, from which a saved scene makes it again.
    void sustain (std::size_t slot)
    {
        auto sustained = prepareSustainedTexture (scene.sources[slot], scene.layers[slot], cancel, {});

        // The material is checked first so that each stage fails with its own sentence. It is not
        // kept afterwards: only the texture goes into the scene.
        if (sustained.material == nullptr)
            throw InvalidRecipe ("Could not prepare factory source sustain.");

        if (sustained.texture == nullptr)
            throw InvalidRecipe ("Could not prepare factory sustain texture.");

        scene.textures[slot] = std::move (sustained.texture);
        // Tells prepareSlot, for a later slot sharing this texture, that the sustain work is done.
        sustainedTexture[slot] = true;
    }

    const FactoryRecipe& recipe;
    ShepardScene& scene;
    const std::atomic<bool>* cancel;
    const DesignedSourceMaker& makeSource;
    std::array<bool, layerSlotCount> sustainedTexture {};
};

// Adds the suffix in one place, so thrown sentences must not carry it: "Unknown Vedazar engine."
// becomes "Unknown Vedazar engine. Current sound kept."
juce::Result failKept (const InvalidRecipe& problem)
{
    return juce::Result::fail (problem.sentence() + keptSuffix);
}
} // namespace

juce::Result buildFactoryShepardScene (const juce::var& document, const FactoryRecipe& recipe,
                                       const FactoryRecipeEntry& entry, ShepardScene& scene,
                                       std::atomic<float>* progress, const std::atomic<bool>* cancel,
                                       const DesignedSourceMaker& makeSource)
{
    try
    {
        const auto section = requireFactoryProperty (document, "shepard");
        const auto modes = requireFactoryProperty (section, "modes");
        const auto tones = requireFactoryProperty (section, "tones");

        // Both arrays need exactly one element per slot, because the loop below indexes them
        // without further checks.
        if (! modes.isArray() || modes.size() != layerSlotCount || ! tones.isArray() || tones.size() != layerSlotCount)
            throw InvalidRecipe ("Invalid Vedazar factory layers.");

        // Assigns only the RenderSettings part of the scene; the members that ShepardScene adds
        // are filled separately. It must come before the loop.
        static_cast<RenderSettings&> (scene) = recipe.settings;
        scene.presetName = entry.name;
        scene.presetKey = "factory:" + entry.id;
        // 0 without a catalogue duration; the commit's sanitiser raises it.
        scene.captureSeconds = entry.duration;

        ShepardSceneBuilder builder (recipe, scene, cancel, makeSource);

        for (std::size_t slot = 0; slot < static_cast<std::size_t> (layerSlotCount); ++slot)
        {
            // Returned directly, not thrown, because this sentence already says that the previous
            // sound was kept.
            if (isCancelled (cancel))
                return juce::Result::fail (cancelled);

            const auto index = static_cast<int> (slot);
            // Mode and tone are read even for a disabled layer, so a mistake there still rejects
            // the recipe. Both come before the slot's audio work, which is the costly part.
            const auto mode = readMode (modes[index]);
            scene.tones[slot] = readTone (tones[index], scene.tones[slot]);
            builder.prepareSlot (slot, mode);

            if (progress != nullptr)
                progress->store (static_cast<float> (slot + 1) * 0.125f);
        }
    }
    catch (const InvalidRecipe& problem)
    {
        return failKept (problem);
    }

    // Catches a cancel raised while the last slot was being prepared, which the check at the top
    // of the loop can no longer see.
    return isCancelled (cancel) ? juce::Result::fail (cancelled) : juce::Result::ok();
}

juce::Result prepareFactoryEntry (const FactoryRecipePack& pack, const juce::String& id,
                                  std::optional<PreparedFactoryRecipe>& prepared, std::atomic<float>* progress,
                                  const std::atomic<bool>* cancel)
{
    if (pack.status.failed())
        return pack.status;

    // The id has to match a catalogue entry exactly before it is used to build a file name.
    const auto entry = std::find_if (pack.entries.begin(), pack.entries.end(),
                                     [&id] (const FactoryRecipeEntry& candidate) { return candidate.id == id; });

    if (entry == pack.entries.end())
        return juce::Result::fail ("Choose a recipe from this factory bank.");

    const auto file = pack.root.getChildFile (entry->id + ".json");
    // Optional so that the recipe can be made inside the try block and still be used after it.
    std::optional<FactoryRecipe> recipe;

    try
    {
        recipe.emplace (parseFactoryRecipe (readFactoryJsonFile (file), *entry, pack.root));
    }
    catch (const InvalidRecipe& problem)
    {
        return failKept (problem);
    }

    // Other kinds need no scene: they finish here with an empty one, and `progress` and `cancel`
    // are not used.
    if (pack.kind != shepardPackKind)
    {
        prepared = PreparedFactoryRecipe { *entry, std::move (*recipe), std::nullopt };
        return juce::Result::ok();
    }

    juce::var document;

    try
    {
        // The recipe parse ignores the "shepard" section; it is read from
        // the file as it stands now.
        document = readFactoryJsonFile (file);
    }
    catch (const InvalidRecipe& problem)
    {
        return failKept (problem);
    }

    // Local until it is complete, so a failed or cancelled build leaves `prepared` as the caller
    // passed it.
    ShepardScene scene;

    if (auto built = buildFactoryShepardScene (document, *recipe, *entry, scene, progress, cancel, generateDesignedSource);
        built.failed())
        return built;

    prepared = PreparedFactoryRecipe { *entry, std::move (*recipe), std::move (scene) };
    return juce::Result::ok();
}
} // namespace zunor
