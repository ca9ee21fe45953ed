#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

// The editor window's sizes, as pure functions of the user area of the
// display that holds it (nothing when no display does).
namespace zunor
{
struct PortalEditorSize
{
    int width = 1200;
    int height = 980;
    int minimumWidth = 1100;
    int minimumHeight = 700;
};

constexpr int maximumPortalEditorWidth = 2200;
constexpr int maximumPortalEditorHeight = 1500;

PortalEditorSize defaultPortalEditorSize (std::optional<juce::Rectangle<int>> userArea);

// The height that shows a page of `pageHeight` in a viewport of
// `viewportHeight`, from the window's current height; nothing unless both
// are finite and above 0.
std::optional<int> fittedPortalEditorHeight (int currentHeight, double pageHeight, double viewportHeight,
                                             std::optional<juce::Rectangle<int>> userArea);
} // namespace zunor
