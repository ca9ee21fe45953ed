/*
 * Stores a layer's pulse pattern as a PULSE_PATTERN child with one STEP child per slot, and reads
 * it back. The writer leaves out a default pattern and the reader turns a missing child into the
 * defaults, so the two depend on each other. Reading fills a local pattern and assigns the target
 * only once every step has passed.
 */
#include "settings/tree/PulsePatternTree.h"

#include "settings/SectionTree.h"

namespace zunor
{
namespace
{
const juce::Identifier pulsePatternType ("PULSE_PATTERN");
const juce::Identifier stepType ("STEP");

// Steps are placed by their index, not by their order in the tree. When a later step fails, the
// earlier ones are already in the pattern, so the caller must pass one it can throw away.
bool readStep (const juce::ValueTree& node, PulsePattern& pattern, std::array<bool, PulsePattern::maxSteps>& seen)
{
    if (! node.hasType (stepType))
        return false;

    double index = 0.0, level = 0.0, ratchets = 0.0, mode = 0.0;

    if (! readTreeNumber (node, "index", index, false) || ! readTreeNumber (node, "level", level, false)
        || ! readTreeNumber (node, "ratchets", ratchets, false) || ! readTreeNumber (node, "mode", mode, false))
        return false;

    if (! isWholeInRange (index, 0.0, PulsePattern::maxSteps - 1) || ! isInExactRange (level, 0.0, 1.5)
        || ! isWholeInRange (ratchets, 1.0, 8.0) || ! isWholeInRange (mode, 0.0, 2.0))
        return false;

    // The range check above makes this cast exact and keeps both array accesses in bounds.
    const auto slot = static_cast<std::size_t> (index);

    // A repeated index fails rather than overwriting: 0, 1, 1 stops at the third child.
    if (seen[slot])
        return false;

    seen[slot] = true;
    auto& step = pattern.steps[slot];
    step.level = static_cast<float> (level);
    step.ratchets = static_cast<std::int32_t> (ratchets);
    step.mode = static_cast<std::int32_t> (mode);
    return true;
}
} // namespace

bool pulsePatternIsCustom (const PulsePattern& pattern) noexcept
{
    const PulsePattern defaults;

    if (pattern.enabled != defaults.enabled || pattern.count != defaults.count || pattern.swing != defaults.swing)
        return true;

    const PulseStep defaultStep;

    // Slots beyond the count are compared too, so a level changed in slot 12 is kept even while
    // the count is 8.
    for (const auto& step : pattern.steps)
        if (step.level != defaultStep.level || step.ratchets != defaultStep.ratchets || step.mode != defaultStep.mode)
            return true;

    return false;
}

void writePulsePattern (juce::ValueTree& layer, const PulsePattern& pattern)
{
    // The test sees the pattern as given, before sanitising, so one that differs only by an
    // out-of-range value is still written, in its sanitised form.
    if (! pulsePatternIsCustom (pattern))
        return;

    const auto clean = sanitisePulsePattern (pattern);

    juce::ValueTree node (pulsePatternType);
    node.setProperty ("version", 1, nullptr);
    node.setProperty ("enabled", clean.enabled, nullptr);
    node.setProperty ("count", static_cast<int> (clean.count), nullptr);
    node.setProperty ("swing", static_cast<double> (clean.swing), nullptr);

    // Steps beyond the count are written as well, because readPulsePattern refuses a node that
    // does not have exactly maxSteps children.
    for (int i = 0; i < PulsePattern::maxSteps; ++i)
    {
        const auto& step = clean.steps[static_cast<std::size_t> (i)];
        juce::ValueTree stepNode (stepType);
        stepNode.setProperty ("index", i, nullptr);
        stepNode.setProperty ("level", static_cast<double> (step.level), nullptr);
        stepNode.setProperty ("ratchets", static_cast<int> (step.ratchets), nullptr);
        stepNode.setProperty ("mode", static_cast<int> (step.mode), nullptr);
        node.appendChild (stepNode, nullptr);
    }

    layer.appendChild (node, nullptr);
}

bool readPulsePattern (const juce::ValueTree& layer, PulsePattern& target)
{
    juce::ValueTree node;

    if (! findSoleChild (layer, pulsePatternType, node))
        return false;

    if (! node.isValid())
    {
        target = {};
        return true;
    }

    double version = 0.0, stepCount = 0.0, swing = 0.0;

    if (! readTreeNumber (node, "version", version, false) || version != 1.0 || ! node.hasProperty ("enabled")
        || ! readTreeNumber (node, "count", stepCount, false) || ! readTreeNumber (node, "swing", swing, false)
        || node.getNumChildren() != PulsePattern::maxSteps)
        return false;

    if (! isWholeInRange (stepCount, 1.0, PulsePattern::maxSteps) || ! isInExactRange (swing, 0.0, 0.45))
        return false;

    PulsePattern pattern;
    pattern.enabled = static_cast<bool> (node.getProperty ("enabled"));
    pattern.count = static_cast<std::int32_t> (stepCount);
    pattern.swing = static_cast<float> (swing);

    // Exactly sixteen distinct indexes 0..15, so every step is given.
    std::array<bool, PulsePattern::maxSteps> seen {};

    for (const auto& child : node)
        if (! readStep (child, pattern, seen))
            return false;

    target = sanitisePulsePattern (pattern);
    return true;
}
} // namespace zunor
