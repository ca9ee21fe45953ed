/*
 * Finds a recipe pack folder and turns its catalogue into a list of entries, or into a failed
 * status with no list. loadFactoryRecipePack picks the folder and calls readCatalogue, which
 * checks the catalogue as a whole and then passes each element to readEntry. The helpers throw
 * InvalidRecipe at the first problem, and the loader turns that into the status, so one bad entry
 * rejects the whole pack.
 */
#include "storage/FactoryRecipePack.h"

#include "storage/ApplicationFolders.h"
#include "storage/FactoryRecipeFiles.h"
#include "storage/FactoryRecipeJson.h"
#include "storage/InstalledContent.h"

#include <set>

namespace zunor
{
namespace
{
constexpr int maximumRecipes = 128;
constexpr int maximumTags = 24;
constexpr int maximumTagLength = 64;

const char* const packSchema = "zunor.factory-recipe-pack.v1";
const char* const notIncluded = "Factory recipes are not included in this build.";
const char* const badCount = "The factory recipe catalog count is invalid.";
const char* const badIdentifier = "Factory recipe identifiers must be safe and unique.";
const char* const badFileName = "Factory recipe filenames must remain inside their pack.";
const char* const missingOrLinked = "A factory recipe file is missing or linked.";

// Dots and path separators are excluded, so an id plus ".json" always names a direct child of the
// pack folder. An empty id would pass here, but readFactoryText has refused it before.
bool isRecipeId (const juce::String& id)
{
    return id.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-");
}

// An empty list and empty tags are both accepted. Only the type, the number of tags and their
// length are limited.
juce::StringArray readTags (const juce::var& element)
{
    const auto tags = requireFactoryProperty (element, "tags");
    const auto* list = tags.getArray();

    if (list == nullptr || list->size() > maximumTags)
        throw InvalidRecipe ("Invalid factory tags.");

    juce::StringArray read;

    for (const auto& tag : *list)
    {
        if (! tag.isString() || tag.toString().length() > maximumTagLength)
            throw InvalidRecipe ("Invalid factory tag.");

        read.add (tag.toString());
    }

    return read;
}

FactoryRecipeEntry readEntry (const juce::var& element, const juce::File& root, std::set<juce::String>& seenIds)
{
    FactoryRecipeEntry entry;
    entry.id = readFactoryText (element, "id", 80);
    entry.name = readFactoryText (element, "name", 100);
    entry.category = readFactoryText (element, "category", 64);
    entry.description = readFactoryText (element, "description", 1024);

    if (hasFactoryProperty (element, "tags"))
        entry.tags = readTags (element);

    if (hasFactoryProperty (element, "duration"))
        entry.duration = readFactoryNumber (element, "duration", 1.0, 30.0, false);

    if (hasFactoryProperty (element, "pulsed"))
        entry.pulsed = readFactoryBool (element, "pulsed");

    if (hasFactoryProperty (element, "aiSource"))
        entry.aiSource = readFactoryBool (element, "aiSource");

    // The set is shared by all entries of one load, and insert reports false for an id already in
    // it. This check must stay ahead of the file lookup below, which builds a path from the id.
    if (! isRecipeId (entry.id) || ! seenIds.insert (entry.id).second)
        throw InvalidRecipe (badIdentifier);

    // The stored name has to agree with the id and adds no freedom: "slow-rise" must list
    // "slow-rise.json".
    if (readFactoryText (element, "file", 100) != entry.id + ".json")
        throw InvalidRecipe (badFileName);

    if (! isUnlinkedRegularFile (root.getChildFile (entry.id + ".json")))
        throw InvalidRecipe (missingOrLinked);

    return entry;
}

std::vector<FactoryRecipeEntry> readCatalogue (const juce::File& root)
{
    if (! isUnlinkedDirectory (root))
        throw InvalidRecipe (notIncluded);

    const auto catalogue = readFactoryJsonFile (root.getChildFile ("index.json"));

    if (readFactoryText (catalogue, "schema", 64) != packSchema)
        throw InvalidRecipe ("Unsupported factory recipe pack version.");

    const auto recipes = requireFactoryProperty (catalogue, "recipes");
    const auto* elements = recipes.getArray();

    if (elements == nullptr || elements->isEmpty() || elements->size() > maximumRecipes)
        throw InvalidRecipe (badCount);

    // The catalogue states its own length, so a list with an entry lost or added is refused: a
    // count of 12 with 11 elements fails.
    if (readFactoryInteger (catalogue, "count", 1, maximumRecipes) != elements->size())
        throw InvalidRecipe (badCount);

    std::vector<FactoryRecipeEntry> entries;
    std::set<juce::String> seenIds;

    for (const auto& element : *elements)
        entries.push_back (readEntry (element, root, seenIds));

    return entries;
}
} // namespace

juce::File factoryRecipeFolder (bool shepard)
{
    const auto resources = applicationResourceFolder();

    if (resources == juce::File())
        return {};

    const auto folder = resolveInstalledContentFolder (resources.getChildFile (installedContentFolderNames[shepard ? 1 : 0]), {});
    // A resolved folder counts only when it holds the catalogue file.
    return isUnlinkedRegularFile (folder.getChildFile ("index.json")) ? folder : juce::File();
}

FactoryRecipePack loadFactoryRecipePack (int kind, const juce::File& folder)
{
    FactoryRecipePack pack;
    pack.kind = kind;
    // An explicit folder wins over the installed one. Any kind other than 1 selects the first
    // installed folder.
    pack.root = folder != juce::File() ? folder : factoryRecipeFolder (kind == 1);

    try
    {
        // The entries are assigned only after the whole catalogue has been read, so a failure part
        // way leaves none behind.
        pack.entries = readCatalogue (pack.root);
    }
    catch (const InvalidRecipe& invalid)
    {
        pack.entries.clear();
        pack.status = juce::Result::fail (invalid.sentence());
    }

    return pack;
}
} // namespace zunor
