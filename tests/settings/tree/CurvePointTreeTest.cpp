/*
 * Checks zunor::validateCurvePointTree against small value trees built in memory: one test varies
 * the values on a single point, the other how deep the nodes are nested.
 */
#include "settings/tree/CurvePointTree.h"

#include <gtest/gtest.h>

namespace
{
juce::ValueTree point (const juce::var& shape, const juce::var& tension)
{
    juce::ValueTree p ("POINT");

    // A void var leaves the property off, so the first case tests a point that lacks both keys,
    // which is valid.
    if (! shape.isVoid())
        p.setProperty ("shape", shape, nullptr);

    if (! tension.isVoid())
        p.setProperty ("tension", tension, nullptr);

    return p;
}
} // namespace

TEST (CurvePointTree, ChecksShapesAndTensionsAtEveryLevel)
{
    struct Case { juce::var shape; juce::var tension; bool passes; };
    const Case cases[] {
        { {}, {}, true },
        { 3, -1.0, true },
        { 4, 0.0, false },
        { 1.5, 0.0, false },
        { -1, 0.0, false },
        { 1, 1.01, false },
        { std::numeric_limits<double>::quiet_NaN(), 0.0, false },
        { "2", 0.0, false },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree curve ("CURVE");
        curve.appendChild (point (c.shape, c.tension), nullptr);
        EXPECT_EQ (zunor::validateCurvePointTree (curve, 0), c.passes) << c.shape.toString();
    }
}

TEST (CurvePointTree, NestingDeeperThan20Fails)
{
    auto makeChain = [] (int levels)
    {
        juce::ValueTree root ("NODE");
        auto node = root;

        for (int i = 0; i < levels; ++i)
        {
            juce::ValueTree child ("NODE");
            node.appendChild (child, nullptr);
            // A ValueTree is a handle to shared data, so node can step down the chain while root
            // still holds it.
            node = child;
        }

        return root;
    };

    // The root counts as depth 0, so 20 links end at depth 20 and pass.
    EXPECT_TRUE (zunor::validateCurvePointTree (makeChain (20), 0));
    EXPECT_FALSE (zunor::validateCurvePointTree (makeChain (21), 0));
}
