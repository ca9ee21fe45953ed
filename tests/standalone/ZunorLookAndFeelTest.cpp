/*
 * Tests how a look-and-feel class and a dial painter draw, by painting into an image in memory and
 * measuring it. A renderer that notes filled paths sits between the Graphics object and the image,
 * so a test can count strokes of one colour as well as sample pixels. The helpers place a control
 * at fixed coordinates and return a picture that outlives the renderer, and the expected columns,
 * alphas and counts follow from that layout. The last test writes a sheet of variants to a PNG
 * file and checks that the writing succeeds.
 */
#include "standalone/EmberDial.h"
#include "standalone/ZunorLookAndFeel.h"
#include "standalone/ZunorPalette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
// Draws as the software renderer does, and notes the colour and bounds of
// every filled path: lines, arcs and ellipses all end up as one.
class RecordingRenderer : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    struct Fill
    {
        juce::Colour colour;
        juce::Rectangle<float> bounds;
    };

    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    void setFill (const juce::FillType& fill) override
    {
        // A gradient or image has no single colour and is noted as transparent black. Its RGB part
        // is 0, so countOf() for black would include such fills.
        current = fill.isColour() ? fill.colour : juce::Colours::transparentBlack;
        juce::LowLevelGraphicsSoftwareRenderer::setFill (fill);
    }

    void fillPath (const juce::Path& path, const juce::AffineTransform& transform) override
    {
        // Noted in drawing order, which the pointer test relies on. The bounds follow the
        // transform passed in, not an origin set on the context.
        fills.push_back ({ current, path.getBoundsTransformed (transform) });
        juce::LowLevelGraphicsSoftwareRenderer::fillPath (path, transform);
    }

    // Fills in this colour, whatever their alpha.
    int countOf (juce::uint32 rgb) const
    {
        // The mask drops the alpha byte, so 0xffd79b42 and 0x40d79b42 count as the same colour and
        // a faded stroke is still found.
        return static_cast<int> (std::count_if (fills.begin(), fills.end(), [rgb] (const Fill& f)
                                                { return (f.colour.getARGB() & 0xffffffu) == (rgb & 0xffffffu); }));
    }

    juce::Colour current;
    std::vector<Fill> fills;
};

struct Picture
{
    juce::Image image;
    std::vector<RecordingRenderer::Fill> fills;

    int countOf (juce::uint32 rgb) const
    {
        return static_cast<int> (std::count_if (fills.begin(), fills.end(), [rgb] (const auto& f)
                                                { return (f.colour.getARGB() & 0xffffffu) == (rgb & 0xffffffu); }));
    }

    // An empty `where` takes in the whole image. Images from draw() start transparent, so an alpha
    // above 0 means something was painted there.
    int paintedPixels (std::function<bool (int x, int y)> where = {}) const
    {
        int count = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if ((! where || where (x, y)) && image.getPixelAt (x, y).getAlpha() > 0)
                    ++count;

        return count;
    }

    juce::uint8 highestAlpha() const
    {
        juce::uint8 highest = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                highest = std::max (highest, image.getPixelAt (x, y).getAlpha());

        return highest;
    }
};

Picture draw (int width, int height, std::function<void (juce::Graphics&)> paint)
{
    // A side of 0 becomes 1, so the image is valid even for a 0 x 0 control, while `paint` still
    // uses the real size. Image is a handle to shared pixels, which is how the renderer's work
    // shows up in `picture`.
    Picture picture { juce::Image (juce::Image::ARGB, std::max (width, 1), std::max (height, 1), true), {} };
    RecordingRenderer renderer (picture.image);

    {
        juce::Graphics g (renderer);
        paint (g);
    }

    // Copied because the renderer is gone once this function returns.
    picture.fills = renderer.fills;
    return picture;
}

// A rotary slider of radius `radius` pointing straight up (its value angle is 0).
Picture drawRotary (ZunorLookAndFeel& look, float radius, bool enabled = true)
{
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setEnabled (enabled);
    // Leaves six pixels around the dial: R = 24 gives a square of 60 with its centre at 30. The
    // tests take the centre as R + 6, so the two must change together.
    const auto size = static_cast<int> (std::round (2.0f * radius)) + 12;
    return draw (size, size, [&] (juce::Graphics& g)
                 { look.drawRotarySlider (g, 0, 0, size, size, 0.5f, -2.4f, 2.4f, slider); });
}

Picture drawLinear (ZunorLookAndFeel& look, double minimum, double maximum, double value)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange (minimum, maximum);
    slider.setValue (value, juce::dontSendNotification);
    // The track runs from 10 to 210, so a proportion p lies at column 10 + 200p.
    const auto proportion = static_cast<float> (slider.valueToProportionOfLength (value));
    return draw (220, 40, [&] (juce::Graphics& g)
                 { look.drawLinearSlider (g, 10, 0, 200, 40, 10.0f + 200.0f * proportion, 0, 0, juce::Slider::LinearHorizontal, slider); });
}

bool isAccentLike (juce::Colour colour)
{
    // Asks for a warm, clearly visible pixel. A neutral grey fails because its red and blue are
    // equal.
    return colour.getAlpha() > 100 && colour.getRed() > colour.getBlue() + 30 && colour.getRed() > 70;
}

// The columns where the value bar shows in accent colours on the track's line.
std::pair<int, int> valueBarColumns (const Picture& picture)
{
    // Row 20 is the middle of the 40 pixel high slider. Both columns are inclusive, a gap between
    // them goes unnoticed, and { -1, -1 } means no accent pixel was found.
    int first = -1, last = -1;

    for (int x = 0; x < picture.image.getWidth(); ++x)
    {
        if (isAccentLike (picture.image.getPixelAt (x, 20)))
        {
            if (first < 0)
                first = x;

            last = x;
        }
    }

    return { first, last };
}
} // namespace

TEST (ZunorLookAndFeel, RotarySliderDetailGrowsWithItsRadius)
{
    ZunorLookAndFeel look;

    // Under 16 pixels there is no dial at all.
    for (const auto& size : { std::pair { 15, 40 }, std::pair { 40, 15 }, std::pair { 0, 0 } })
    {
        const auto width = size.first, height = size.second;
        juce::Slider slider;
        const auto picture = draw (width, height, [&] (juce::Graphics& g)
                                   { look.drawRotarySlider (g, 0, 0, width, height, 0.5f, -2.4f, 2.4f, slider); });
        EXPECT_EQ (picture.paintedPixels(), 0) << width << " x " << height;
    }

    // The scale sits beyond the track: nothing is painted there up to R = 24.
    const auto outsideTrack = [] (float radius)
    {
        // Adding 0.5 measures from a pixel's centre instead of its corner. The bound is 0.86 R
        // plus 2.5 pixels of slack: 23.14 for R = 24 and 24 for R = 25.
        const auto centre = radius + 6.0f;
        return [=] (int x, int y) { return std::hypot (x + 0.5f - centre, y + 0.5f - centre) > 0.86f * radius + 2.5f; };
    };

    EXPECT_EQ (drawRotary (look, 24.0f).paintedPixels (outsideTrack (24.0f)), 0);
    EXPECT_GT (drawRotary (look, 25.0f).paintedPixels (outsideTrack (25.0f)), 20);

    // Five faint rings and a highlight arc only above R = 28.
    const auto faintTextRings = [] (const Picture& p)
    {
        // An alpha below 40 of 255 leaves out the pointer, which has the text colour but is
        // opaque.
        return std::count_if (p.fills.begin(), p.fills.end(), [] (const auto& f)
                              { return (f.colour.getARGB() & 0xffffffu) == (zunor::colours::text.getARGB() & 0xffffffu)
                                       && f.colour.getAlpha() < 40; });
    };

    EXPECT_EQ (faintTextRings (drawRotary (look, 28.0f)), 0);
    EXPECT_EQ (faintTextRings (drawRotary (look, 29.0f)), 6);

    // The pointer, straight up, crosses the row at 0.5 R: its width is its thickness.
    const auto pointerWidth = [&] (float radius)
    {
        const auto picture = drawRotary (look, radius);
        const auto row = static_cast<int> (std::round (radius + 6.0f - 0.5f * radius));
        const auto centre = static_cast<int> (radius + 6.0f);
        // Sampled six columns left of the centre, outside the nine columns summed below, so the
        // pointer does not brighten the reference.
        const auto face = picture.image.getPixelAt (centre - 6, row).getBrightness();
        float width = 0.0f;

        // Adds up partial coverage: a pixel as bright as the face adds 0 and one in the full text
        // colour adds 1. A pointer 1.5 wide centred on x = 36 covers 0.75 of columns 35 and 36,
        // which sums to 1.5. Without max() a darker pixel would take width away.
        for (int x = centre - 4; x <= centre + 4; ++x)
            width += std::max (0.0f, picture.image.getPixelAt (x, row).getBrightness() - face)
                     / (zunor::colours::text.getBrightness() - face);

        return width;
    };

    EXPECT_NEAR (pointerWidth (30.0f), 1.5f, 0.35f);
    EXPECT_NEAR (pointerWidth (31.0f), 2.1f, 0.35f);
}

TEST (ZunorLookAndFeel, DisabledControlsFadeByTheirKindsAlpha)
{
    ZunorLookAndFeel look;

    // The pointer is drawn opaque: disabled, it keeps 35 % of that.
    const auto pointerAlpha = [&] (bool enabled)
    {
        const auto picture = drawRotary (look, 30.0f, enabled);
        // Counted from the end because the number of earlier fills changes with the radius. A fill
        // added after the pointer would shift this index.
        const auto colour = picture.fills[picture.fills.size() - 2].colour; // pointer, then value dot
        return colour.getFloatAlpha();
    };

    EXPECT_FLOAT_EQ (pointerAlpha (true), 1.0f);
    // Alpha has eight bits, so 0.35 becomes 89 / 255 = 0.349 and an exact comparison would fail.
    EXPECT_NEAR (pointerAlpha (false), 0.35f, 0.01f);

    const auto buttonFillAlpha = [&] (bool enabled)
    {
        juce::TextButton button ("Retry");
        button.setSize (80, 24);
        button.setEnabled (enabled);
        // The button's text is not drawn here, so the middle pixel shows the fill alone.
        const auto picture = draw (80, 24, [&] (juce::Graphics& g)
                                   { look.drawButtonBackground (g, button, zunor::colours::panel, false, false); });
        return picture.image.getPixelAt (40, 12).getFloatAlpha();
    };

    EXPECT_FLOAT_EQ (buttonFillAlpha (true), 1.0f);
    EXPECT_NEAR (buttonFillAlpha (false), 0.4f, 0.01f);

    const auto labelTextAlpha = [&] (bool enabled)
    {
        juce::Label label ("value", "88888888");
        label.getProperties().set ("zunorValue", true);
        label.setSize (80, 22);
        label.setEnabled (enabled);
        const auto picture = draw (80, 22, [&] (juce::Graphics& g) { look.drawLabel (g, label); });
        // Glyph edges are blended, so the highest alpha stands for a pixel that the text covers
        // fully.
        return picture.highestAlpha() / 255.0f;
    };

    // The text lies on the box's fill of alpha 0.42.
    const auto onBox = [] (float textAlpha) { return 1.0f - (1.0f - 0.42f) * (1.0f - textAlpha); };
    // Opaque text gives 1. At 0.4 the result is 1 - 0.58 x 0.6 = 0.652, so the box is expected to
    // keep its 0.42 while the text fades.
    EXPECT_NEAR (labelTextAlpha (true), onBox (1.0f), 0.02f);
    EXPECT_NEAR (labelTextAlpha (false), onBox (0.4f), 0.03f);
}

TEST (ZunorLookAndFeel, ALinearBarRunsFromZeroWhenTheRangeIsBipolarAndFromTheLeftOtherwise)
{
    ZunorLookAndFeel look;
    const auto zeroColumn = 110; // the middle of a track from 10 to 210

    // 0.5 lies three quarters along the range, at 10 + 150 = 160. For -0.5 the column is 60, so
    // there the bar runs left and zero is its right end.
    const auto up = valueBarColumns (drawLinear (look, -1.0, 1.0, 0.5));
    EXPECT_NEAR (up.first, zeroColumn, 2);
    EXPECT_NEAR (up.second, 160, 7);

    const auto down = valueBarColumns (drawLinear (look, -1.0, 1.0, -0.5));
    EXPECT_NEAR (down.first, 60, 7);
    EXPECT_NEAR (down.second, zeroColumn, 7);

    // 0.75 of this range also ends at 160, so the start of the bar is what tells the two kinds
    // apart.
    const auto unipolar = valueBarColumns (drawLinear (look, 0.0, 1.0, 0.75));
    EXPECT_NEAR (unipolar.first, 10, 2);
    EXPECT_NEAR (unipolar.second, 160, 7);

    // The zero mark belongs to bipolar ranges only.
    const auto zeroMarks = [] (const Picture& p) { return p.countOf (zunor::colours::text.getARGB()); };
    // Other strokes may share the text colour. Comparing two pictures cancels them, and the mark
    // is what remains.
    EXPECT_EQ (zeroMarks (drawLinear (look, -1.0, 1.0, 0.5)), zeroMarks (drawLinear (look, 0.0, 1.0, 0.5)) + 1);
}

TEST (ZunorLookAndFeel, OnlyValueLabelsGetTheValueBox)
{
    ZunorLookAndFeel look;

    const auto corner = [&] (bool valueBox)
    {
        // With no text, the value box is the one thing that could paint.
        juce::Label label ("plain", "");
        label.setSize (60, 22);

        if (valueBox)
            label.getProperties().set ("zunorValue", true);

        const auto picture = draw (60, 22, [&] (juce::Graphics& g) { look.drawLabel (g, label); });
        return picture.paintedPixels();
    };

    EXPECT_EQ (corner (false), 0);
    // More than 660 of 1,320 pixels rules out a mere outline, which would take about 160.
    EXPECT_GT (corner (true), 60 * 22 / 2);

    juce::Slider slider;
    // The caller owns the returned label, so the unique_ptr deletes it.
    std::unique_ptr<juce::Label> box (look.createSliderTextBox (slider));
    // This is the property that made drawLabel() paint the box above, so a slider's own text box
    // gets it too.
    EXPECT_TRUE (static_cast<bool> (box->getProperties()["zunorValue"]));
    EXPECT_EQ (look.getTextButtonFont (*std::make_unique<juce::TextButton>(), 40).getHeight(), 12.0f);
}

TEST (EmberDial, TheLevelDecidesWhatBurnsAndEqualPropertiesDrawEqualPixels)
{
    // A new slider for each call leaves the three properties as the only state that differs
    // between dials. A `width` of 0 makes the area empty.
    const auto drawDial = [] (float level, float phase = 0.3f, float surge = 0.0f, float width = 120.0f)
    {
        juce::Slider dial;
        dial.getProperties().set ("emberVisualLevel", level);
        dial.getProperties().set ("emberVisualPhase", phase);
        dial.getProperties().set ("emberVisualSurge", surge);
        return draw (130, 130, [&] (juce::Graphics& g) { zunor::drawEmberDial (g, { 5.0f, 5.0f, width, 120.0f }, dial); });
    };

    // Sparks come in two core colours, so their number is the sum of both counts.
    constexpr juce::uint32 sparkCores[] { 0xffffc96d, 0xffffefcc };
    const auto sparks = [&] (const Picture& p) { return p.countOf (sparkCores[0]) + p.countOf (sparkCores[1]); };

    // At rest: the well and the first rim arc, nothing else.
    const auto resting = drawDial (0.0f);
    EXPECT_EQ (resting.fills.size(), 2u);
    EXPECT_EQ (resting.countOf (0xffffe4b3), 1);
    // Rounding up alone would light one spark here, since 38 x 0.0005 = 0.019, so a level this
    // small has to count as rest.
    EXPECT_EQ (drawDial (0.0005f).fills.size(), 2u);

    // The full number is 38, and a level of 2 is held at that. 38 x 0.51 = 19.38 lights 20, so the
    // number is rounded up and not to the nearest.
    EXPECT_EQ (sparks (drawDial (1.0f)), 38);
    EXPECT_EQ (sparks (drawDial (2.0f)), 38);
    EXPECT_EQ (sparks (drawDial (0.5f)), 19);
    EXPECT_EQ (sparks (drawDial (0.51f)), 20);

    // Three strands of twenty segments, the middle one with its highlight.
    const auto burning = drawDial (1.0f);
    EXPECT_EQ (burning.countOf (0xffd79b42), 60);
    EXPECT_EQ (burning.countOf (0xffffedc5), 20);

    const auto a = drawDial (0.7f, 1.25f, 0.4f);
    const auto b = drawDial (0.7f, 1.25f, 0.4f);

    // Exact pixels are compared, so a clock or a random number in the painter would show here.
    // Both loops stop at the first difference.
    bool same = true;
    for (int y = 0; y < 130 && same; ++y)
        for (int x = 0; x < 130 && same; ++x)
            same = a.image.getPixelAt (x, y) == b.image.getPixelAt (x, y);

    EXPECT_TRUE (same);
    EXPECT_EQ (drawDial (0.7f, 0.0f, 0.4f).paintedPixels(), drawDial (0.7f, 0.0f, 0.4f).paintedPixels());

    // No area, no drawing.
    const auto nothing = drawDial (1.0f, 0.3f, 0.0f, 0.0f);
    // The empty area must be caught before the first fill, because even a path without size would
    // be noted.
    EXPECT_TRUE (nothing.fills.empty());
    EXPECT_EQ (nothing.paintedPixels(), 0);
}

TEST (ZunorLookAndFeel, AContactSheetOfTheVariantsIsKept)
{
    ZunorLookAndFeel look;
    juce::Image sheet (juce::Image::ARGB, 720, 260, true);

    {
        // This Graphics object ends with the block, before the image is encoded.
        juce::Graphics g (sheet);
        g.fillAll (zunor::colours::background);
        // A dial takes 2R + 12 pixels and the step is 2R + 24, which leaves 12 between neighbours.
        // The widest starts at 208 and ends at 300, short of the sliders at 420.
        int x = 10;

        for (const auto radius : { 10.0f, 24.0f, 29.0f, 40.0f })
        {
            for (const auto enabled : { true, false })
            {
                juce::Slider slider;
                slider.setEnabled (enabled);
                const auto size = static_cast<int> (2.0f * radius) + 12;
                // setOrigin() adds to the origin in force, so without the saved state each dial
                // would be shifted by those before it.
                const juce::Graphics::ScopedSaveState saved (g);
                g.setOrigin (x, enabled ? 10 : 110);
                look.drawRotarySlider (g, 0, 0, size, size, 0.6f, -2.4f, 2.4f, slider);
            }

            x += static_cast<int> (2.0f * radius) + 24;
        }

        for (const auto [row, minimum] : { std::pair { 0, -1.0 }, std::pair { 1, 0.0 } })
        {
            juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
            slider.setRange (minimum, 1.0);
            slider.setValue (0.5, juce::dontSendNotification);
            // The same value lies at 420 + 150 = 570 on the bipolar row and at 420 + 100 = 520 on
            // the other.
            const auto position = 420.0f + 200.0f * static_cast<float> (slider.valueToProportionOfLength (0.5));
            look.drawLinearSlider (g, 420, 10 + row * 40, 200, 40, position, 0, 0, juce::Slider::LinearHorizontal, slider);
        }

        // The dials are 90 wide and 96 apart, so the last one ends at 702, inside the 720 pixel
        // sheet.
        int dialX = 420;
        for (const auto level : { 0.0f, 0.51f, 1.0f })
        {
            juce::Slider dial;
            dial.getProperties().set ("emberVisualLevel", level);
            dial.getProperties().set ("emberVisualPhase", 0.3f);
            zunor::drawEmberDial (g, { static_cast<float> (dialX), 110.0f, 90.0f, 90.0f }, dial);
            dialX += 96;
        }
    }

    // The build must define the macro as a string, and File expects an absolute path.
    const auto file = juce::File (ZUNORIUM_SCREENSHOT_FOLDER).getChildFile ("look-and-feel.png");
    file.getParentDirectory().createDirectory();
    // FileOutputStream opens an existing file at its end, so without this the new picture would be
    // written after the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (sheet, out));
}
