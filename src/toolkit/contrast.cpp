#include "toolkit/contrast.h"

#include <algorithm>
#include <cmath>

namespace zv {

namespace {

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

}  // namespace

double relative_luminance(const QColor& colour) {
    const QColor c = colour.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_on(const QColor& colour, const QColor& background, double ratio) {
    if (contrast_ratio(colour, background) >= ratio) return colour;
    const QColor hsl = colour.toHsl();
    // A grey has no hue (-1): any hue serves at saturation 0.
    const float hue = std::max(hsl.hslHueF(), 0.0f), saturation = hsl.hslSaturationF();
    const bool darker = relative_luminance(background) >= 0.5;
    // Black or white at the end of the way always reaches the ratio a readable text needs
    // against a light or a dark background; the search finds the lightness nearest the colour's
    // own that still reaches it, on the 8-bit colours that will be drawn.
    float from = hsl.lightnessF(), to = darker ? 0.0f : 1.0f;
    QColor found = QColor::fromHslF(hue, saturation, to).toRgb();
    for (int step = 0; step < 24; ++step) {
        const float middle = (from + to) / 2;
        const QColor candidate = QColor::fromHslF(hue, saturation, middle).toRgb();
        if (contrast_ratio(candidate, background) >= ratio) {
            found = candidate;
            to = middle;
        } else {
            from = middle;
        }
    }
    return found;
}

}  // namespace zv
