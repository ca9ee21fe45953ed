#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of every native window: the palette as the framework's colours,
// and buttons, labels and sliders redrawn. Component properties ask for a
// variant: "zunorTab" (a tab button), "zunorValue" (a value box),
// "multilineHelp" (a help text label) and "emberDial" (a rotary slider drawn
// as an ember dial, when a texture is set). Message thread.
class ZunorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ZunorLookAndFeel();

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    void drawLabel (juce::Graphics& g, juce::Label& label) override;

    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    juce::Label* createSliderTextBox (juce::Slider& slider) override;

    // Drawn behind an ember dial; empty, and nothing here assigns one.
    juce::Image emberTexture;
};
