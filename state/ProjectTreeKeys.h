#pragma once

#include "settings/LayerSettings.h"
#include "settings/RenderSettings.h"

#include <array>
#include <cstdint>

// The keys of the project tree that the writer and the reader walk from the
// same tables, so that a key is spelt, typed and schema-gated once. Each
// table is in the writer's order; `fromSchema` is the oldest schema whose
// trees the reader takes the key from.
namespace zunor::projecttree
{
inline constexpr const char* rootType = "ZUNORIUM_PRESET";
inline constexpr const char* engineTag = "zunor-native-1";

inline constexpr int oldestSchema = 1;
inline constexpr int newestSchema = 33;
inline constexpr int shortSoundSchema = 31;
inline constexpr int longSoundSchema = 33; // longer than 30 s, or a hard cutoff
inline constexpr double longestShortSound = 30.0;

// Trees before this schema hold three layers and a smaller source table.
inline constexpr int eightLayerSchema = 3;
inline constexpr int legacyLayerCount = 3;
inline constexpr int legacySourceTableSize = 4;
inline constexpr int sourceTableSize = 9;

// Combined stored source bytes a tree may carry.
inline constexpr std::int64_t sourceBudgetBytes = 156'237'824;       // 149 MiB
inline constexpr std::int64_t legacySourceBudgetBytes = 156'762'112; // 149.5 MiB

// One of the ten macros: "duration" is stored and read at double precision,
// the others are floats of the settings.
struct MacroKey
{
    const char* key;
    double RenderSettings::*wide;
    float RenderSettings::*narrow;
};

inline constexpr std::array<MacroKey, 10> macroKeys { {
    { "duration", &RenderSettings::duration, nullptr },
    { "pitch", nullptr, &RenderSettings::pitch },
    { "grain", nullptr, &RenderSettings::grain },
    { "density", nullptr, &RenderSettings::density },
    { "texture", nullptr, &RenderSettings::texture },
    { "brightness", nullptr, &RenderSettings::brightness },
    { "motion", nullptr, &RenderSettings::motion },
    { "space", nullptr, &RenderSettings::space },
    { "width", nullptr, &RenderSettings::width },
    { "master", nullptr, &RenderSettings::master },
} };

// A layer key read as it is and left to the settings sanitiser: exactly one
// of the three members is set.
struct LayerKey
{
    const char* key;
    int fromSchema;
    float LayerSettings::*real = nullptr;
    bool LayerSettings::*flag = nullptr;
    std::int32_t LayerSettings::*whole = nullptr;
};

constexpr LayerKey realKey (const char* key, int fromSchema, float LayerSettings::*member)
{
    return { key, fromSchema, member, nullptr, nullptr };
}

constexpr LayerKey flagKey (const char* key, int fromSchema, bool LayerSettings::*member)
{
    return { key, fromSchema, nullptr, member, nullptr };
}

constexpr LayerKey wholeKey (const char* key, int fromSchema, std::int32_t LayerSettings::*member)
{
    return { key, fromSchema, nullptr, nullptr, member };
}

using L = LayerSettings;

inline constexpr std::array<LayerKey, 2> layerLevelKeys { {
    realKey ("gain", 1, &L::gain),
    realKey ("startSeconds", 1, &L::startSeconds),
} };

inline constexpr std::array<LayerKey, 15> layerReverbKeys { {
    realKey ("reverbSize", 1, &L::reverbSize),
    realKey ("reverbDecay", 1, &L::reverbDecay),
    realKey ("reverbPreDelayMs", 1, &L::reverbPreDelayMs),
    realKey ("reverbDamping", 1, &L::reverbDamping),
    realKey ("reverbLowCut", 1, &L::reverbLowCut),
    flagKey ("reverbDry", 1, &L::reverbDry),
    wholeKey ("reverbStyle", 1, &L::reverbStyle),
    realKey ("reverbScale", 1, &L::reverbScale),
    realKey ("reverbDiffusion", 1, &L::reverbDiffusion),
    realKey ("reverbMotion", 1, &L::reverbMotion),
    realKey ("reverbEarly", 1, &L::reverbEarly),
    realKey ("reverbWidth", 1, &L::reverbWidth),
    realKey ("pan", 1, &L::pan),
    flagKey ("mute", 1, &L::mute),
    flagKey ("solo", 1, &L::solo),
} };

// Written after "enabled", which has a default of its own.
inline constexpr std::array<LayerKey, 11> layerVoiceKeys { {
    wholeKey ("engine", 3, &L::engine),
    realKey ("pitch", 3, &L::pitch),
    wholeKey ("octave", 3, &L::octave),
    flagKey ("pitchRiseLinked", 3, &L::pitchRiseLinked),
    realKey ("pitchRise", 3, &L::pitchRise),
    realKey ("leftDb", 3, &L::leftDb),
    realKey ("rightDb", 3, &L::rightDb),
    flagKey ("spaceLinked", 3, &L::spaceLinked),
    flagKey ("widthLinked", 3, &L::widthLinked),
    realKey ("subFrequency", 3, &L::subFrequency),
    realKey ("subHarmonics", 3, &L::subHarmonics),
} };

inline constexpr std::array<LayerKey, 13> layerSourceKeys { {
    realKey ("trimStart", 4, &L::trimStart),
    realKey ("trimEnd", 4, &L::trimEnd),
    flagKey ("reverse", 4, &L::reverse),
    flagKey ("grainSizeLinked", 4, &L::grainSizeLinked),
    realKey ("grainSizeMs", 4, &L::grainSizeMs),
    flagKey ("densityLinked", 4, &L::densityLinked),
    realKey ("density", 4, &L::density),
    flagKey ("textureLinked", 4, &L::textureLinked),
    realKey ("texture", 4, &L::texture),
    flagKey ("brightnessLinked", 4, &L::brightnessLinked),
    realKey ("brightness", 4, &L::brightness),
    flagKey ("motionLinked", 4, &L::motionLinked),
    realKey ("motion", 4, &L::motion),
} };

inline constexpr std::array<LayerKey, 9> layerPulseKeys { {
    flagKey ("pulseSync", 5, &L::pulseSync),
    flagKey ("pulseAccelerate", 5, &L::pulseAccelerate),
    realKey ("pulseStartHz", 5, &L::pulseStartHz),
    realKey ("pulseEndHz", 5, &L::pulseEndHz),
    realKey ("pulseStartBeats", 5, &L::pulseStartBeats),
    realKey ("pulseEndBeats", 5, &L::pulseEndBeats),
    realKey ("pulseWidth", 5, &L::pulseWidth),
    realKey ("pulseStereoPhase", 5, &L::pulseStereoPhase),
    wholeKey ("pulseShape", 5, &L::pulseShape),
} };

// The MODULATION children of a LAYER, by "id".
struct LaneKey
{
    const char* id;
    int fromSchema;
    CurveLane LayerSettings::*lane;
};

inline constexpr std::array<LaneKey, 5> laneKeys { {
    { "gain", 4, &L::gainCurve },
    { "pitch", 4, &L::pitchCurve },
    { "brightness", 4, &L::brightnessCurve },
    { "density", 4, &L::densityCurve },
    { "pulseRate", 5, &L::pulseRateCurve },
} };

// The EFFECT children of a LAYER, by "id".
struct EffectKey
{
    const char* id;
    int fromSchema;
    EffectSettings LayerSettings::*effect;
};

inline constexpr std::array<EffectKey, 8> effectKeys { {
    { "ember", 3, &L::ember },
    { "drive", 3, &L::drive },
    { "chorus", 3, &L::chorus },
    { "phaser", 3, &L::phaser },
    { "delay", 3, &L::delay },
    { "space", 3, &L::space },
    { "width", 3, &L::width },
    { "pulse", 5, &L::pulse },
} };

// From this schema an EFFECT carries its own MODULATION child "effect".
inline constexpr int effectModulationSchema = 4;
} // namespace zunor::projecttree
