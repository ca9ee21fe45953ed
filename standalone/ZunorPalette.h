#pragma once

#include <juce_graphics/juce_graphics.h>

// The colours of the native windows: near-black surfaces, off-white text and
// a warm amber accent.
namespace zunor::colours
{
inline const juce::Colour background { 0xff101214 }; // deepest surface: tracks, value boxes, text editors
inline const juce::Colour panel { 0xff191c1f };      // raised surfaces: buttons, menus, tooltips
inline const juce::Colour outline { 0xff303437 };
inline const juce::Colour text { 0xffefede7 };
inline const juce::Colour mutedText { 0xff9b9e9f };
inline const juce::Colour accent { 0xffd9b77c };
inline const juce::Colour accentFill { 0xff594b35 }; // buttons that are on, highlighted rows, selections
} // namespace zunor::colours
