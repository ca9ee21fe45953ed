/*
 * Checks how the resonator fields of the eight layers are written to a ValueTree section, judged
 * by the reader and restored. Tests write a customised bank, edit the section through a handle
 * that shares the parent's data, and read from the parent. The reader either fills the resonator
 * fields of all layers or refuses and changes none. The writer cleans values first, so that what
 * it writes can be read back.
 */
#include "settings/ResonatorBank.h"

#include "settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
using zunor::RenderSettings;

const juce::Identifier sectionType ("RESONATOR_BANK");

// Layer 3 differs widely, with several values right on a limit, such as 2000 for the frequency and
// -80 and 12 for the two levels, while layer 6 differs in a single field. The other layers stay at
// their defaults, which the refusal cases for child 5 rely on.
RenderSettings customBank()
{
    RenderSettings s;
    auto& layer = s.layers[3];
    layer.resonatorMode = 2;
    layer.resonatorFollowPitch = false;
    layer.resonatorFrequency = 2000.0f;
    layer.resonatorDecay = 0.05f;
    layer.resonatorDamping = 0.8f;
    layer.resonatorSpread = 1.0f;
    layer.resonance.amount = 0.7f;
    layer.resonance.modulation = 0.4f;
    layer.resonance.leftDb = -80.0f;
    layer.resonance.rightDb = 12.0f;
    layer.resonance.linked = false;
    // A point holds x, y, shape and tension. An unlinked curve must have points, or the reader
    // refuses the section.
    layer.resonance.curve = { { 0.0f, 0.2f, 0, 0.0f }, { 0.5f, 0.6f, 1, 0.25f }, { 1.0f, 0.9f, 0, 0.0f } };

    s.layers[6].resonance.amount = 0.2f;
    return s;
}

juce::ValueTree writtenParent (const RenderSettings& settings) { return zunor::test::writtenParent (zunor::resonatorBankToValueTree, settings); }

juce::ValueTree sectionOf (const juce::ValueTree& parent) { return parent.getChildWithName (sectionType); }

// Changes layers 0, 5 and 7. A reader that stored layers as it went would already have overwritten
// layer 0 when it met bad data in child 5, and the hash would show it.
RenderSettings sentinel()
{
    RenderSettings s;
    s.layers[0].resonatorMode = 1;
    s.layers[5].resonatorDecay = 3.0f;
    s.layers[7].resonance.curve = { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    return s;
}

using zunor::test::point;
} // namespace

TEST (ResonatorBank, TableRows)
{
    const char* keys[] = { "frequency", "decay", "damping", "spread" };
    const char* labels[] = { "ROOT", "DECAY", "DAMPING", "SPREAD" };
    const float defaults[] = { 220.0f, 1.2f, 0.35f, 0.25f };
    const zunor::LayerSettings def;

    for (std::size_t i = 0; i < zunor::resonatorFieldTable.size(); ++i)
    {
        EXPECT_STREQ (zunor::resonatorFieldTable[i].key, keys[i]);
        EXPECT_STREQ (zunor::resonatorFieldTable[i].label, labels[i]);
        // field is a pointer to member; reading the default through it shows that the row's key is
        // tied to the right field.
        EXPECT_EQ (def.*(zunor::resonatorFieldTable[i].field), defaults[i]);
    }

    EXPECT_TRUE (zunor::resonatorFieldTable[2].percent);
    EXPECT_FALSE (zunor::resonatorFieldTable[0].percent);
}

TEST (ResonatorBank, DefaultsWriteNothingAndAbsentSectionResets)
{
    const RenderSettings def;
    EXPECT_FALSE (zunor::isCustomResonatorBank (def));
    EXPECT_EQ (writtenParent (def).getNumChildren(), 0);

    auto target = customBank();
    target.layers[3].gain = -20.0f;
    // A missing section is valid input: the read succeeds and resets the bank, whatever it held.
    ASSERT_TRUE (zunor::resonatorBankFromValueTree (juce::ValueTree ("PRESET"), target));
    EXPECT_FALSE (zunor::isCustomResonatorBank (target));
    EXPECT_EQ (zunor::hashResonatorBank (target), zunor::hashResonatorBank (def));
    EXPECT_TRUE (target.layers[3].resonance.curve.empty());
    EXPECT_EQ (target.layers[3].gain, -20.0f); // only resonator fields are touched
}

TEST (ResonatorBank, AnyResonatorFieldIsCustom)
{
    const std::function<void (zunor::LayerSettings&)> edits[] = {
        [] (zunor::LayerSettings& l) { l.resonatorMode = 1; },
        [] (zunor::LayerSettings& l) { l.resonatorFollowPitch = false; },
        [] (zunor::LayerSettings& l) { l.resonatorFrequency = 221.0f; },
        [] (zunor::LayerSettings& l) { l.resonatorSpread = 0.0f; },
        [] (zunor::LayerSettings& l) { l.resonance.leftDb = -1.0f; },
        [] (zunor::LayerSettings& l) { l.resonance.linked = false; },
        [] (zunor::LayerSettings& l) { l.resonance.curve = { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } }; },
    };

    for (std::size_t i = 0; i < std::size (edits); ++i)
    {
        RenderSettings s;
        // Edits the last layer, so a check that stopped before the end would be noticed.
        edits[i] (s.layers[7]);
        EXPECT_TRUE (zunor::isCustomResonatorBank (s)) << i;
        EXPECT_NE (zunor::hashResonatorBank (s), zunor::hashResonatorBank (RenderSettings {})) << i;
    }
}

TEST (ResonatorBank, WritesEightLayersInOrder)
{
    const auto section = sectionOf (writtenParent (customBank()));
    ASSERT_EQ (section.getNumChildren(), 8);
    EXPECT_EQ (static_cast<int> (section["version"]), 1);

    const char* order[] = { "index", "mode", "followPitch", "frequency", "decay", "damping", "spread",
                            "amount", "depth", "left", "right", "linked" };
    const auto layer = section.getChild (3);
    ASSERT_EQ (layer.getNumProperties(), 12);

    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (layer.getPropertyName (i).toString(), order[i]);

    EXPECT_EQ (static_cast<int> (layer["index"]), 3);
    EXPECT_TRUE (layer["followPitch"].isBool());
    EXPECT_TRUE (layer["frequency"].isDouble());
    // Curve points are the layer's children. The default curve is empty, so layer 0 has none.
    EXPECT_EQ (layer.getNumChildren(), 3);
    EXPECT_EQ (section.getChild (0).getNumChildren(), 0);
}

TEST (ResonatorBank, RoundTripKeepsTheHash)
{
    const auto original = customBank();
    auto target = sentinel();
    ASSERT_TRUE (zunor::resonatorBankFromValueTree (writtenParent (original), target));
    EXPECT_EQ (zunor::hashResonatorBank (target), zunor::hashResonatorBank (original));
}

TEST (ResonatorBank, RefusalsLeaveEveryLayerUnchanged)
{
    using Edit = std::function<void (juce::ValueTree&)>;
    // Acts on child 5, which customBank leaves linked and without points. That is why setting
    // linked to false is enough for the unlinked case.
    auto setLayer = [] (const char* key, juce::var value) {
        return Edit ([=] (juce::ValueTree& s) { s.getChild (5).setProperty (key, value, nullptr); });
    };

    // Wrong types are refused as well as wrong values. Child 1 gets index true, which converts to
    // 1, its proper index, so just a type check can refuse it. A mode of 1.5 is refused, though
    // 1.0 is accepted in a later test, and 2000.01 lies beyond the small tolerance above 2000.
    const std::pair<const char*, Edit> cases[] = {
        { "7 children", [] (juce::ValueTree& s) { s.removeChild (7, nullptr); } },
        { "9 children", [] (juce::ValueTree& s) { s.appendChild (s.getChild (0).createCopy(), nullptr); } },
        { "two layers of index 3", setLayer ("index", 3) },
        { "foreign child", [] (juce::ValueTree& s) { s.removeChild (5, nullptr); s.addChild (juce::ValueTree ("SEND"), 5, nullptr); } },
        { "version as bool", [] (juce::ValueTree& s) { s.setProperty ("version", true, nullptr); } },
        { "version missing", [] (juce::ValueTree& s) { s.removeProperty ("version", nullptr); } },
        { "index 8", setLayer ("index", 8) },
        { "index as bool", [] (juce::ValueTree& s) { s.getChild (1).setProperty ("index", true, nullptr); } },
        { "mode 3", setLayer ("mode", 3) },
        { "mode 1.5", setLayer ("mode", 1.5) },
        { "mode as bool", setLayer ("mode", true) },
        { "followPitch 2", setLayer ("followPitch", 2) },
        { "frequency 2000.01", setLayer ("frequency", 2000.01) },
        { "damping as bool", setLayer ("damping", true) },
        { "decay missing", [] (juce::ValueTree& s) { s.getChild (5).removeProperty ("decay", nullptr); } },
        { "amount above 1", setLayer ("amount", 1.1) },
        { "right above 12", setLayer ("right", 12.1) },
        { "linked as text", setLayer ("linked", "true") },
        { "unlinked without points", setLayer ("linked", false) },
        { "one point", [] (juce::ValueTree& s) { s.getChild (5).appendChild (point (0.0, 0.5), nullptr); } },
        { "points not increasing", [] (juce::ValueTree& s) {
              auto layer = s.getChild (5);
              layer.appendChild (point (0.0, 0.5), nullptr);
              // This point and the next share x 0.6. The ends at 0 and 1 are in order, so the
              // repeated x is what gets refused: x has to rise strictly.
              layer.appendChild (point (0.6, 0.5), nullptr);
              layer.appendChild (point (0.6, 0.5), nullptr);
              layer.appendChild (point (1.0, 0.5), nullptr);
          } },
        { "more than 1024 points", [] (juce::ValueTree& s) {
              auto layer = s.getChild (5);

              // 1025 points, one over the limit. x = i / 1024 rises evenly from 0 to 1, so nothing
              // but the count is wrong.
              for (int i = 0; i < 1025; ++i)
                  layer.appendChild (point (i / 1024.0, 0.5), nullptr);
          } },
    };

    const auto base = writtenParent (customBank());

    for (const auto& [what, edit] : cases)
    {
        SCOPED_TRACE (what);
        // createCopy makes a deep copy; copying the handle would let each edit damage the base for
        // later cases.
        const auto parent = base.createCopy();
        auto section = sectionOf (parent);
        edit (section);

        auto target = sentinel();
        EXPECT_FALSE (zunor::resonatorBankFromValueTree (parent, target));
        EXPECT_EQ (zunor::hashResonatorBank (target), zunor::hashResonatorBank (sentinel()));
    }

    auto twice = base.createCopy();
    // Copied because a tree can have just one parent. Two sections are refused, with neither one
    // preferred.
    twice.appendChild (sectionOf (base).createCopy(), nullptr);
    auto target = sentinel();
    EXPECT_FALSE (zunor::resonatorBankFromValueTree (twice, target));
    EXPECT_EQ (zunor::hashResonatorBank (target), zunor::hashResonatorBank (sentinel()));
}

TEST (ResonatorBank, AcceptedEdgesAreClamped)
{
    const auto parent = writtenParent (customBank());
    auto section = sectionOf (parent);
    auto layer = section.getChild (5);
    // Slightly over the limit of 2000 and still accepted, then clamped; the -80.00005 below is
    // treated alike.
    layer.setProperty ("frequency", 2000.0019, nullptr);
    layer.setProperty ("mode", 1.0, nullptr);
    layer.setProperty ("followPitch", false, nullptr);
    layer.setProperty ("left", -80.00005, nullptr);
    // An integer 0 serves as false. Unlinked needs points, hence the two added next.
    layer.setProperty ("linked", 0, nullptr);
    layer.appendChild (point (0.0, 0.2), nullptr);
    layer.appendChild (point (1.0, 0.9), nullptr);
    section.getChild (6).setProperty ("index", juce::int64 (6), nullptr);
    // Moves layer 0's child to the end, so the layers must be found by index and not by position.
    // Comes last because the getChild calls above count on the written order.
    section.moveChild (0, 7, nullptr);

    RenderSettings target;
    ASSERT_TRUE (zunor::resonatorBankFromValueTree (parent, target));

    const auto& read = target.layers[5];
    EXPECT_EQ (read.resonatorFrequency, 2000.0f);
    EXPECT_EQ (read.resonatorMode, 1);
    EXPECT_FALSE (read.resonatorFollowPitch);
    EXPECT_EQ (read.resonance.leftDb, -80.0f);
    EXPECT_FALSE (read.resonance.linked);
    ASSERT_EQ (read.resonance.curve.size(), 2u);
    EXPECT_EQ (read.resonance.curve[1].y, 0.9f);
    EXPECT_EQ (target.layers[3].resonatorMode, 2);
}

// A section its own reader refused would make the whole preset unreadable, so
// the writer stores each resonator as the render would clean it.
TEST (ResonatorBank, OutOfRangeValuesAreWrittenCleanSoTheyReadBack)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    auto settings = customBank();
    auto& layer = settings.layers[3];
    layer.resonatorMode = 7;
    layer.resonatorFrequency = nan;
    layer.resonatorDecay = 100.0f;
    layer.resonance.amount = infinity;
    layer.resonance.leftDb = -1000.0f;
    // Unsorted, out of range and with a NaN position. The NaN point is dropped, the others are
    // sorted by x, and a point is added at each end, which gives the 4 points checked below. The
    // one at 0.6 ends up third, with y 1.5 cut to 1, shape 7 reset to 0 and tension 3 cut to 1.
    layer.resonance.curve = { { 0.6f, 1.5f, 7, 3.0f }, { 0.2f, -0.5f, 0, 0.0f }, { nan, 0.5f, 0, 0.0f } };
    settings.layers[6].resonance.linked = false; // unlinked without points

    auto target = sentinel();
    ASSERT_TRUE (zunor::resonatorBankFromValueTree (writtenParent (settings), target));

    const auto& read = target.layers[3];
    EXPECT_EQ (read.resonatorMode, 2);
    // A NaN goes back to the default, while finite values are clamped: decay 100 becomes 6 and
    // mode 7 becomes 2.
    EXPECT_EQ (read.resonatorFrequency, 220.0f);
    EXPECT_EQ (read.resonatorDecay, 6.0f);
    EXPECT_EQ (read.resonatorDamping, 0.8f);
    // Infinity is not clamped to the upper limit of 1; it becomes 0.
    EXPECT_EQ (read.resonance.amount, 0.0f);
    EXPECT_EQ (read.resonance.leftDb, -80.0f);
    ASSERT_EQ (read.resonance.curve.size(), 4u);
    EXPECT_EQ (read.resonance.curve[2].x, 0.6f);
    EXPECT_EQ (read.resonance.curve[2].y, 1.0f);
    EXPECT_EQ (read.resonance.curve[2].shape, 0);
    EXPECT_EQ (read.resonance.curve[2].tension, 1.0f);
    EXPECT_FALSE (target.layers[6].resonance.linked);
    // The writer supplies two points, since an unlinked curve without any would be refused.
    EXPECT_EQ (target.layers[6].resonance.curve.size(), 2u);
    EXPECT_TRUE (target.layers[0].resonance.curve.empty()); // a linked empty curve stays empty

    auto expected = settings;

    // Ties the writer to sanitiseResonator: reading back must give what that function makes of the
    // same layers.
    for (auto& l : expected.layers)
        zunor::sanitiseResonator (l);

    EXPECT_EQ (zunor::hashResonatorBank (target), zunor::hashResonatorBank (expected));
}

// The at-default test looks at the values as they are: a resonator whose only
// change is a NaN still writes a section, which reads back as the defaults.
TEST (ResonatorBank, ANonFiniteValueAloneIsCustomAndReadsBackAsTheDefault)
{
    RenderSettings settings;
    settings.layers[1].resonatorSpread = std::numeric_limits<float>::quiet_NaN();
    // NaN compares unequal to everything, the default included, so the layer counts as changed.
    ASSERT_TRUE (zunor::isCustomResonatorBank (settings));

    auto target = sentinel();
    ASSERT_TRUE (zunor::resonatorBankFromValueTree (writtenParent (settings), target));
    EXPECT_EQ (target.layers[1].resonatorSpread, 0.25f);
    EXPECT_EQ (zunor::hashResonatorBank (target), zunor::hashResonatorBank (RenderSettings {}));
}
