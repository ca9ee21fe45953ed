/*
 * Declares the functions that fill the parameter list and ties them together in one table. Walking
 * catalogBlocks from front to back and calling append with the same vector gives every record its
 * index, so a block starts at the sum of the record counts above it. The declarations are grouped
 * by source file and say nothing about that order: appendHardCutoffParameter is declared among the
 * first functions yet comes last in the table.
 */
#pragma once

#include "settings/AutomationCatalog.h"

#include <array>
#include <cstdint>
#include <vector>

// The blocks of the parameter catalogue. Each appends its records for both
// workspaces (zunor first) and, for the layer families, layers 1 to 8, taking
// defaults from `defaults`, a default-constructed RenderSettings whose layers
// are the default layers. The order of catalogBlocks is the host's parameter
// index: never reorder, insert or resize a block.
namespace zunor
{
// MasterParameters.cpp
void appendZunorMasterValues (std::vector<AutomationSpec>& out, const RenderSettings& defaults);
void appendVedazarMasterValues (std::vector<AutomationSpec>& out, const RenderSettings& defaults);
void appendFinishingParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults);
void appendSceneMorphParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults);
void appendDurationExtraParameter (std::vector<AutomationSpec>& out, const RenderSettings& defaults);
void appendHardCutoffParameter (std::vector<AutomationSpec>& out, const RenderSettings& defaults);

// LayerParameters.cpp
void appendFirstLayerPass (std::vector<AutomationSpec>& out, const RenderSettings& defaults);

// LayerSectionParameters.cpp
void appendLayerEffectTailParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults);
void appendLayerSendParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults);
void appendLayerResonatorParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults);
void appendLinkedCycleParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults);
void appendAirTypeParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults);
void appendLayerTimeExtensionParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults);

// SectionParameters.cpp
void appendPerformanceParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults);
void appendSourceEndAndPulsePatternParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults);
void appendMotionMatrixParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults);
void appendSharedSpaceParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults);
void appendStereoFinishingParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults);

// One row of the table; literals and a plain function pointer keep it usable in a constexpr array.
struct CatalogBlock
{
    const char* name;
    void (*append) (std::vector<AutomationSpec>&, const RenderSettings&);
    // A promise about the function, not a measurement: pushing a different number would move the
    // index of every record behind the block.
    int records;               // over both workspaces
    // The builders stamp the hint into the records themselves, so this number has to agree with
    // theirs; layerValue writes 1, as the first layer pass row says.
    std::int32_t versionHint;  // of every record of the block
};

// The counts add up to start indices: 11 + 11 puts the first layer pass at 22, and its 1440
// records put the layer effect tails at 1462. Hints never fall from one row to the next, though
// neighbours may share one, as the last three do with 13.
inline constexpr std::array<CatalogBlock, 18> catalogBlocks { {
    { "zunor master values", appendZunorMasterValues, 11, 1 },
    { "Vedazar master values", appendVedazarMasterValues, 11, 1 },
    { "first layer pass", appendFirstLayerPass, 1440, 1 },
    { "layer effect tails", appendLayerEffectTailParameters, 144, 2 },
    { "finishing", appendFinishingParameters, 24, 3 },
    { "performance", appendPerformanceParameters, 58, 4 },
    { "source ends and pulse patterns", appendSourceEndAndPulsePatternParameters, 864, 5 },
    { "motion matrix", appendMotionMatrixParameters, 292, 6 },
    { "shared space", appendSharedSpaceParameters, 64, 7 },
    { "layer sends", appendLayerSendParameters, 240, 7 },
    { "layer resonator", appendLayerResonatorParameters, 176, 8 },
    { "stereo finishing", appendStereoFinishingParameters, 18, 9 },
    { "linked cycles", appendLinkedCycleParameters, 48, 10 },
    { "scene morph", appendSceneMorphParameters, 10, 11 },
    { "air type", appendAirTypeParameters, 8, 12 },
    { "duration extension", appendDurationExtraParameter, 1, 13 },
    { "layer time extensions", appendLayerTimeExtensionParameters, 24, 13 },
    { "hard cutoff", appendHardCutoffParameter, 1, 13 },
} };

// Sum of the records column above; a literal that has to change together with the table.
inline constexpr int catalogRecordCount = 3434;
} // namespace zunor
