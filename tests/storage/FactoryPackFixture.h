/*
 * Builds recipe documents, layers, sources and Shepard sections as juce::var trees and writes
 * finished documents to disk as a pack. The small builders nest: curves go into effects, effects
 * into layers, and layers into a document that PackWriter saves beside its index. A juce::var
 * holding an object shares that object with its copies, so a change made through set() on one copy
 * shows in the others. A case that needs an untouched document should call the builder again.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

// Small factory packs written by the tests that prepare recipes: documents
// that the strict readers accept, built as values so that a case can break
// exactly one key.
namespace zunor::factorypack
{
using Members = std::initializer_list<std::pair<const char*, juce::var>>;

inline juce::var object (Members members)
{
    // The returned var holds a counted reference to this object, which is freed with the last var
    // that refers to it. A key listed twice keeps the later value, because setProperty replaces.
    auto* made = new juce::DynamicObject();

    for (const auto& [key, value] : members)
        made->setProperty (key, value);

    return juce::var (made);
}

inline juce::var array (std::vector<juce::var> items)
{
    juce::Array<juce::var> made;

    for (auto& item : items)
        made.add (std::move (item));

    return juce::var (made);
}

// The target must already hold an object, since getDynamicObject() gives null for other kinds of
// value.
inline void set (juce::var& target, const char* key, juce::var value)
{
    target.getDynamicObject()->setProperty (key, std::move (value));
}

// The empty list is valid only because linked is true; a case that sets linked to false must also
// supply points, such as those of rampCurve().
inline juce::var linkedCurve()
{
    return object ({ { "linked", true }, { "curve", array ({}) } });
}

inline juce::var rampCurve()
{
    return array ({ object ({ { "x", 0.0 }, { "y", 0.0 } }), object ({ { "x", 1.0 }, { "y", 1.0 } }) });
}

inline juce::var effect()
{
    return object ({ { "amount", 0.0 }, { "modulation", 0.0 }, { "leftDb", 0.0 }, { "rightDb", 0.0 },
                     { "modulationCurve", linkedCurve() } });
}

// Engine names: "Spectral", "Granular", "Air", "Sub", "Sampler", "Synth".
inline juce::var layer (bool enabled, const char* engine)
{
    auto made = object ({ { "gainDb", -6.0 }, { "pan", 0.0 }, { "muted", false }, { "solo", false },
                          { "curveLinked", true }, { "curve", array ({}) }, { "variationLocked", false },
                          { "variationSeed", 7 }, { "enabled", enabled }, { "engine", engine },
                          { "pitchSemitones", 0.0 }, { "octave", 0 }, { "pitchRiseLinked", true },
                          { "pitchRiseSemitones", 0.0 }, { "leftDb", 0.0 }, { "rightDb", 0.0 },
                          { "spaceLinked", true }, { "widthLinked", true }, { "subFrequency", 40.0 },
                          { "subHarmonics", 0.2 }, { "trimStart", 0.0 }, { "trimEnd", 1.0 }, { "reverse", false },
                          { "grainSizeLinked", true }, { "grainSizeMs", 90.0 }, { "densityLinked", true },
                          { "density", 0.5 }, { "textureLinked", true }, { "texture", 0.5 },
                          { "brightnessLinked", true }, { "brightness", 0.5 }, { "motionLinked", true },
                          { "motion", 0.5 }, { "gainCurve", linkedCurve() }, { "pitchCurve", linkedCurve() },
                          { "brightnessCurve", linkedCurve() }, { "densityCurve", linkedCurve() } });

    // effect() runs once per key, so the seven effects are separate objects and a case can change
    // drive without changing delay.
    for (const auto* key : { "ember", "drive", "chorus", "phaser", "delay", "space", "width" })
        set (made, key, effect());

    return made;
}

inline juce::var generatedSource (const char* family, std::uint32_t seed)
{
    // juce::var has no unsigned 32-bit form, so the seed is widened to 64 bits: 4294967295 stays
    // itself, where an int would turn it into -1. The provenance is JSON kept as a string, not a
    // nested object.
    return object ({ { "type", "factory" }, { "kind", family }, { "seed", static_cast<juce::int64> (seed) },
                     { "sampleRate", 48000 }, { "provenance", "{\"model\":\"zunor-source-3\"}" } });
}

// Eight layers and sources: layer i is `layers[i]` and its source `sources[i]`
// where given, else a disabled Spectral layer without a source.
struct Slot
{
    juce::var layer;
    // A default var is void and is written to JSON as null, which is how a layer without a source
    // appears in the list.
    juce::var source;
};

constexpr std::uint32_t recipeSeed = 2024u;

inline juce::var recipeDocument (const juce::String& id, const juce::String& name, std::vector<Slot> slots)
{
    std::vector<juce::var> layers, sources;

    // Both lists grow together, so index i names a layer and its own source. With two slots, 0 and
    // 1 come from the caller and 2 to 7 are filled in; slots after the eighth are not used.
    for (std::size_t i = 0; i < 8; ++i)
    {
        layers.push_back (i < slots.size() ? slots[i].layer : layer (false, "Spectral"));
        sources.push_back (i < slots.size() ? slots[i].source : juce::var());
    }

    // These settings carry no linked flag for their curve, so it gets the two-point ramp instead
    // of an empty list.
    const auto settings = object ({ { "sampleRate", 48000 }, { "durationSeconds", 2.0 }, { "pitchRiseSemitones", 12.0 },
                                    { "grainSizeMs", 90.0 }, { "density", 0.5 }, { "texture", 0.5 },
                                    { "brightness", 0.5 }, { "motion", 0.5 }, { "space", 0.3 }, { "width", 0.6 },
                                    { "masterDb", -6.0 }, { "seed", static_cast<juce::int64> (recipeSeed) },
                                    { "curve", rampCurve() }, { "layers", array (layers) } });

    return object ({ { "schema", "zunor.factory-recipe.v1" }, { "id", id }, { "name", name },
                     { "category", "Rises" }, { "description", "A test rise." }, { "settings", settings },
                     { "sources", array (sources) } });
}

inline juce::var tone()
{
    return object ({ { "speed", 8.0 }, { "direction", 1.0 }, { "centre", 440.0 }, { "range", 7.0 },
                     { "harmonics", 0.15 }, { "spread", 0.75 }, { "motion", 0.25 }, { "motionPeriod", 16.0 },
                     { "pulse", 0.0 }, { "pulseRate", 2.0 }, { "ember", 0.0 }, { "space", 0.25 }, { "decay", 3.0 },
                     { "level", -9.0 }, { "timbre", 0 } });
}

// "modes" and "tones" of eight slots: the modes given, the rest Tone.
inline juce::var shepardSection (std::vector<juce::var> modes)
{
    std::vector<juce::var> tones;

    // Missing modes become 0, so 1, 2 turns into 1, 2, 0, 0, 0, 0, 0, 0. Pass at most eight: a
    // longer list is not cut, while the tones stay at eight.
    while (modes.size() < 8)
        modes.push_back (0);

    for (int i = 0; i < 8; ++i)
        tones.push_back (tone());

    return object ({ { "modes", array (modes) }, { "tones", array (tones) } });
}

// A pack folder: "index.json" lists the recipes in the order they were added.
class PackWriter
{
public:
    // The body uses the member root; the parameter has already been moved from by then.
    explicit PackWriter (juce::File rootFolder) : root (std::move (rootFolder)) { root.createDirectory(); }

    // Saves the document under its id and rewrites the whole index, so the folder is a complete
    // pack after each call. The id must be usable as a file name and new to this writer: a second
    // document with the same id replaces the first file while the index lists both.
    void add (const juce::var& document, double duration = 0.0)
    {
        const auto id = document["id"].toString();
        auto entry = object ({ { "id", id }, { "name", document["name"] }, { "category", document["category"] },
                               { "description", document["description"] }, { "file", id + ".json" } });

        // A duration of zero or less leaves the key out, which lets a test cover an entry without
        // one.
        if (duration > 0.0)
            set (entry, "duration", duration);

        // The entry has to be stored before writeIndex(), which takes both the count and the list
        // from entries.
        entries.push_back (entry);
        root.getChildFile (id + ".json").replaceWithText (juce::JSON::toString (document));
        writeIndex();
    }

    const juce::File root;

private:
    void writeIndex()
    {
        const auto index = object ({ { "schema", "zunor.factory-recipe-pack.v1" },
                                     { "count", static_cast<int> (entries.size()) }, { "recipes", array (entries) } });
        root.getChildFile ("index.json").replaceWithText (juce::JSON::toString (index));
    }

    std::vector<juce::var> entries;
};
} // namespace zunor::factorypack
