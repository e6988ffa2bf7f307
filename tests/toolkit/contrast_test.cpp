// Readable text colours: the contrast ratio by relative luminance, and pale colours moved in
// lightness, their hue kept, until they reach 4.5:1 against the row they are drawn on.
#include <gtest/gtest.h>

#include <QColor>
#include <cmath>

#include "toolkit/contrast.h"

using namespace zv;

namespace {

// The hue in degrees; a grey has none (-1).
double hue_of(const QColor& c) { return c.toHsl().hslHueF() * 360.0; }

}  // namespace

TEST(Contrast, RatioOfKnownPairs) {
    EXPECT_NEAR(contrast_ratio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrast_ratio(Qt::white, Qt::black), 21.0, 1e-9);  // the order does not matter
    EXPECT_NEAR(contrast_ratio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(contrast_ratio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    EXPECT_NEAR(relative_luminance(QColor(0xFF, 0, 0)), 0.2126, 1e-4);
}

TEST(Contrast, PaleColoursReachTheRatioInTheirHue) {
    const struct {
        const char* name;
        QColor colour, background;
    } cases[] = {
        {"not received on white", QColor(0xBB, 0xD8, 0xB1), Qt::white},
        {"spam on white", QColor(0xD0, 0xD0, 0xA6), Qt::white},
        {"pure green on white", QColor(0x00, 0xFF, 0x00), Qt::white},
        {"teal on white", QColor(0x80, 0x80, 0x00), Qt::white},
        {"spam on a light grey row", QColor(0xD0, 0xD0, 0xA6), QColor(0xF0, 0xF0, 0xF0)},
        {"dark blue on a dark row", QColor(0x20, 0x20, 0x60), QColor(0x30, 0x30, 0x30)},
        {"grey on white", QColor(0xC0, 0xC0, 0xC0), Qt::white},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(contrast_ratio(c.colour, c.background), 4.5);  // unreadable as it is
        const QColor readable = readable_on(c.colour, c.background);
        EXPECT_GE(contrast_ratio(readable, c.background), 4.5);
        // Hardly more than needed: the ratio is reached close to the colour's own lightness.
        EXPECT_LT(contrast_ratio(readable, c.background), 5.0);
        if (c.colour.toHsl().hslSaturationF() > 0) {
            EXPECT_NEAR(hue_of(readable), hue_of(c.colour), 3.0);
        } else {
            EXPECT_EQ(readable.red(), readable.green());
            EXPECT_EQ(readable.green(), readable.blue());
        }
    }
}

TEST(Contrast, ReadableColoursStayAsTheyAre) {
    for (const QColor& c : {QColor(0x80, 0x00, 0x00), QColor(0x00, 0x00, 0x80), QColor(Qt::black)})
        EXPECT_EQ(readable_on(c, Qt::white), c);
}
