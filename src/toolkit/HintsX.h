// Tagged text: short formatted texts (hints, notes, labels) written as plain windows-1251 text with
// inline tags, measured and drawn by one routine; and the hint window that shows such a text.
//
// Tags (names without regard to case; a number that does not convert is ignored):
//   <b> </b> <u> </u> <i> </i>   bold, underline, italic on and off
//   <c=v> </c>   colour: "#n" (colour n of the style's palette), an identifier (clNavy, clInfoBk, ...)
//                or a number 0x00BBGGRR (decimal, "$hex" or "0x"); </c> back to the style's colour
//   <s=v> </s>   font size in points        <n=v> </n>   font name
//   <m=v> </m>   space between lines, px     <o=v> </o>   indentation of the following lines, px
//   <t=v>        pen right by v px            <x=v>        pen at v px from the left edge
//   <img=name>   a registered image           <id=v>       number passed to the piece callback
//   <r>          size, colour, style and line spacing back to the style's
// Lines end at CR, CR LF or LF; a tab moves the pen to the next multiple of the tab width. Lengths
// are pixels at 96 dpi, scaled to the canvas's resolution.
#pragma once

#include <QColor>
#include <QPalette>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QPainter;

namespace zv {

struct t_textstyle {
    int font_size = 0;            // points; 0: the application font's size
    QColor colour;                // invalid: the application palette's text colour
    std::string font_name;        // windows-1251; empty: the application font's family
    bool bold = false, italic = false, underline = false;
    int line_spacing = 0;         // px between lines
    int indentation = 0;          // px from the left edge
    int tab_width = 32;           // px; 0 or less: tabs do not move the pen
    std::vector<QColor> palette;  // the colours of "<c=#n>"
};

// Windows colour identifiers (clNavy, clBtnFace, ...), without regard to case; system colours come
// from the application palette. Invalid QColor for an unknown identifier.
QColor colour_of_identifier(std::string_view identifier);
// A Windows colour number: 0x00BBGGRR, or 0x800000nn for system colour nn. Invalid QColor otherwise.
QColor colour_of_value(std::int64_t value);
// The same, with system colours taken from `palette`.
QColor colour_of_value(std::int64_t value, const QPalette& palette);

// Lays out `text` (windows-1251) from the top-left corner of `rect` and draws it unless `measure_only`;
// returns in `rect` the area used: as wide as the widest line, down to the last line's bottom.
// A null style means the default t_textstyle.
void draw_tagged(QPainter& canvas, QRect& rect, const std::string& text, const t_textstyle* style,
                 bool measure_only);

// draw_tagged measuring only, as on a device of `dpi` dots per inch.
QRect measure_tagged(const std::string& text, const t_textstyle* style, int dpi = 96);

// The images of "<img=name>". A null pixmap removes the name.
void register_tagged_image(std::string name, QPixmap image);

// A laid-out text piece, given to the piece callbacks while measuring and while drawing.
struct t_tagged_piece {
    QRect rect;        // the piece is drawn at the bottom of this rectangle (the line's height)
    std::string text;  // windows-1251
    int id = 0;        // the last "<id=" number
    QFont font;
    QColor colour;
};
// Process-wide piece callbacks; either may be empty.
extern std::function<void(const QRect& rect, const std::string& text)> tagged_piece_callback;
extern std::function<void(const t_tagged_piece& piece)> tagged_piece_record_callback;

// A tool-tip window that shows a tagged text on the tool-tip background, with a thin frame.
class t_hint : public QWidget {
    Q_OBJECT
public:
    explicit t_hint(QWidget* parent = nullptr);

    void set_text(std::string text);  // windows-1251 tagged text
    const std::string& text() const { return text_; }
    void set_style(t_textstyle style);
    const t_textstyle& style() const { return style_; }

    // The window's rectangle at (0, 0) for the text, at most `max_width` wide.
    QRect calc_hint_rect(int max_width) const;
    // Shows the window in `rect` (screen coordinates), moved onto the screen where it would leave it.
    void activate_hint(QRect rect);
    // Whether an application event ends a shown hint: key presses and mouse button presses
    // (client area or frame, any window) do; releases and moves do not.
    virtual bool ends_hint(const QEvent& event) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    t_textstyle painted_style() const;

    std::string text_;
    t_textstyle style_;
};

// Hovering `widget` shows `text` (windows-1251 tagged text) in a t_hint below the pointer, instead
// of the widget's tool tip; leaving it, or a press on it, hides it. An empty text removes the hint.
void set_tagged_hint(QWidget* widget, std::string text);

}  // namespace zv
