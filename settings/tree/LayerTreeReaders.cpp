/*
 * Reads three parts of a layer from its tree, in two styles. The end with its fade, and the linked
 * cycles, are refused as a whole when one value is bad, so their numbers are gathered in local
 * doubles and checked before the first is stored. The sustain values are repaired instead: a
 * number that cannot be read becomes its default, and the sanitiser has the last word.
 */
#include "settings/tree/LayerTreeReaders.h"

#include "settings/SectionTree.h"

namespace zunor
{
namespace
{
const juce::Identifier linkedCyclesType ("LINKED_CYCLES");

// The result of the read decides, not what it left in value, so a failed read gives exactly the
// fallback.
double numberOr (const juce::ValueTree& tree, const juce::Identifier& key, double fallback)
{
    double value = fallback;
    return readTreeNumber (tree, key, value) ? value : fallback;
}
} // namespace

bool readLayerEndAndExitFade (const juce::ValueTree& layerTree, LayerSettings& layer)
{
    double end = 0.0, fade = 0.0, shape = 0.0;

    if (! readOptionalTreeNumber (layerTree, "endSeconds", 0.0, end) || ! readOptionalTreeNumber (layerTree, "exitFadeSeconds", 0.0, fade)
        || ! readOptionalTreeNumber (layerTree, "exitShape", 0.0, shape))
        return false;

    // An end of 0 passes here and skips the start check below. A start of 0.1f is held as about
    // 0.1000000015, so that check asks for 0.1200000015, and an end of 0.12 gets in only through
    // the tolerance.
    if (! isInExactRange (end, 0.0, 120.0) || ! isInExactRange (fade, 0.0, 120.0) || ! isWholeInRange (shape, 0.0, 4.0))
        return false;

    // The small tolerance accepts an end written from a float just at start + 20 ms.
    if (end > 0.0 && static_cast<double> (layer.startSeconds) + 0.02 > end + 0.000002)
        return false;

    layer.endSeconds = static_cast<float> (end);
    layer.exitFadeSeconds = static_cast<float> (fade);
    layer.exitShape = static_cast<std::int32_t> (shape);
    return true;
}

SourceSustain readSourceSustain (const juce::ValueTree& layerTree)
{
    const SourceSustain defaults;
    SourceSustain sustain;

    sustain.enabled = static_cast<bool> (layerTree.getProperty ("sustainEnabled", defaults.enabled));
    sustain.levelling = toFloatSaturating (numberOr (layerTree, "sustainLevelling", defaults.levelling));
    sustain.loopMs = toFloatSaturating (numberOr (layerTree, "sustainLoopMs", defaults.loopMs));

    // Anything but a whole 0 or 1 is no known method; -1 lets the sanitiser say so.
    const double method = numberOr (layerTree, "sustainMethod", defaults.method);
    // The test comes before the cast, which would otherwise truncate 0.5 to the known method 0.
    sustain.method = isWholeInRange (method, 0.0, 1.0) ? static_cast<std::int32_t> (method) : -1;

    return sanitiseSourceSustain (sustain);
}

bool readLinkedCycles (const juce::ValueTree& layerTree, LinkedCycleSettings& target)
{
    target = {};

    juce::ValueTree node;

    if (! findSoleChild (layerTree, linkedCyclesType, node))
        return false;

    // A search that succeeds but leaves the node invalid means there is no such child, and the
    // defaults set above stand.
    if (! node.isValid())
        return true;

    double version = 0.0;

    if (! readTreeNumber (node, "version", version, false) || version != 1.0 || node.getNumChildren() != 0)
        return false;

    double modulationLinked = 0.0, travelLinked = 0.0;
    double modulationRatio = 0.0, modulationPhase = 0.0, travelRatio = 0.0, travelPhase = 0.0;

    if (! readTreeNumber (node, "modulationLinked", modulationLinked) || ! readTreeNumber (node, "travelLinked", travelLinked)
        || ! readTreeNumber (node, "modulationRatio", modulationRatio, false)
        || ! readTreeNumber (node, "modulationPhase", modulationPhase, false)
        || ! readTreeNumber (node, "travelRatio", travelRatio, false) || ! readTreeNumber (node, "travelPhase", travelPhase, false))
        return false;

    // The two switches arrive as numbers and must be whole, otherwise the comparison with 0.0
    // below would turn 0.5 into on.
    if (! isWholeInRange (modulationLinked, 0.0, 1.0) || ! isWholeInRange (travelLinked, 0.0, 1.0)
        || ! isInExactRange (modulationRatio, 0.125, 8.0) || ! isInExactRange (travelRatio, 0.125, 8.0)
        || ! isInExactRange (modulationPhase, 0.0, 1.0) || ! isInExactRange (travelPhase, 0.0, 1.0))
        return false;

    target.modulationLinked = modulationLinked != 0.0;
    target.travelLinked = travelLinked != 0.0;
    target.modulationRatio = static_cast<float> (modulationRatio);
    target.modulationPhase = static_cast<float> (modulationPhase);
    target.travelRatio = static_cast<float> (travelRatio);
    target.travelPhase = static_cast<float> (travelPhase);
    return true;
}
} // namespace zunor
