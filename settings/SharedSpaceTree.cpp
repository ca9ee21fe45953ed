/*
 * Stores the shared space in a value tree, reads it back and hashes it. Default settings leave no
 * section at all; anything else writes a complete one, with a ROOM, a HALL and an ECHO child and
 * one SEND per layer and bus. Reading is as strict as writing is complete: values gather in
 * locals, and the target changes once the whole section has passed. The effect values sit in the
 * settings themselves and the sends in their layers, but they are stored, reset and replaced
 * together.
 */
#include "settings/SharedSpaceTree.h"

#include "settings/SectionTree.h"

#include <algorithm>

namespace zunor
{
namespace
{
const juce::Identifier sectionType ("SHARED_SPACE");
const juce::Identifier roomType ("ROOM");
const juce::Identifier hallType ("HALL");
const juce::Identifier echoType ("ECHO");
const juce::Identifier sendType ("SEND");

constexpr int busCount = 3;
// 24 with eight layer slots, one bit each in the 32-bit mask of sends seen. Eleven slots would
// need 33 bits and so a wider mask.
constexpr int sendCount = layerSlotCount * busCount;

using SendArray = std::array<std::array<EffectSettings, busCount>, layerSlotCount>;

// Rejects a second child of the same type and a child with children of its own. On false the
// reverb may be partly filled, which is why the caller passes a local and drops it.
bool readReverb (const juce::ValueTree& child, SharedReverbSettings& reverb, bool& seen)
{
    if (seen || child.getNumChildren() != 0 || ! readSectionFlag (child, "enabled", reverb.enabled))
        return false;

    seen = true;
    return readFieldTable (child, reverb, sharedReverbFieldTable);
}

bool readEcho (const juce::ValueTree& child, SharedEchoSettings& echo, bool& seen)
{
    if (seen || child.getNumChildren() != 0
        || ! readSectionFlag (child, "enabled", echo.enabled)
        || ! readSectionFlag (child, "sync", echo.sync)
        || ! readSectionFlag (child, "pingPong", echo.pingPong))
        return false;

    seen = true;
    return readFieldTable (child, echo, sharedEchoFieldTable);
}

// Gives each layer and bus pair its own bit: layer 2, bus 1 is 2 * 3 + 1 = 7, and the last pair,
// layer 7, bus 2, is 23.
bool readSend (const juce::ValueTree& child, SendArray& sends, std::uint32_t& seen)
{
    double layer = 0.0, bus = 0.0;
    EffectSettings send;

    // The ranges are checked first, because the two numbers are then cast and used as array
    // indices.
    if (! readBoundedNumber (child, "layer", 0.0, layerSlotCount - 1.0, true, false, &layer)
        || ! readBoundedNumber (child, "bus", 0.0, busCount - 1.0, true, false, &bus)
        || ! readEffectProperties (child, send)
        || ! markIndexSeen (seen, static_cast<int> (layer) * busCount + static_cast<int> (bus)))
        return false;

    sends[static_cast<std::size_t> (layer)][static_cast<std::size_t> (bus)] = std::move (send);
    return true;
}

void writeReverb (juce::ValueTree& section, const juce::Identifier& type, const SharedReverbSettings& reverb)
{
    juce::ValueTree child (type);
    child.setProperty ("enabled", reverb.enabled, nullptr);

    for (const auto& row : sharedReverbFieldTable)
        child.setProperty (row.key, static_cast<double> (reverb.*(row.field)), nullptr);

    section.appendChild (child, nullptr);
}
} // namespace

// Looks at the raw values, flags before numbers. One difference, such as a single changed send, is
// enough to have the full section written.
bool isCustomSharedSpace (const RenderSettings& settings) noexcept
{
    if (settings.sharedSpaceEnabled || ! settings.room.enabled || ! settings.hall.enabled
        || ! settings.echo.enabled || ! settings.echo.sync || ! settings.echo.pingPong)
        return true;

    if (! fieldTableAtDefaults (settings.room, sharedReverbFieldTable, defaultRoomReverb())
        || ! fieldTableAtDefaults (settings.hall, sharedReverbFieldTable, defaultHallReverb())
        || ! fieldTableAtDefaults (settings.echo, sharedEchoFieldTable, SharedEchoSettings {}))
        return true;

    for (const auto& layer : settings.layers)
        if (! std::all_of (layer.spatialSends.begin(), layer.spatialSends.end(), effectAtDefaults))
            return true;

    return false;
}

void sharedSpaceToValueTree (juce::ValueTree& parent, const RenderSettings& settings)
{
    // The scene writer uses the same test for its format version, so the section and that version
    // appear together.
    if (! isCustomSharedSpace (settings))
        return;

    // Written cleaned, sends too, so that the section always passes its own reader.
    const auto space = sanitiseSharedSpace (sharedSpaceOf (settings));
    juce::ValueTree section (sectionType);
    section.setProperty ("version", 1, nullptr);
    section.setProperty ("enabled", space.enabled, nullptr);

    writeReverb (section, roomType, space.room);
    writeReverb (section, hallType, space.hall);

    juce::ValueTree echo (echoType);
    echo.setProperty ("enabled", space.echo.enabled, nullptr);
    echo.setProperty ("sync", space.echo.sync, nullptr);
    echo.setProperty ("pingPong", space.echo.pingPong, nullptr);

    for (const auto& row : sharedEchoFieldTable)
        echo.setProperty (row.key, static_cast<double> (space.echo.*(row.field)), nullptr);

    section.appendChild (echo, nullptr);

    // Sends at their defaults are written too, since the reader insists on 3 + 24 = 27 children.
    for (int layer = 0; layer < layerSlotCount; ++layer)
    {
        for (int bus = 0; bus < busCount; ++bus)
        {
            const auto& send = settings.layers[static_cast<std::size_t> (layer)].spatialSends[static_cast<std::size_t> (bus)];
            juce::ValueTree child (sendType);
            child.setProperty ("layer", layer, nullptr);
            child.setProperty ("bus", bus, nullptr);
            writeEffectProperties (child, sanitiseEffectSettings (send, true));
            section.appendChild (child, nullptr);
        }
    }

    parent.appendChild (section, nullptr);
}

bool sharedSpaceFromValueTree (const juce::ValueTree& parent, RenderSettings& target)
{
    juce::ValueTree section;

    if (! findSoleChild (parent, sectionType, section))
        return false;

    // No section is valid input and means the defaults; it must not be mixed up with a bad
    // section, which returns false.
    if (! section.isValid())
    {
        setSharedSpace (target, SharedSpaceSettings {});

        for (auto& layer : target.layers)
            layer.spatialSends.fill (EffectSettings {});

        return true;
    }

    SharedSpaceSettings space;

    // The fixed child count works with the seen marks: of 27 children, three are the effects, so a
    // repeated send would leave another pair's bit unset.
    if (! readBoundedNumber (section, "version", 1.0, 1.0, true, false)
        || ! readSectionFlag (section, "enabled", space.enabled)
        || section.getNumChildren() != 3 + sendCount)
        return false;

    // Sends are collected apart so that a failed read leaves the target whole.
    SendArray sends;
    bool roomSeen = false, hallSeen = false, echoSeen = false;
    std::uint32_t sendsSeen = 0;

    for (const auto& child : section)
    {
        bool ok = false;

        if (child.hasType (roomType))
            ok = readReverb (child, space.room, roomSeen);
        else if (child.hasType (hallType))
            ok = readReverb (child, space.hall, hallSeen);
        else if (child.hasType (echoType))
            ok = readEcho (child, space.echo, echoSeen);
        else if (child.hasType (sendType))
            ok = readSend (child, sends, sendsSeen);

        if (! ok)
            return false;
    }

    // (1u << 24) - 1 is 0xFFFFFF, a mask with the bit of each layer and bus pair set.
    if (! roomSeen || ! hallSeen || ! echoSeen || sendsSeen != (1u << sendCount) - 1u)
        return false;

    // The first write to the target on this path. Nothing after it can return false, so keep new
    // checks above this line.
    setSharedSpace (target, sanitiseSharedSpace (space));

    for (std::size_t i = 0; i < target.layers.size(); ++i)
        target.layers[i].spatialSends = std::move (sends[i]);

    return true;
}

// Takes the values as they stand, not sanitised, and includes defaults that the tree would leave
// out. The order of the calls and of the table rows is part of the result, so moving one can
// change the hash of unchanged settings.
std::uint64_t hashSharedSpace (const RenderSettings& settings) noexcept
{
    SectionHash hash;
    hash.addBool (settings.sharedSpaceEnabled);
    hash.addBool (settings.room.enabled);
    hash.addBool (settings.hall.enabled);
    hash.addBool (settings.echo.enabled);
    hash.addBool (settings.echo.sync);
    hash.addBool (settings.echo.pingPong);

    for (const auto& row : sharedReverbFieldTable)
    {
        hash.addFloat (settings.room.*(row.field));
        hash.addFloat (settings.hall.*(row.field));
    }

    for (const auto& row : sharedEchoFieldTable)
        hash.addFloat (settings.echo.*(row.field));

    for (const auto& layer : settings.layers)
    {
        for (const auto& send : layer.spatialSends)
            hashEffectSettings (hash, send);
    }

    return hash.result();
}
} // namespace zunor
