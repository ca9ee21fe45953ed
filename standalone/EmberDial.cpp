/*
 * Paints a flame in a round well from three numeric properties of a component: level, phase and
 * surge. The well comes first, and at a level near zero nothing follows; otherwise glow, strands,
 * sparks and a last arc are laid over one another. Strands and sparks take their positions from
 * one Well, whose flameHeight must be set before a height is asked for. No state is kept between
 * calls, so movement comes from a changing phase.
 */
#include "standalone/EmberDial.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float pi = juce::MathConstants<float>::pi;
constexpr int strandSegments = 20;
constexpr int mostSparks = 38;

// Using floor keeps the result from going negative: -0.25 gives 0.75, so a negative phase still
// works.
float fractionalPart (float value)
{
    return value - std::floor (value);
}

// A property that was never set reads as 0, which for the level means an empty well.
float propertyOf (juce::Component& component, const char* name)
{
    return static_cast<float> (static_cast<double> (component.getProperties().getWithDefault (name, 0.0)));
}

// The well's frame, where the flame's heights and sideways drift are measured.
struct Well
{
    float x, y, width, height, centreX, centreY, bottom, flameHeight;

    // Here t runs from 0 at the base to 1 at the tip, and y grows downwards. At full level
    // flameHeight is 0.96, so the tip lies 0.985 of the height above the bottom, still inside the
    // well.
    float heightAt (float t) const { return bottom - (t * flameHeight + 0.025f) * height; }

    // The sway widens from 0.055 of the width at the base to 0.155 at the tip, while the sideways
    // offset shrinks from 0.28 to 0.09, so strands draw together as they rise.
    float driftAt (float t, float phase, float side) const
    {
        return centreX + width * (std::sin (7.2f * t + phase) * (0.1f * t + 0.055f) + (0.28f - 0.19f * t) * side);
    }
};

void strokeArc (juce::Graphics& g, const Well& well, float from, float to, float thickness, juce::Colour colour)
{
    juce::Path arc;
    arc.addCentredArc (well.centreX, well.centreY, 0.47f * well.width, 0.47f * well.height, 0.0f, from, to, true);
    g.setColour (colour);
    g.strokePath (arc, juce::PathStrokeType (thickness));
}
} // namespace

void drawEmberDial (juce::Graphics& g, juce::Rectangle<float> area, juce::Component& component)
{
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    const auto level = std::clamp (propertyOf (component, "emberVisualLevel"), 0.0f, 1.0f);
    // Not clamped, because every use below repeats with a period of 1: wrapping from 1 to 0 causes
    // no jump.
    const auto phase = propertyOf (component, "emberVisualPhase");
    const auto surge = std::clamp (propertyOf (component, "emberVisualSurge"), 0.0f, 1.0f);
    const auto alpha = component.isEnabled() ? 1.0f : 0.35f;

    const auto wellArea = area.reduced (0.18f * area.getWidth(), 0.18f * area.getHeight());
    Well well { wellArea.getX(), wellArea.getY(), wellArea.getWidth(), wellArea.getHeight(),
                wellArea.getCentreX(), wellArea.getCentreY(), wellArea.getBottom(), 0.0f };

    // Must come before the clip is reduced, so that every return below gives the caller its own
    // clip back.
    const juce::Graphics::ScopedSaveState saved (g);

    juce::Path clip;
    clip.addEllipse (wellArea);
    g.reduceClipRegion (clip);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1c1710), well.centreX, well.centreY,
                                             juce::Colour (0xff050709), wellArea.getRight(), wellArea.getY(), true));
    g.fillEllipse (wellArea);

    strokeArc (g, well, -1.15f, 0.08f, 0.65f, juce::Colour (0xffffe4b3).withMultipliedAlpha (0.1f * alpha));

    // The glow's opacity and the flame's height have fixed parts, 0.08 and 0.13, so without this
    // return a level of 0 would still show a flame.
    if (level <= 0.0005f)
        return;

    // The square root lifts low levels: 0.25 gives a strength of 0.5 and a flame height of 0.545.
    const auto strength = std::sqrt (level);
    well.flameHeight = 0.83f * strength + 0.13f;
    const auto scale = std::clamp (well.width / 118.0f, 0.65f, 2.0f);

    // Glow, low in the well.
    const auto glow = juce::Rectangle<float> (0.92f * well.width, (0.55f * level + 0.2f) * well.height)
                          .withCentre ({ well.centreX, well.bottom - 0.15f * well.height });
    juce::ColourGradient glowFill (juce::Colour (0xffe7a84b).withMultipliedAlpha ((0.24f * level + 0.08f) * alpha),
                                   glow.getCentreX(), glow.getCentreY(),
                                   juce::Colours::transparentBlack, glow.getRight(), glow.getY(), true);
    glowFill.addColour (0.38, juce::Colour (0xffba7425).withMultipliedAlpha (0.13f * level * alpha));
    g.setGradientFill (glowFill);
    g.fillEllipse (glow);

    // Three strands, each a halo, a core and (the middle one) a highlight.
    const auto phaseAngle = twoPi * phase;
    const auto haloWidth = (2.0f * surge + 3.5f) * scale;
    const auto coreWidth = 0.75f * scale;

    for (int strand = 0; strand < 3; ++strand)
    {
        const auto offset = 1.71f * static_cast<float> (strand);
        const auto side = 0.48f * static_cast<float> (strand - 1);

        for (int k = 0; k < strandSegments; ++k)
        {
            // Strands are drawn in pieces because the intensity changes along them; each piece
            // starts where the previous one ended.
            const auto t0 = static_cast<float> (k) / strandSegments;
            const auto t1 = static_cast<float> (k + 1) / strandSegments;
            const juce::Line<float> segment (well.driftAt (t0, offset + phaseAngle, side), well.heightAt (t0),
                                             well.driftAt (t1, offset + phaseAngle, side), well.heightAt (t1));
            // The sine is taken at the middle of the piece, between 0.025 and 0.975, so it fades
            // towards both ends and pow gets no negative base.
            const auto intensity = std::pow (std::sin ((t0 + t1) * pi / 2.0f), 0.65f) * strength * alpha
                                   * (0.72f + 0.12f * std::sin (4.0f * t0 + phaseAngle + offset));

            g.setColour (juce::Colour (0xffd79b42).withMultipliedAlpha (0.2f * intensity));
            g.drawLine (segment, haloWidth);
            g.setColour (juce::Colour (0xffffcf7c).withMultipliedAlpha (0.85f * intensity));
            g.drawLine (segment, coreWidth);

            if (strand == 1)
            {
                g.setColour (juce::Colour (0xffffedc5).withMultipliedAlpha (0.5f * intensity));
                g.drawLine (segment, 0.3f * scale);
            }
        }
    }

    // Sparks spread by the golden-ratio and plastic-number sequences: no
    // random source, so a frame depends on the properties alone.
    const auto sparks = mostSparks * level;

    for (int j = 0; j < mostSparks && sparks - static_cast<float> (j) > 0.0f; ++j)
    {
        // The last spark fades in instead of popping up: level 0.51 gives 19.38 sparks, so the
        // twentieth is drawn at 0.38 of its brightness.
        const auto share = std::min (1.0f, sparks - static_cast<float> (j));
        const auto u = fractionalPart (0.618034f * static_cast<float> (j) + 0.137f);
        // The whole multipliers 1, 2 and 3 give three speeds and still bring each spark back to
        // its place when the phase wraps.
        const auto v = fractionalPart (static_cast<float> (j % 3 + 1) * phase + u);
        const auto side = 2.0f * (fractionalPart (0.754878f * static_cast<float> (j) + 0.29f) - 0.5f);
        const auto tail = std::max (0.0f, v - (0.028f * level + 0.012f + 0.035f * surge));
        const auto sparkPhase = twoPi * u + phaseAngle;
        const juce::Line<float> trail (well.driftAt (tail, sparkPhase, side), well.heightAt (tail),
                                       well.driftAt (v, sparkPhase, side), well.heightAt (v));
        // Brightness falls to nothing at both ends, which hides the jump from tip to base. The max
        // stops a sine rounded just below zero from making pow return NaN.
        const auto brightness = std::pow (std::max (0.0f, std::sin (pi * v)), 1.4f) * share * alpha * (0.65f * level + 0.3f);

        g.setColour (juce::Colour (0xffdc9c42).withMultipliedAlpha (0.17f * brightness));
        g.drawLine (trail, 2.5f * scale);
        g.setColour (juce::Colour (j % 4 == 0 ? 0xffffefcc : 0xffffc96d).withMultipliedAlpha (brightness));
        g.drawLine (trail, (0.4f * u + 0.45f) * scale);
    }

    strokeArc (g, well, -1.08f, -0.32f, 0.65f * scale, juce::Colour (0xffffd38b).withMultipliedAlpha (0.16f * level * alpha));
}
} // namespace zunor
