#include "settings/SharedSpaceTree.h"

#include "settings/SectionHash.h"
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
constexpr int sendCount = layerSlotCount * busCount;
constexpr int maxSendPoints = 1024;

using SendArray = std::array<std::array<EffectSettings, busCount>, layerSlotCount>;

template <typename Record, std::size_t numRows>
bool tableAtDefaults (const Record& record, const std::array<SectionField<Record>, numRows>& table, const Record& def) noexcept
{
    return std::all_of (table.begin(), table.end(), [&] (const auto& row) { return record.*(row.field) == def.*(row.field); });
}

bool sendAtDefaults (const EffectSettings& send) noexcept
{
    return send.amount == 0.0f && send.modulation == 0.0f && send.leftDb == 0.0f && send.rightDb == 0.0f
           && send.linked && send.curve.empty();
}

bool readFlag (const juce::ValueTree& tree, const juce::Identifier& key, bool& flag)
{
    double value = 0.0;

    if (! readBoundedNumber (tree, key, 0.0, 1.0, true, true, &value))
        return false;

    flag = value != 0.0;
    return true;
}

bool readReal (const juce::ValueTree& tree, const juce::Identifier& key, double min, double max, float& out)
{
    double value = 0.0;

    if (! readBoundedNumber (tree, key, min, max, false, false, &value))
        return false;

    out = static_cast<float> (std::clamp (value, min, max));
    return true;
}

bool readReverb (const juce::ValueTree& child, SharedReverbSettings& reverb, bool& seen)
{
    if (seen || child.getNumChildren() != 0 || ! readFlag (child, "enabled", reverb.enabled))
        return false;

    seen = true;
    return readFieldTable (child, reverb, sharedReverbFieldTable);
}

bool readEcho (const juce::ValueTree& child, SharedEchoSettings& echo, bool& seen)
{
    if (seen || child.getNumChildren() != 0
        || ! readFlag (child, "enabled", echo.enabled)
        || ! readFlag (child, "sync", echo.sync)
        || ! readFlag (child, "pingPong", echo.pingPong))
        return false;

    seen = true;
    return readFieldTable (child, echo, sharedEchoFieldTable);
}

bool readSend (const juce::ValueTree& child, SendArray& sends, std::uint32_t& seen)
{
    double layer = 0.0, bus = 0.0;
    EffectSettings send;

    if (! readBoundedNumber (child, "layer", 0.0, layerSlotCount - 1.0, true, false, &layer)
        || ! readBoundedNumber (child, "bus", 0.0, busCount - 1.0, true, false, &bus)
        || ! readReal (child, "amount", 0.0, 1.0, send.amount)
        || ! readReal (child, "depth", 0.0, 1.0, send.modulation)
        || ! readReal (child, "left", -80.0, 12.0, send.leftDb)
        || ! readReal (child, "right", -80.0, 12.0, send.rightDb)
        || ! readFlag (child, "linked", send.linked)
        || child.getNumChildren() > maxSendPoints)
        return false;

    const auto bit = 1u << static_cast<unsigned> (static_cast<int> (layer) * busCount + static_cast<int> (bus));

    if ((seen & bit) != 0 || ! readCurvePointList (child, send.linked, send.curve))
        return false;

    seen |= bit;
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

bool isCustomSharedSpace (const RenderSettings& settings) noexcept
{
    if (settings.sharedSpaceEnabled || ! settings.room.enabled || ! settings.hall.enabled
        || ! settings.echo.enabled || ! settings.echo.sync || ! settings.echo.pingPong)
        return true;

    if (! tableAtDefaults (settings.room, sharedReverbFieldTable, defaultRoomReverb())
        || ! tableAtDefaults (settings.hall, sharedReverbFieldTable, defaultHallReverb())
        || ! tableAtDefaults (settings.echo, sharedEchoFieldTable, SharedEchoSettings {}))
        return true;

    for (const auto& layer : settings.layers)
        if (! std::all_of (layer.spatialSends.begin(), layer.spatialSends.end(), sendAtDefaults))
            return true;

    return false;
}

void sharedSpaceToValueTree (juce::ValueTree& parent, const RenderSettings& settings)
{
    if (! isCustomSharedSpace (settings))
        return;

    juce::ValueTree section (sectionType);
    section.setProperty ("version", 1, nullptr);
    section.setProperty ("enabled", settings.sharedSpaceEnabled, nullptr);

    writeReverb (section, roomType, settings.room);
    writeReverb (section, hallType, settings.hall);

    juce::ValueTree echo (echoType);
    echo.setProperty ("enabled", settings.echo.enabled, nullptr);
    echo.setProperty ("sync", settings.echo.sync, nullptr);
    echo.setProperty ("pingPong", settings.echo.pingPong, nullptr);

    for (const auto& row : sharedEchoFieldTable)
        echo.setProperty (row.key, static_cast<double> (settings.echo.*(row.field)), nullptr);

    section.appendChild (echo, nullptr);

    for (int layer = 0; layer < layerSlotCount; ++layer)
    {
        for (int bus = 0; bus < busCount; ++bus)
        {
            const auto& send = settings.layers[static_cast<std::size_t> (layer)].spatialSends[static_cast<std::size_t> (bus)];
            juce::ValueTree child (sendType);
            child.setProperty ("layer", layer, nullptr);
            child.setProperty ("bus", bus, nullptr);
            child.setProperty ("amount", static_cast<double> (send.amount), nullptr);
            child.setProperty ("depth", static_cast<double> (send.modulation), nullptr);
            child.setProperty ("left", static_cast<double> (send.leftDb), nullptr);
            child.setProperty ("right", static_cast<double> (send.rightDb), nullptr);
            child.setProperty ("linked", send.linked, nullptr);
            writeCurvePointList (child, send.curve);
            section.appendChild (child, nullptr);
        }
    }

    parent.appendChild (section, nullptr);
}

bool sharedSpaceFromValueTree (const juce::ValueTree& parent, RenderSettings& target)
{
    juce::ValueTree section;
    int sections = 0;

    for (const auto& child : parent)
    {
        if (child.hasType (sectionType))
        {
            section = child;
            ++sections;
        }
    }

    if (sections > 1)
        return false;

    if (sections == 0)
    {
        setSharedSpace (target, SharedSpaceSettings {});

        for (auto& layer : target.layers)
            layer.spatialSends.fill (EffectSettings {});

        return true;
    }

    SharedSpaceSettings space;

    if (! readBoundedNumber (section, "version", 1.0, 1.0, true, false)
        || ! readFlag (section, "enabled", space.enabled)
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

    if (! roomSeen || ! hallSeen || ! echoSeen || sendsSeen != (1u << sendCount) - 1u)
        return false;

    setSharedSpace (target, sanitiseSharedSpace (space));

    for (std::size_t i = 0; i < target.layers.size(); ++i)
        target.layers[i].spatialSends = std::move (sends[i]);

    return true;
}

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
        {
            hash.addFloat (send.amount);
            hash.addFloat (send.modulation);
            hash.addFloat (send.leftDb);
            hash.addFloat (send.rightDb);
            hash.addBool (send.linked);
            hash.addCount (send.curve.size());

            for (const auto& p : send.curve)
            {
                hash.addFloat (p.x);
                hash.addFloat (p.y);
                hash.addInt (p.shape);
                hash.addFloat (p.tension);
            }
        }
    }

    return hash.result();
}
} // namespace zunor
