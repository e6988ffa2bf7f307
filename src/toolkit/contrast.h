// Text colours that stay readable: the contrast ratio of two colours by their relative luminance
// (as WCAG 2 defines both), and a colour moved in lightness, its hue kept, until it reaches a ratio.
#pragma once

#include <QColor>

namespace zv {

// The relative luminance of an sRGB colour: 0 for black, 1 for white.
double relative_luminance(const QColor& colour);
// (L1 + 0.05) / (L2 + 0.05) with L1 the lighter one: 1 for equal colours, 21 for black on white.
double contrast_ratio(const QColor& a, const QColor& b);
// The colour itself when it reaches `ratio` against the background; else the colour of the same
// hue and saturation nearest to it in lightness that does (darker on a light background, lighter
// on a dark one).
QColor readable_on(const QColor& colour, const QColor& background, double ratio = 4.5);

}  // namespace zv
