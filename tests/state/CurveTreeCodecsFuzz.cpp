/*
 * Decodes the input bytes into a tree and runs the same three checks on the root and on its direct
 * children, whatever their type. checkPoints compares a read with a write and a second read,
 * checkVolume tests the limits of the envelope, and checkModulation looks up lanes by id. Nodes
 * that are missing are part of the test, since the readers must cope with a parent that has none.
 * seedInputs builds its trees with the writers, so mutation starts from nodes the readers know.
 */
#include "state/CurveTreeCodecs.h"
#include "support/FuzzTarget.h"

#include <cmath>

// Any bytes that pass the stream check, read as a tree whose root and
// children are the parents of POINT lists, VOLUME and MODULATION nodes. Point
// lists are bounded and, written again, read back bit for bit; an envelope
// comes out clean; a lane changes only when a MODULATION child names it.
namespace zunor::fuzz
{
namespace
{
bool sameNumber (float a, float b) noexcept
{
    // Points read from a tree can hold NaN, which is unequal even to itself; without the second
    // test a faithful round trip would fail.
    return a == b || (std::isnan (a) && std::isnan (b));
}

bool samePoints (const CurvePoints& a, const CurvePoints& b) noexcept
{
    if (a.size() != b.size())
        return false;

    for (std::size_t i = 0; i < a.size(); ++i)
        if (! sameNumber (a[i].x, b[i].x) || ! sameNumber (a[i].y, b[i].y) || a[i].shape != b[i].shape
            || ! sameNumber (a[i].tension, b[i].tension))
            return false;

    return true;
}

bool within01 (float value) noexcept
{
    return std::isfinite (value) && value >= 0.0f && value <= 1.0f;
}

void checkPoints (const juce::ValueTree& parent)
{
    const auto points = readCurvePoints (parent);
    int pointChildren = 0;

    for (const auto& child : parent)
        pointChildren += child.hasType ("POINT") ? 1 : 0;

    // The expected number is counted from the tree itself: 1,500 POINT children must give 1,024
    // points, and other children add nothing.
    ZUNOR_FUZZ_EXPECT (points.size() == static_cast<std::size_t> (std::min (pointChildren, 1024)));

    // Starts from a node without children, so that the second read sees only what the writer put
    // there.
    juce::ValueTree written (parent.getType());
    writeCurvePoints (written, points);
    ZUNOR_FUZZ_EXPECT (samePoints (readCurvePoints (written), points));
}

void checkVolume (const juce::ValueTree& parent)
{
    // A parent without a VOLUME child still has to give a valid envelope, so nothing is skipped
    // here.
    const auto envelope = readVolumeEnvelope (parent);
    ZUNOR_FUZZ_EXPECT (within01 (envelope.fadeIn) && within01 (envelope.fadeOut));

    for (const auto shape : { envelope.inShape, envelope.outShape, envelope.pointShape })
        ZUNOR_FUZZ_EXPECT (static_cast<std::int32_t> (shape) >= 0 && static_cast<std::int32_t> (shape) <= 4);

    const auto& points = envelope.points;
    // An envelope keeps at most 64 points, far fewer than the 1,024 of a plain list. The size is
    // checked before front() and back() are used.
    ZUNOR_FUZZ_EXPECT (points.size() >= 2 && points.size() <= 64);
    ZUNOR_FUZZ_EXPECT (points.front().x == 0.0f && points.back().x == 1.0f);

    for (std::size_t i = 0; i < points.size(); ++i)
        ZUNOR_FUZZ_EXPECT (within01 (points[i].y) && (i == 0 || points[i].x > points[i - 1].x));
}

void checkModulation (const juce::ValueTree& parent)
{
    // These two are looked up even when no child carries them, which tests the path without a
    // match; the ids found in the tree are added to them.
    juce::StringArray ids { "gain", "pitch" };

    for (const auto& child : parent)
        if (child.hasType ("MODULATION"))
            ids.addIfNotAlreadyThere (child.getProperty ("id").toString());

    for (const auto& id : ids)
    {
        bool named = false;

        for (const auto& child : parent)
            named = named || (child.hasType ("MODULATION") && child.getProperty ("id").toString() == id);

        // The lane is filled with recognisable values before the read. If no child names the id,
        // the unlinked state and the single point at 0.5 must still be there.
        CurveLane lane;
        lane.linked = false;
        lane.curve = { { 0.0f, 0.5f, 0, 0.0f } };
        readModulationChild (parent, id, lane);

        if (! named)
            ZUNOR_FUZZ_EXPECT (! lane.linked && lane.curve.size() == 1 && lane.curve[0].y == 0.5f);

        ZUNOR_FUZZ_EXPECT (lane.curve.size() <= 1024);

        // The overload for effects gets the same node and must keep to the same bound.
        EffectSettings effect;
        readModulationChild (parent, id, effect);
        ZUNOR_FUZZ_EXPECT (effect.curve.size() <= 1024);
    }
}

void checkParent (const juce::ValueTree& parent)
{
    checkPoints (parent);
    checkVolume (parent);
    checkModulation (parent);
}
} // namespace

std::vector<Input> seedInputs()
{
    // Uses each shape from 0 to 3 once, with x rising from 0 to 1, so the list is valid for the
    // envelope as well as for the lanes and the curve.
    const CurvePoints points { { 0.0f, 0.1f, 0, 0.0f }, { 0.25f, 0.8f, 2, 0.5f }, { 0.6f, 0.3f, 3, 0.0f }, { 1.0f, 1.0f, 1, 0.0f } };

    VolumeEnvelope envelope;
    envelope.fadeIn = 0.2f;
    envelope.fadeOut = 0.1f;
    envelope.inShape = FadeShape::Smooth;
    envelope.outShape = FadeShape::EqualPower;
    envelope.pointShape = FadeShape::Fast;
    envelope.points = points;

    juce::ValueTree layer ("LAYER");
    writeVolumeEnvelope (layer, envelope);

    for (const auto* id : { "gain", "pitch" })
    {
        juce::ValueTree lane ("MODULATION");
        lane.setProperty ("id", id, nullptr);
        lane.setProperty ("linked", false, nullptr);
        writeCurvePoints (lane, points);
        layer.appendChild (lane, nullptr);
    }

    // The curve is both a child of the layer and a seed of its own, so it is tried as a child and
    // as a root.
    juce::ValueTree curve ("CURVE");
    writeCurvePoints (curve, points);
    layer.appendChild (curve, nullptr);
    return { bytesOf (layer), bytesOf (curve) };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto tree = zunor::fuzz::readCheckedTree (data, size);

    // Bytes that give no valid tree have nothing to check.
    if (! tree.isValid())
        return 0;

    zunor::fuzz::checkParent (tree);

    for (const auto& child : tree)
        zunor::fuzz::checkParent (child);

    return 0;
}
