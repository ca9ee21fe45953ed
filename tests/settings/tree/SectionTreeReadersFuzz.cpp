/*
 * Turns fuzzer bytes into a tree and checks the promises of the section readers on it. The entry
 * point passes the root and then its direct children to checkNode, which runs each check on the
 * same node. Readers that can refuse get a target with preset values, so the check can tell
 * whether a refusal kept them or restored defaults. Accepted values are tested against ranges,
 * against the section's sanitiser, or by writing them to a fresh tree and reading them again.
 * seedInputs supplies well-formed trees to mutate from.
 */
#include "settings/ShepardSceneTree.h"
#include "settings/tree/CurvePointTree.h"
#include "settings/tree/FinishTree.h"
#include "settings/tree/LayerTreeReaders.h"
#include "settings/tree/PulsePatternTree.h"
#include "settings/tree/SceneMorphTree.h"
#include "support/FuzzTarget.h"

#include <cmath>

// Any bytes that pass the stream check, read as a tree whose root and
// children each go to every section reader of a layer or a sound. A refused
// section leaves its target as promised; an accepted one holds values in
// range, and written again it reads back the same.
namespace zunor::fuzz
{
namespace
{
// Floats are compared exactly on purpose. A NaN never equals itself, so a reader that accepted one
// would fail the round trip as well.
bool sameCycles (const LinkedCycleSettings& a, const LinkedCycleSettings& b) noexcept
{
    return a.modulationLinked == b.modulationLinked && a.travelLinked == b.travelLinked && a.modulationRatio == b.modulationRatio
        && a.modulationPhase == b.modulationPhase && a.travelRatio == b.travelRatio && a.travelPhase == b.travelPhase;
}

bool sameMorph (const SceneMorphSettings& a, const SceneMorphSettings& b) noexcept
{
    return a.enabled == b.enabled && a.from == b.from && a.to == b.to && a.position == b.position && a.slewMs == b.slewMs;
}

// Compares the whole steps array, not just the first count entries, so steps beyond the count must
// survive a rewrite too.
bool samePattern (const PulsePattern& a, const PulsePattern& b) noexcept
{
    if (a.enabled != b.enabled || a.count != b.count || a.swing != b.swing)
        return false;

    for (std::size_t i = 0; i < a.steps.size(); ++i)
        if (a.steps[i].level != b.steps[i].level || a.steps[i].ratchets != b.steps[i].ratchets || a.steps[i].mode != b.steps[i].mode)
            return false;

    return true;
}

bool sameSustain (const SourceSustain& a, const SourceSustain& b) noexcept
{
    return a.enabled == b.enabled && a.levelling == b.levelling && a.loopMs == b.loopMs && a.method == b.method;
}

// There is no refusal path: whatever the node holds, even nothing, the result must lie within the
// table's limits. Rows added to finishFieldTable are covered without a change here.
void checkFinish (const juce::ValueTree& node)
{
    const auto finish = readFinishSettings (node);

    for (const auto& row : finishFieldTable)
    {
        const auto value = finish.*(row.member);
        ZUNOR_FUZZ_EXPECT (std::isfinite (value) && value >= row.min && value <= row.max);
    }
}

void checkLayerEnd (const juce::ValueTree& node)
{
    LayerSettings layer;
    // The start varies with the input yet repeats for the same bytes. Eight properties give 8 *
    // 0.37 = 2.96 s, and 400 give 148, which wraps to 29. Staying below 119 leaves room for an end
    // of at most 120.
    layer.startSeconds = static_cast<float> (std::fmod (std::abs (node.getNumProperties() * 0.37), 119.0));
    layer.endSeconds = 3.0f;
    layer.exitFadeSeconds = 0.5f;
    layer.exitShape = 2;

    // This reader keeps the old values on refusal, unlike the cycles and morph readers, which
    // reset to defaults.
    if (! readLayerEndAndExitFade (node, layer))
    {
        ZUNOR_FUZZ_EXPECT (layer.endSeconds == 3.0f && layer.exitFadeSeconds == 0.5f && layer.exitShape == 2);
        return;
    }

    ZUNOR_FUZZ_EXPECT (layer.endSeconds >= 0.0f && layer.endSeconds <= 120.0f);
    ZUNOR_FUZZ_EXPECT (layer.exitFadeSeconds >= 0.0f && layer.exitFadeSeconds <= 120.0f);
    ZUNOR_FUZZ_EXPECT (layer.exitShape >= 0 && layer.exitShape <= 4);
    // An end of 0 passes whatever the start is. Any other end must follow the start by at least
    // 0.0199 s: with a start of 2.96, an end of 2.97 fails.
    ZUNOR_FUZZ_EXPECT (layer.endSeconds == 0.0f || layer.endSeconds >= layer.startSeconds + 0.0199f);
}

void checkSustain (const juce::ValueTree& node)
{
    const auto sustain = readSourceSustain (node);
    ZUNOR_FUZZ_EXPECT (std::isfinite (sustain.levelling) && std::isfinite (sustain.loopMs));
    // Sanitising again must change nothing, which shows that the reader returned values already in
    // their final form.
    ZUNOR_FUZZ_EXPECT (sameSustain (sanitiseSourceSustain (sustain), sustain));
}

void checkCycles (const juce::ValueTree& node)
{
    LinkedCycleSettings cycles;
    cycles.modulationRatio = 3.0f;

    if (! readLinkedCycles (node, cycles))
    {
        ZUNOR_FUZZ_EXPECT (sameCycles (cycles, LinkedCycleSettings()));
        return;
    }

    // A fresh parent, so the second read sees only what the writer produced and none of the fuzzed
    // properties.
    juce::ValueTree written ("LAYER");
    writeLinkedCycles (written, cycles);
    LinkedCycleSettings reread;
    ZUNOR_FUZZ_EXPECT (readLinkedCycles (written, reread) && sameCycles (reread, cycles));
}

void checkPulsePattern (const juce::ValueTree& node)
{
    PulsePattern pattern;
    pattern.count = 5;
    pattern.swing = 0.25f;

    // A refused pattern leaves its target alone; the count and swing set above serve as markers
    // for that.
    if (! readPulsePattern (node, pattern))
    {
        ZUNOR_FUZZ_EXPECT (pattern.count == 5 && pattern.swing == 0.25f);
        return;
    }

    ZUNOR_FUZZ_EXPECT (samePattern (sanitisePulsePattern (pattern), pattern));

    juce::ValueTree written ("LAYER");
    writePulsePattern (written, pattern);
    PulsePattern reread;
    ZUNOR_FUZZ_EXPECT (readPulsePattern (written, reread) && samePattern (reread, pattern));
}

void checkSceneMorph (const juce::ValueTree& node)
{
    SceneMorphSettings morph;
    // Differs from the default, so the comparison after a refusal fails unless the reader resets
    // the target.
    morph.position = 0.5f;

    if (! readSceneMorph (node, morph))
    {
        ZUNOR_FUZZ_EXPECT (sameMorph (morph, SceneMorphSettings()));
        return;
    }

    juce::ValueTree written ("ZUNORIUM_PRESET");
    writeSceneMorph (written, morph);
    SceneMorphSettings reread;
    ZUNOR_FUZZ_EXPECT (readSceneMorph (written, reread) && sameMorph (reread, morph));
}

void checkNode (const juce::ValueTree& node)
{
    // Nothing is compared after this call; it only has to get through any tree without crashing.
    validateCurvePointTree (node, 0);
    checkFinish (node);
    checkLayerEnd (node);
    checkSustain (node);
    checkCycles (node);
    checkPulsePattern (node);
    checkSceneMorph (node);
}
} // namespace

std::vector<Input> seedInputs()
{
    juce::ValueTree layer ("LAYER");
    layer.setProperty ("startSeconds", 1.0, nullptr);
    layer.setProperty ("endSeconds", 6.5, nullptr);
    layer.setProperty ("exitFadeSeconds", 1.25, nullptr);
    layer.setProperty ("exitShape", 3, nullptr);
    layer.setProperty ("sustainEnabled", true, nullptr);
    layer.setProperty ("sustainLevelling", 0.4, nullptr);
    layer.setProperty ("sustainLoopMs", 120.0, nullptr);
    layer.setProperty ("sustainMethod", 1, nullptr);

    PulsePattern pattern;
    pattern.enabled = true;
    pattern.count = 12;
    pattern.swing = 0.2f;
    pattern.steps[3] = { 0.5f, 3, 2 };
    writePulsePattern (layer, pattern);
    writeLinkedCycles (layer, { true, false, 2.0f, 0.25f, 0.5f, 1.0f });

    juce::ValueTree curve ("CURVE");
    juce::ValueTree point ("POINT");
    point.setProperty ("x", 0.5, nullptr);
    point.setProperty ("y", 0.25, nullptr);
    point.setProperty ("shape", 2, nullptr);
    point.setProperty ("tension", -0.5, nullptr);
    curve.appendChild (point, nullptr);
    layer.appendChild (curve, nullptr);

    juce::ValueTree sound ("ZUNORIUM_PRESET");
    writeSceneMorph (sound, { true, 2, 3, 0.75f, 150.0f });

    juce::ValueTree finish ("FINISH");
    finish.setProperty ("enabled", true, nullptr);

    // The midpoint is inside the limits of every row: a row from -12 to 6 would get -3. The seed
    // thus stays valid when rows are added or limits move.
    for (const auto& row : finishFieldTable)
        finish.setProperty (row.key, 0.5 * (row.min + row.max), nullptr);

    sound.appendChild (finish, nullptr);
    sound.appendChild (layer, nullptr);

    // The layer is also a seed of its own because only direct children are visited. Inside the
    // sound the CURVE is a grandchild and never reaches checkNode itself; with the layer as root
    // it does.
    return { bytesOf (sound), bytesOf (layer) };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto tree = zunor::fuzz::readCheckedTree (data, size);

    // Bytes that don't decode to a tree are an ordinary outcome for a fuzzer, not a failure.
    if (! tree.isValid())
        return 0;

    zunor::fuzz::checkNode (tree);

    for (const auto& child : tree)
        zunor::fuzz::checkNode (child);

    return 0;
}
