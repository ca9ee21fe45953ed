#include "engine/generators/DesignedSources.h"
#include "engine/render/OfflineRender.h"
#include "settings/AutomationCatalog.h"
#include "settings/SettingsSanitiser.h"
#include "settings/SettingsTestSupport.h"
#include "support/FuzzTarget.h"

#include <algorithm>
#include <bit>
#include <cmath>

// A sound whose automatable values and point lists hold any numbers (NaN,
// infinities, values far out of range), cleaned for rendering and rendered
// for a fraction of a second without a tail. Cleaning twice changes no value, and the render
// gives finite audio or refuses with a sentence.
//
// Input: one byte for the sample rate, two for the length, then records. An
// even tag sets an automatable value (an index and a value: a fraction of
// the value's range, or for one kind in eight a raw bit pattern); an odd tag
// replaces one point list of a layer.
namespace zunor::fuzz
{
namespace
{
constexpr double sampleRates[] { 8000.0, 16000.0 };
constexpr std::size_t largestList = 1100;

const std::vector<const AutomationSpec*>& zunorValues()
{
    static const auto specs = [] {
        std::vector<const AutomationSpec*> found;

        for (const auto& spec : automationCatalog())
            if (spec.workspace == zunorWorkspace && spec.setter && spec.getter)
                found.push_back (&spec);

        return found;
    }();

    return specs;
}

// Half a second of a designed source: the layers read as much of it as of a
// long one, and prepare it in less time.
const SourceAudio& designedSource()
{
    static const auto source = [] {
        auto made = generateDesignedSource (3, 16000.0, 7419u, 2);
        made.buffer.setSize (made.buffer.getNumChannels(), std::min (made.buffer.getNumSamples(), 8000), true);
        return made;
    }();

    return source;
}

void setValue (ByteReader& in, RenderSettings& settings)
{
    const auto& spec = *zunorValues()[in.index (zunorValues().size())];
    const auto kind = in.take<std::uint8_t>();
    const auto bits = in.take<std::uint32_t>();
    const auto value = (kind & 7) == 0 ? std::bit_cast<float> (bits)
                                       : spec.range.convertFrom0to1 (static_cast<float> (bits) / 4294967295.0f);
    spec.setter (settings, value);
}

void setPointList (ByteReader& in, RenderSettings& settings)
{
    auto& layer = settings.layers[in.index (settings.layers.size())];
    const auto lists = test::layerPointListsOf (layer);
    auto& list = *lists[in.index (lists.size())];
    list.resize (in.index (largestList + 1));

    for (auto& point : list)
    {
        point.x = in.value();
        point.y = in.value();
        point.shape = in.take<std::int32_t>();
        point.tension = in.value();
    }
}

// The records that make `settings` from the defaults.
Input encode (const RenderSettings& settings)
{
    const RenderSettings defaults;
    ByteWriter out;
    out.put (std::uint8_t { 2 }).put (std::uint16_t { 0x8000 });

    for (std::size_t i = 0; i < zunorValues().size(); ++i)
    {
        const auto& spec = *zunorValues()[i];
        const auto value = spec.getter (settings);

        if (std::bit_cast<std::uint32_t> (value) != std::bit_cast<std::uint32_t> (spec.getter (defaults)))
            out.put (std::uint8_t { 0 }).index (i).value (value);
    }

    for (std::size_t l = 0; l < settings.layers.size(); ++l)
    {
        const auto lists = test::layerPointListsOf (settings.layers[l]);
        const auto defaultLists = test::layerPointListsOf (defaults.layers[l]);

        for (std::size_t k = 0; k < lists.size(); ++k)
        {
            const auto& list = *lists[k];
            const auto& defaultList = *defaultLists[k];
            const auto same = list.size() == defaultList.size()
                           && std::equal (list.begin(), list.end(), defaultList.begin(), [] (const CurvePoint& a, const CurvePoint& b) {
                                  return a.x == b.x && a.y == b.y && a.shape == b.shape && a.tension == b.tension;
                              });

            if (same)
                continue;

            out.put (std::uint8_t { 1 }).index (l).index (k).index (list.size());

            for (const auto& point : list)
                out.value (point.x).value (point.y).put (point.shape).value (point.tension);
        }
    }

    return out.bytes;
}

bool sameValues (const RenderSettings& a, const RenderSettings& b)
{
    for (const auto* spec : zunorValues())
    {
        const auto x = spec->getter (a), y = spec->getter (b);

        if (std::bit_cast<std::uint32_t> (x) != std::bit_cast<std::uint32_t> (y) && ! (std::isnan (x) && std::isnan (y)))
            return false;
    }

    return true;
}
} // namespace

std::vector<Input> seedInputs()
{
    std::vector<Input> seeds { encode (RenderSettings()) };

    RenderSettings everyEngine;
    everyEngine.sharedSpaceEnabled = true;

    for (std::size_t i = 0; i < everyEngine.layers.size(); ++i)
    {
        auto& layer = everyEngine.layers[i];
        layer.enabled = true;
        layer.engine = static_cast<std::int32_t> (i % 6);
        layer.startSeconds = 0.01f * static_cast<float> (i);
        layer.curve = { { 0.0f, 0.2f, 2, 0.7f }, { 0.5f, 0.9f, 3, 0.0f }, { 1.0f, 0.4f, 1, 0.0f } };
        layer.volume.fadeIn = 0.2f;
    }

    seeds.push_back (encode (everyEngine));
    return seeds;
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor;
    using namespace zunor::fuzz;

    ByteReader in (data, size);
    const auto rate = sampleRates[in.take<std::uint8_t>() % std::size (sampleRates)];
    const auto length = 0.05 + 0.2 * (in.take<std::uint16_t>() / 65535.0);

    RenderSettings settings;

    for (int records = 0; ! in.empty() && records < 4096; ++records)
    {
        if ((in.take<std::uint8_t>() & 1) == 0)
            setValue (in, settings);
        else
            setPointList (in, settings);
    }

    // The length and rate stay small and effects are cut at the end, so that
    // each input renders quickly; the layer times keep their share of the sound.
    const auto givenDuration = settings.duration;
    settings.duration = length;
    settings.sampleRate = rate;
    settings.hardCutoff = true;

    if (std::isfinite (givenDuration) && givenDuration > 0.0)
        settings.rescaleLayerTimes (givenDuration);

    const auto clean = sanitiseSettingsForRender (settings);
    ZUNOR_FUZZ_EXPECT (sameValues (sanitiseSettingsForRender (clean), clean));

    const auto result = renderSingleSource (&designedSource(), settings, nullptr, {});

    if (! result.succeeded())
    {
        ZUNOR_FUZZ_EXPECT (result.message.endsWithChar ('.'));
        return 0;
    }

    ZUNOR_FUZZ_EXPECT (result.mix.getNumSamples() > 0);

    for (int channel = 0; channel < result.mix.getNumChannels(); ++channel)
    {
        const auto* samples = result.mix.getReadPointer (channel);

        for (int i = 0; i < result.mix.getNumSamples(); ++i)
            ZUNOR_FUZZ_EXPECT (std::isfinite (samples[i]));
    }

    return 0;
}
