/*
 * Paints buttons, labels and sliders in place of the stock JUCE V4 drawing. The constructor loads
 * the palette into the framework's colour table, so widgets that are not redrawn here still match.
 * Each draw override works from the component's present state (size, enabled, hover, focus,
 * toggle) and stores nothing between paints. Flags in a component's property set choose a variant,
 * and createSliderTextBox sets one of them so that drawLabel later knows the box. Shapes are laid
 * down back to front, so the order of statements in a draw method is the stacking order on screen.
 */
#include "standalone/ZunorLookAndFeel.h"

#include "standalone/EmberDial.h"
#include "standalone/ZunorPalette.h"

#include <algorithm>
#include <cmath>

namespace colours = zunor::colours;

namespace
{

// The component's bounds inset by half a pixel, so one-pixel strokes land on pixels.
juce::Rectangle<float> strokeBounds (const juce::Component& component)
{
    // A stroke is centred on its path, so a 100 by 30 component gives 0.5, 0.5, 99, 29 and a
    // one-pixel outline fills the outermost pixels exactly. The clamps keep a component of zero
    // size from giving -1.
    return { 0.5f, 0.5f, std::max (0.0f, static_cast<float> (component.getWidth()) - 1.0f),
             std::max (0.0f, static_cast<float> (component.getHeight()) - 1.0f) };
}

// Labels use this factor too, while sliders dim a little further. A component also counts as
// disabled when a parent is, so disabling the whole window dims everything drawn with these two.
float buttonAlpha (const juce::Component& component) { return component.isEnabled() ? 1.0f : 0.4f; }
float sliderAlpha (const juce::Component& component) { return component.isEnabled() ? 1.0f : 0.35f; }

// A component that never set the property reads as false, so every variant is opt-in.
bool hasFlag (const juce::Component& component, const char* name)
{
    return static_cast<bool> (component.getProperties().getWithDefault (name, false));
}

// Angles run clockwise from twelve o'clock, as JUCE's rotary angles and addCentredArc do, and y
// grows downwards, hence sine for x and minus cosine for y. With centre (50, 50) and radius 10,
// angle 0 gives (50, 40) and a quarter turn gives (60, 50).
juce::Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

// Paints with whatever colour or gradient the context holds, so callers set that first. The last
// argument, true, starts a new sub-path at the arc; without it a line from the path's origin would
// lead into the arc.
void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, const juce::PathStrokeType& stroke)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, stroke);
}

// Replaces the context's fill and leaves the gradient set, so the next shape needs its own colour.
// The gradient runs between the corners of the bounding box, which a circle never reaches: the
// circle shows roughly the stretch from 15% to 85% of it.
void fillDiagonalGradient (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour topLeft, juce::Colour bottomRight)
{
    g.setGradientFill (juce::ColourGradient (topLeft, area.getX(), area.getY(), bottomRight, area.getRight(),
                                             area.getBottom(), false));
    g.fillEllipse (area);
}
} // namespace

ZunorLookAndFeel::ZunorLookAndFeel()
{
    // The transparent entries leave the painting to others: drawLabel gives a slider's value box
    // its ground and border, and a list box shows what lies behind it.
    const auto transparent = juce::Colours::transparentBlack;

    const std::initializer_list<std::pair<int, juce::Colour>> table {
        { juce::TextButton::buttonColourId, colours::panel },
        { juce::TextButton::buttonOnColourId, colours::accentFill },
        { juce::TextButton::textColourOffId, colours::text },
        { juce::TextButton::textColourOnId, colours::accent },
        { juce::Slider::textBoxTextColourId, colours::text },
        { juce::Slider::textBoxBackgroundColourId, transparent },
        { juce::Slider::textBoxOutlineColourId, transparent },
        { juce::Slider::thumbColourId, colours::accent },
        { juce::Slider::trackColourId, colours::accent },
        { juce::Slider::backgroundColourId, colours::outline },
        { juce::Slider::rotarySliderFillColourId, colours::accent },
        { juce::Slider::rotarySliderOutlineColourId, colours::outline },
        { juce::Slider::textBoxHighlightColourId, colours::accentFill },
        { juce::ScrollBar::thumbColourId, colours::accent.withAlpha (0.8f) },
        { juce::ScrollBar::backgroundColourId, colours::panel },
        { juce::ScrollBar::trackColourId, colours::outline },
        { juce::ProgressBar::foregroundColourId, colours::accent },
        { juce::ProgressBar::backgroundColourId, colours::outline },
        { juce::TextEditor::backgroundColourId, colours::background },
        { juce::TextEditor::textColourId, colours::text },
        { juce::TextEditor::highlightColourId, colours::accentFill },
        { juce::TextEditor::highlightedTextColourId, colours::text },
        { juce::TextEditor::outlineColourId, colours::outline },
        { juce::TextEditor::focusedOutlineColourId, colours::accent },
        { juce::ToggleButton::tickColourId, colours::accent },
        { juce::ToggleButton::tickDisabledColourId, colours::mutedText },
        { juce::PopupMenu::backgroundColourId, colours::panel },
        { juce::PopupMenu::textColourId, colours::text },
        { juce::PopupMenu::highlightedBackgroundColourId, colours::accentFill },
        { juce::PopupMenu::highlightedTextColourId, colours::accent },
        { juce::HyperlinkButton::textColourId, colours::accent },
        { juce::CaretComponent::caretColourId, colours::accent },
        { juce::ComboBox::arrowColourId, colours::accent },
        { juce::Label::textColourId, colours::text },
        { juce::TooltipWindow::backgroundColourId, colours::panel },
        { juce::TooltipWindow::textColourId, colours::text },
        { juce::TooltipWindow::outlineColourId, colours::outline },
        { juce::ComboBox::backgroundColourId, colours::panel },
        { juce::ComboBox::textColourId, colours::text },
        { juce::ComboBox::outlineColourId, colours::outline },
        { juce::ListBox::backgroundColourId, transparent },
    };

    // These are defaults. A component that sets a colour on itself still wins, and ids missing
    // from the table keep the colour the V4 base class gave them.
    for (const auto& [id, colour] : table)
        setColour (id, colour);
}

//==============================================================================
void ZunorLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                             bool highlighted, bool down)
{
    const auto r = strokeBounds (button);
    const auto alpha = buttonAlpha (button);
    const auto on = button.getToggleState();
    const auto focused = button.hasKeyboardFocus (true);

    // Tabs take this branch and return from it, so they have neither the filled body nor the
    // border of an ordinary button.
    if (hasFlag (button, "zunorTab"))
    {
        // The states do not add up: pressed beats hover, and hover beats on. A tab that is on and
        // hovered gets 0.09, and an idle tab that is off gets 0 and no fill at all.
        const auto fill = down ? 0.15f : highlighted ? 0.09f : on ? 0.045f : 0.0f;

        if (fill > 0.0f)
        {
            g.setColour (colours::accent.withMultipliedAlpha (fill * alpha));
            g.fillRoundedRectangle (r, 5.0f);
        }

        // The underline is inset 8 pixels on each side, so a 100 pixel tab has a bar 83 wide; the
        // lower limit leaves a 1 pixel mark on tabs too narrow for the inset. When on, its 2
        // pixels end flush with the component's bottom edge.
        g.setColour ((on ? colours::accent : colours::outline).withMultipliedAlpha (alpha));
        g.fillRoundedRectangle (r.getX() + 8.0f, r.getBottom() - 1.5f, std::max (r.getWidth() - 16.0f, 1.0f),
                                on ? 2.0f : 0.65f, 0.6f);

        if (focused)
        {
            g.setColour (colours::accent.withMultipliedAlpha (alpha));
            g.drawRoundedRectangle (r.reduced (2.0f), 4.0f, 1.0f);
        }

        return;
    }

    // A button that is on ignores the colour the framework passes in. Hover and press are then
    // applied in turn, so a button in both states is brightened first and darkened after.
    auto base = on ? colours::accentFill : backgroundColour;

    if (highlighted)
        base = base.brighter (0.14f);

    if (down)
        base = base.darker (0.18f);

    g.setColour (base.withMultipliedAlpha (alpha));
    g.fillRoundedRectangle (r, 6.0f);

    // The border and the focus ring are not scaled by alpha, so a disabled button fades inside a
    // clear outline.
    g.setColour (on ? colours::accent.withAlpha (0.5f) : colours::outline);
    g.drawRoundedRectangle (r, 6.0f, 1.0f);

    if (focused)
    {
        g.setColour (colours::accent);
        g.drawRoundedRectangle (r.reduced (2.0f), 5.0f, 1.0f);
    }
}

// The height argument is ignored: text buttons of any size share one font.
juce::Font ZunorLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return juce::Font (12.0f, juce::Font::bold);
}

//==============================================================================
void ZunorLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // A label counts as a value box either by its flag or by being a direct child of a slider; a
    // label deeper inside a slider does not. All others get the stock drawing.
    if (! hasFlag (label, "zunorValue") && dynamic_cast<juce::Slider*> (label.getParentComponent()) == nullptr)
    {
        juce::LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    // The editor draws itself.
    if (label.isBeingEdited())
        return;

    const auto r = strokeBounds (label);
    g.setColour (colours::background.withAlpha (0.42f));
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (label.isMouseOver (true) ? colours::accent.withAlpha (0.4f) : colours::outline.withAlpha (0.3f));
    g.drawRoundedRectangle (r, 4.0f, 0.7f);

    // Boxes up to 22 pixels high get the smaller font, so the usual single-line value box keeps
    // some air around its text.
    const juce::Font font (label.getHeight() <= 22 ? 11.5f : 13.0f, juce::Font::plain);
    g.setColour (colours::text.withMultipliedAlpha (buttonAlpha (label)));
    g.setFont (font);

    const auto multiline = hasFlag (label, "multilineHelp");
    // A value is centred whatever justification the label asks for; only help text keeps its own.
    const auto justification = multiline ? label.getJustificationType() : juce::Justification::centred;
    // Whole lines that fit, at least one. A help label 40 pixels high uses the 13.0 font, and 40 /
    // 13 = 3.08 gives 3 lines.
    const auto lines = multiline ? std::max (1, static_cast<int> (static_cast<float> (label.getHeight()) / font.getHeight())) : 1;
    const juce::Rectangle<int> area (3, 1, std::max (0, label.getWidth() - 6), std::max (0, label.getHeight() - 2));

    // Text that is too wide may be squeezed to 75% of its width before it is cut short with an
    // ellipsis.
    g.drawFittedText (label.getText(), area, justification, lines, 0.75f);
}

//==============================================================================
void ZunorLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                         juce::Slider& slider)
{
    // Only the single-handle horizontal style is redrawn; vertical, bar and multi-value styles go
    // to the base class with their arguments unchanged.
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto left = static_cast<float> (x);
    const auto right = static_cast<float> (x + width);
    const auto span = static_cast<float> (width);
    const auto cy = static_cast<float> (y) + static_cast<float> (height) / 2.0f;
    // sliderPos is a pixel position here, not the 0 to 1 proportion drawRotarySlider gets. The
    // clamp needs left <= right, so width must not be negative.
    const auto handle = std::clamp (sliderPos, left, right);
    const auto alpha = sliderAlpha (slider);
    const auto hover = slider.isMouseOverOrDragging();

    g.setColour (colours::background);
    g.fillRoundedRectangle (left, cy - 2.0f, span, 4.0f, 2.0f);
    g.setColour (colours::text.withMultipliedAlpha (0.035f * alpha));
    g.fillRect (left, cy + 3.0f, span, 1.0f);

    // A range with zero strictly inside it fills from zero, any other from the left end. For a
    // linear range of -24 to 6 on a 200 pixel track starting at 10, zero lies at 0.8 of the
    // length, so origin is 170.
    const auto bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    const auto origin = bipolar ? left + span * static_cast<float> (std::clamp (slider.valueToProportionOfLength (0.0), 0.0, 1.0))
                                : left;

    // The gradient runs from origin to handle, so the brighter end sits at the handle even when
    // the value is negative and the fill runs leftwards.
    const auto from = colours::accent.darker (0.32f).withMultipliedAlpha (alpha);
    const auto to = (hover ? colours::accent.brighter (0.15f) : colours::accent).withMultipliedAlpha (alpha);

    // A gradient between two equal points has no direction to run in.
    if (std::abs (handle - origin) >= 0.5f)
        g.setGradientFill (juce::ColourGradient (from, origin, cy, to, handle, cy, false));
    else
        g.setColour (from);

    // Works on either side of the origin: origin 170 and handle 130 give a bar from 130, 40 wide.
    // The 1 pixel minimum leaves a mark when the handle rests on the origin.
    g.fillRoundedRectangle (std::min (origin, handle), cy - 1.5f, std::max (std::abs (handle - origin), 1.0f), 3.0f, 1.5f);

    // Nine ticks at eighths of the length, with 0, 4 and 8 as the long ones. They divide the track
    // and not the value, so on a skewed slider they do not stand for equal steps.
    for (int i = 0; i <= 8; ++i)
    {
        const auto major = i % 4 == 0;
        const auto tx = left + static_cast<float> (i) * span / 8.0f;
        g.setColour (colours::accent.withMultipliedAlpha ((major ? 0.16f : 0.065f) * alpha));
        g.drawLine (tx, cy + 6.0f, tx, major ? cy + 9.0f : cy + 7.5f, 0.6f);
    }

    if (bipolar)
    {
        g.setColour (colours::text.withMultipliedAlpha (0.3f * alpha));
        g.drawLine (origin, cy - 5.0f, origin, cy + 5.0f, 0.7f);
    }

    // The handle is 10 by 17 and centred on the value, so at either end of the track it reaches 5
    // pixels past it, and the hover halo 9.
    const auto hx = handle - 5.0f;
    const auto hy = cy - 8.5f;

    if (hover)
    {
        g.setColour (colours::accent.withAlpha (0.1f));
        g.fillRoundedRectangle (hx - 4.0f, hy - 3.0f, 18.0f, 23.0f, 5.0f);
    }

    // The shadow is the same shape one pixel lower, drawn first so that the body leaves only its
    // lower edge showing.
    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.fillRoundedRectangle (hx, hy + 1.0f, 10.0f, 17.0f, 3.0f);
    g.setGradientFill (juce::ColourGradient (colours::text.withMultipliedAlpha (alpha), hx, hy,
                                             colours::accent.darker (0.15f).withMultipliedAlpha (alpha), hx + 10.0f, hy + 17.0f,
                                             false));
    g.fillRoundedRectangle (hx, hy, 10.0f, 17.0f, 3.0f);

    g.setColour (colours::background.withAlpha (0.4f));
    g.drawLine (handle, cy - 3.0f, handle, cy + 3.0f, 0.8f);
    g.setColour (colours::text.withMultipliedAlpha (0.24f * alpha));
    g.drawLine (handle - 2.0f, cy - 4.0f, handle - 2.0f, cy + 4.0f, 0.5f);
    g.drawLine (handle + 2.0f, cy - 4.0f, handle + 2.0f, cy + 4.0f, 0.5f);
}

void ZunorLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // Leaves a 6 pixel margin on every side, into which the long ticks reach. A 100 by 80 area
    // gives 88 by 68 and radius 34; those ticks end at 35.7, inside the 40 available. Nearly all
    // later sizes are fractions of this radius.
    const auto innerWidth = static_cast<float> (std::max (width - 12, 0));
    const auto innerHeight = static_cast<float> (std::max (height - 12, 0));
    const auto radius = std::min (innerWidth, innerHeight) / 2.0f;

    // An area whose shorter side is under 16 pixels draws nothing.
    if (radius < 2.0f)
        return;

    const auto cx = static_cast<float> (x) + 6.0f + innerWidth / 2.0f;
    const auto cy = static_cast<float> (y) + 6.0f + innerHeight / 2.0f;
    const auto alpha = sliderAlpha (slider);
    const auto range = rotaryEndAngle - rotaryStartAngle;
    // sliderPos is a proportion from 0 to 1, so 0 points at the start angle and 1 at the end
    // angle.
    const auto valueAngle = rotaryStartAngle + range * sliderPos;
    // Both are needed: a flagged slider without a texture falls back to the plain knob.
    const auto ember = emberTexture.isValid() && hasFlag (slider, "emberDial");

    // Smaller dials have no room for ticks. Of the 25, every sixth is long. A tick is lit once the
    // value has reached it: at 0.5 ticks 0 to 12 are lit, and tick 0 is lit even at the minimum.
    if (radius > 24.0f)
    {
        for (int k = 0; k <= 24; ++k)
        {
            const auto major = k % 6 == 0;
            const auto angle = rotaryStartAngle + range * static_cast<float> (k) / 24.0f;
            const auto lit = sliderPos >= static_cast<float> (k) / 24.0f;
            g.setColour ((lit ? colours::accent : colours::outline.brighter (0.4f)).withMultipliedAlpha ((major ? 0.6f : 0.25f) * alpha));
            g.drawLine (juce::Line<float> (onCircle (cx, cy, 0.96f * radius, angle),
                                           onCircle (cx, cy, (major ? 1.05f : 1.01f) * radius, angle)),
                        0.8f);
        }
    }

    g.setColour (colours::background);
    strokeArc (g, cx, cy, 0.86f * radius, rotaryStartAngle, rotaryEndAngle, juce::PathStrokeType (3.0f));

    const juce::PathStrokeType valueStroke (2.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    // The gradient is tied to the dial and not to the value, so a point on the arc keeps its
    // colour while the arc grows or shrinks over it.
    g.setGradientFill (juce::ColourGradient (colours::accent.darker (0.35f).withMultipliedAlpha (alpha), cx - radius, cy + radius,
                                             colours::text.withMultipliedAlpha (alpha), cx + radius, cy - radius, false));
    strokeArc (g, cx, cy, 0.86f * radius, rotaryStartAngle, valueAngle, valueStroke);

    // The knob's radius is 0.74 of the dial's, inside the value arc at 0.86. Shadow, rim and inset
    // face follow in that order, each covering part of the one before.
    const auto knob = juce::Rectangle<float> (1.48f * radius, 1.48f * radius).withCentre ({ cx, cy });
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillEllipse (knob.translated (0.0f, 2.0f));
    fillDiagonalGradient (g, knob, juce::Colour (0xff41484a), juce::Colour (0xff111517));
    g.setColour (juce::Colour (0xff687071).withMultipliedAlpha (0.55f * alpha));
    g.drawEllipse (knob, 0.7f);
    fillDiagonalGradient (g, knob.reduced (0.1f * radius), juce::Colour (0xff202629), juce::Colour (0xff111719));
    g.setColour (colours::accent.withAlpha (0.12f * alpha));
    g.drawEllipse (knob.reduced (0.13f * radius), 0.65f);

    // Fine rings and a highlight for large plain knobs only. An ember dial skips them because its
    // texture, at radius 0.8, covers the whole knob.
    if (! ember && radius > 28.0f)
    {
        for (int i = 0; i < 5; ++i)
        {
            g.setColour (colours::text.withAlpha ((i % 2 == 1 ? 0.018f : 0.032f) * alpha));
            g.drawEllipse (knob.reduced ((0.055f + 0.023f * static_cast<float> (i)) * radius), 0.55f);
        }

        g.setColour (colours::text.withAlpha (0.13f * alpha));
        strokeArc (g, cx, cy, 0.69f * radius, -1.08f, 0.45f, juce::PathStrokeType (0.65f));
        g.setColour (juce::Colours::black.withAlpha (0.32f));
        g.drawEllipse (knob.reduced (0.14f * radius), 0.7f);
    }

    // A wide faint stroke under a narrower stronger one reads as a glow along the value arc.
    if (slider.isMouseOverOrDragging())
    {
        g.setColour (colours::accent.withAlpha (0.12f * alpha));
        strokeArc (g, cx, cy, 0.86f * radius, rotaryStartAngle, valueAngle, juce::PathStrokeType (6.0f));
        g.setColour (colours::accent.withAlpha (0.3f * alpha));
        strokeArc (g, cx, cy, 0.86f * radius, rotaryStartAngle, valueAngle, juce::PathStrokeType (3.0f));
    }

    if (ember)
    {
        const auto square = juce::Rectangle<float> (1.6f * radius, 1.6f * radius).withCentre ({ cx, cy });
        // The saved state takes back the clip and the opacity at the end of this block. Otherwise
        // the value dot further down, at 0.86 of the radius, would be cut off by the circle at
        // 0.8.
        const juce::Graphics::ScopedSaveState saved (g);
        juce::Path circle;
        circle.addEllipse (square);
        g.reduceClipRegion (circle);
        g.setOpacity (alpha);
        g.drawImage (emberTexture, square, juce::RectanglePlacement::stretchToFit);
        zunor::drawEmberDial (g, square, slider);
    }

    // Drawn after the ember block, so that the pointer stays visible over the texture as well as
    // over the plain knob.
    g.setColour (colours::text.withMultipliedAlpha (alpha));
    g.drawLine (juce::Line<float> (onCircle (cx, cy, 0.38f * radius, valueAngle), onCircle (cx, cy, 0.65f * radius, valueAngle)),
                radius > 30.0f ? 2.1f : 1.5f);

    g.setColour (colours::accent.withMultipliedAlpha (alpha));
    g.fillEllipse (juce::Rectangle<float> (3.0f, 3.0f).withCentre (onCircle (cx, cy, 0.86f * radius, valueAngle)));

    if (slider.hasKeyboardFocus (true))
    {
        g.setColour (colours::accent.withAlpha (0.8f));
        g.drawEllipse (knob.expanded (2.0f), 1.0f);
    }
}

juce::Label* ZunorLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The base class builds the label and the slider takes ownership of what is returned, so
    // nothing here keeps the pointer.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->getProperties().set ("zunorValue", true);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::textColourId, colours::text);
    // The TextEditor ids are for the editor the label opens when clicked; it takes over colours
    // set on the label.
    label->setColour (juce::TextEditor::backgroundColourId, colours::background);
    label->setColour (juce::TextEditor::outlineColourId, colours::accent.withAlpha (0.5f));
    label->setColour (juce::TextEditor::focusedOutlineColourId, colours::accent);
    return label;
}
