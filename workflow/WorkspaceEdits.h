#pragma once

#include "settings/RenderSettings.h"

#include <functional>
#include <optional>
#include <vector>

// The edits that workflow commands apply to a workspace's settings at once,
// each made from values the dispatcher has already checked. Layer lists name
// layers 0..7.
namespace zunor
{
using WorkspaceEdit = std::function<void (RenderSettings&)>;

// A new duration scales every layer's start and exit fade, and an end above
// 0, by new / old, unless the old duration is not finite and above 0.
WorkspaceEdit makeTimingEdit (std::optional<double> duration, std::optional<float> tempo);

// A layer of another engine first becomes a Synth layer with its defaults;
// then the whole synth section becomes the patch.
WorkspaceEdit makeSynthPatchEdit (std::vector<int> layers, int patch);

// As the patch edit, but only the shapes and voices given change.
struct SynthStyle
{
    std::optional<int> waveA, waveB, voices;
};

WorkspaceEdit makeSynthStyleEdit (std::vector<int> layers, SynthStyle style);

WorkspaceEdit makeLayerLockEdit (std::vector<int> layers, bool locked);
WorkspaceEdit makeReverbStyleEdit (std::vector<int> layers, int style);

// The given values are set, then the layer's end is kept within the sound
// (30 s in the Vedazar workspace) and at least 0.02 s after its start (0
// stays 0), its exit fade within 0..30 s (Vedazar) or 0..120 s, and an exit
// shape outside 0..4 becomes 0.
struct LayerTiming
{
    std::optional<double> start, end, exitFade;
    std::optional<int> exitShape;
};

WorkspaceEdit makeLayerTimingEdit (std::vector<int> layers, LayerTiming timing, int workspace);
} // namespace zunor
