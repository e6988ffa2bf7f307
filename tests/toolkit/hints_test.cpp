// Tagged text: measuring, the tags' effects on pieces and pixels, colours, images and the hint window.
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include "platform/errors.h"
#include "toolkit/HintsX.h"

using namespace zv;

namespace {

// The family that font_of uses by default, the same as test_style's font_name, so widths measured
// here match the pieces draw_tagged records.
const QString sans = "DejaVu Sans";
// A colour that no identifier, palette entry or number in the colour rows produces, so a row can
// tell whether a tag left the style's colour unchanged.
const QColor style_colour(0, 100, 0);

// With this palette "#0" gives red and "#2" gives 0x123456, while "#9" is past its three entries.
// At 96 dpi a tab_width of 50 puts tab stops at x = 50, 100 and so on.
t_textstyle test_style() {
    t_textstyle style;
    style.font_name = "DejaVu Sans";
    style.font_size = 10;
    style.colour = style_colour;
    style.tab_width = 50;
    style.palette = {Qt::red, Qt::green, QColor(0x12, 0x34, 0x56)};
    return style;
}

// With the defaults this is the plain font of test_style, so advance(text, device) is the width of
// an untagged piece.
QFont font_of(int size = 10, bool bold = false, const QString& family = sans) {
    QFont font(family);
    font.setPointSize(size);
    font.setBold(bold);
    return font;
}

// Dots per inch become dots per metre: 96 / 0.0254 ≈ 3779.5, rounded to 3780. Font metrics on this
// image then follow that dpi. The white fill makes any other colour count as ink.
QImage canvas_image(int dpi = 96, QSize size = {400, 200}) {
    QImage image(size, QImage::Format_RGB32);
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    image.fill(Qt::white);
    return image;
}

// The width is taken on the same device that draw_tagged draws on, so both use the same dpi.
int advance(const QString& text, QPaintDevice* device, const QFont& font = font_of()) {
    return QFontMetrics(font, device).horizontalAdvance(text);
}
int line_height(QPaintDevice* device, const QFont& font = font_of()) { return QFontMetrics(font, device).height(); }

// Measures `text` on `device` and collects the pieces that the record callback receives.
struct t_measured {
    QRect used;
    std::vector<t_tagged_piece> pieces;
};
// The record callback is global and captures `result` by reference. It is cleared before returning
// so that no later draw writes into this function's dead local. `used` starts as an empty
// rectangle at `origin`, and the final `true` makes draw_tagged only measure, growing that
// rectangle.
t_measured measure_on(QImage& device, const std::string& text, const t_textstyle& style, QPoint origin = {}) {
    t_measured result;
    tagged_piece_record_callback = [&](const t_tagged_piece& piece) { result.pieces.push_back(piece); };
    QPainter canvas(&device);
    result.used = QRect(origin, QSize(0, 0));
    draw_tagged(canvas, result.used, text, &style, true);
    tagged_piece_record_callback = nullptr;
    return result;
}
// Each call measures on a fresh white 96-dpi canvas.
t_measured measure(const std::string& text, const t_textstyle& style = test_style()) {
    QImage device = canvas_image();
    return measure_on(device, text, style);
}

// Counts only exact colour matches; pixels that blend the colour with the background are not
// counted.
int pixels_of(const QImage& image, QColor colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == colour;
    return count;
}

// The test rows hold UTF-8 bytes. They go through win before draw_tagged receives them.
std::string from_utf8(const QByteArray& text) { return win(text.toStdString()); }

}  // namespace

// Each private slot runs as one test. A slot named X_data supplies the rows that slot X fetches
// with QFETCH.
class hints_test : public QObject {
    Q_OBJECT
private slots:
    void plain_text_measures_longest_line_data();
    void plain_text_measures_longest_line();
    void drawing_uses_the_measured_area();
    void bold_persists_across_lines_until_closed();
    void colour_tags_data();
    void colour_tags();
    void unknown_tags_are_skipped();
    void pen_moves_tabs_and_indentation_are_scaled();
    void line_spacing_data();
    void line_spacing();
    void font_size_name_style_and_id_tags();
    void images();
    void colour_identifiers_and_values();
    void hint_window_sizes_to_its_text();
    void tagged_hint_follows_hover();
};

// Text without complete tags is measured as plain lines; a "<" without a ">" on its line is text.
void hints_test::plain_text_measures_longest_line_data() {
    // `text` holds the raw bytes to draw, and `lines` holds the lines they are expected to split
    // into.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("one line") << QByteArray("Hello, world") << QStringList{"Hello, world"};
    QTest::newRow("CR") << QByteArray("short\rmuch longer line\rmid") << QStringList{"short", "much longer line", "mid"};
    // CR LF is one break, giving three lines, not five.
    QTest::newRow("CR LF") << QByteArray("a\r\nbb\r\nccc") << QStringList{"a", "bb", "ccc"};
    QTest::newRow("lone LF") << QByteArray("one\ntwo") << QStringList{"one", "two"};
    // Two CRs in a row leave an empty line that still adds a line's height.
    QTest::newRow("empty line") << QByteArray("a\r\rbbb") << QStringList{"a", "", "bbb"};
    // Empty text is still one line: its height is counted and its width is zero.
    QTest::newRow("empty text") << QByteArray("") << QStringList{""};
    QTest::newRow("Cyrillic") << QByteArray("Укажите пароль") << QStringList{"Укажите пароль"};
    QTest::newRow("lone < at line end") << QByteArray("Press <") << QStringList{"Press <"};
    QTest::newRow("< without >") << QByteArray("if a<b then") << QStringList{"if a<b then"};
    // A ">" on a later line does not close the "<", so both stay as text.
    QTest::newRow("> on the next line") << QByteArray("x<y\rz>w") << QStringList{"x<y", "z>w"};
}

void hints_test::plain_text_measures_longest_line() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, lines);
    QImage device = canvas_image();
    // The origin (7, 11) checks that measuring keeps the rectangle's top-left corner and only sets
    // its size.
    const t_measured m = measure_on(device, from_utf8(text), test_style(), QPoint(7, 11));
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, advance(line, &device));
    // The width is the widest line and the height is one line height per line. For the CR row that
    // is the width of "much longer line" and 3 × line_height.
    QCOMPARE(m.used, QRect(7, 11, widest, int(lines.size()) * line_height(&device)));
}

void hints_test::drawing_uses_the_measured_area() {
    QImage image = canvas_image();
    const t_textstyle style = test_style();
    const std::string text = "<b>Key</b> name\r<s=14>second line";
    // Both rectangles start empty at (5, 5), so their sizes come only from draw_tagged.
    QRect measured(5, 5, 0, 0), drawn(5, 5, 0, 0);
    // The bounding box of every non-white pixel on the image.
    auto inked = [&] {
        QRect r;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) != Qt::white) r |= QRect(x, y, 1, 1);
        return r;
    };
    {
        QPainter canvas(&image);
        draw_tagged(canvas, measured, text, &style, true);
        QVERIFY(inked().isNull());  // measuring draws nothing
        draw_tagged(canvas, drawn, text, &style, false);
    }
    QCOMPARE(drawn, measured);
    const QRect ink = inked();
    // The ink must cover more than half the measured size and stay within it, allowing one pixel
    // of slack on each side.
    QVERIFY(ink.width() > measured.width() / 2 && ink.height() > measured.height() / 2);
    QVERIFY2(measured.adjusted(-1, -1, 1, 1).contains(ink), "ink outside the measured area");
}

void hints_test::bold_persists_across_lines_until_closed() {
    // "<b>" opened on the first line still applies to "refresh" on the second line. "</b>" ends it
    // in mid-line. Each CR and each tag change starts a new piece, which gives four pieces.
    const t_measured m = measure("<b>F5\rrefresh</b> all\rplain");
    QCOMPARE(m.pieces.size(), size_t(4));
    const std::pair<const char*, bool> expected[] = {{"F5", true}, {"refresh", true}, {" all", false}, {"plain", false}};
    for (size_t i = 0; i < 4; ++i) {
        QCOMPARE(m.pieces[i].text, std::string(expected[i].first));
        QCOMPARE(m.pieces[i].font.bold(), expected[i].second);
    }
    QImage device = canvas_image();
    // A piece's rectangle is as wide as its text in its own font, here bold.
    QCOMPARE(m.pieces[1].rect.width(), advance("refresh", &device, font_of(10, true)));
    // A line's width is the sum of its pieces, bold "refresh" plus plain " all". The measured
    // width is the larger of that and "plain".
    QCOMPARE(m.used.width(), std::max(advance("refresh", &device, font_of(10, true)) + advance(" all", &device),
                                      advance("plain", &device)));
}

// Big bold letters drawn after the tags: their inside has exactly the expected colour.
void hints_test::colour_tags_data() {
    // `tags` is drawn before the text, and `expected` is the colour the text must end up in.
    QTest::addColumn<QByteArray>("tags");
    QTest::addColumn<QColor>("expected");
    const QColor navy(0, 0, 128), red(255, 0, 0);
    QTest::newRow("identifier") << QByteArray("<c=clnavy>") << navy;
    // Both the tag letter and the identifier are matched without regard to case.
    QTest::newRow("identifier, any case") << QByteArray("<C=ClNaVy>") << navy;
    QTest::newRow("palette #2") << QByteArray("<c=#2>") << QColor(0x12, 0x34, 0x56);
    QTest::newRow("palette #0") << QByteArray("<c=#0>") << red;
    // "$" numbers are read with red in the low byte, so $FF0000 gives blue.
    QTest::newRow("number $hex, BGR") << QByteArray("<c=$FF0000>") << QColor(0, 0, 255);
    // The 0x form follows the same byte order. 0x00FF00 gives green because the middle byte sits
    // in the same place either way.
    QTest::newRow("number 0x") << QByteArray("<c=0x00FF00>") << QColor(0, 255, 0);
    // Decimal 255 fills only the low byte, which gives red.
    QTest::newRow("number decimal") << QByteArray("<c=255>") << red;
    QTest::newRow("junk keeps the colour") << QByteArray("<c=junk>") << style_colour;
    // An unreadable colour keeps the colour in effect, red, rather than going back to the style's
    // colour.
    QTest::newRow("junk after a colour") << QByteArray("<c=clred><c=nonsense>") << red;
    QTest::newRow("palette out of range") << QByteArray("<c=#9>") << style_colour;
    QTest::newRow("palette without number") << QByteArray("<c=#x>") << style_colour;
    // "</c>" and "<r>" both return the text to style_colour.
    QTest::newRow("closed") << QByteArray("<c=clred></c>") << style_colour;
    QTest::newRow("reset") << QByteArray("<c=clred><r>") << style_colour;
}

void hints_test::colour_tags() {
    QFETCH(QByteArray, tags);
    QFETCH(QColor, expected);
    // Big bold "MM" at size 40 give glyphs large enough for more than 100 pixels of the exact
    // colour.
    const std::string text = tags.toStdString() + "<s=40><b>MM";
    const t_textstyle style = test_style();
    QImage image = canvas_image();
    {
        QPainter canvas(&image);
        QRect rect(0, 0, 0, 0);
        draw_tagged(canvas, rect, text, &style, false);
    }
    QVERIFY2(pixels_of(image, expected) > 100, qPrintable(expected.name()));
    // The colour recorded for the first piece in measuring mode matches the colour drawn.
    QCOMPARE(measure(text).pieces.at(0).colour, expected);
}

void hints_test::unknown_tags_are_skipped() {
    QImage device = canvas_image();
    // "<zz>", "<>", "<q=5>", "<bold>" and "<b=1>" are each consumed without output. None of them
    // makes text bold, not even "<b=1>", which carries a value.
    const t_measured m = measure_on(device, "x<zz>y<>z<q=5>w<bold>v<b=1>u", test_style());
    const std::string texts[] = {"x", "y", "z", "w", "v", "u"};
    QCOMPARE(m.pieces.size(), std::size(texts));
    int x = 0;
    for (size_t i = 0; i < m.pieces.size(); ++i) {
        QCOMPARE(m.pieces[i].text, texts[i]);
        QVERIFY(!m.pieces[i].font.bold());
        // The pieces lie back to back: each starts where the previous one's width ends, so a
        // skipped tag takes no width.
        QCOMPARE(m.pieces[i].rect.x(), x);
        x += advance(QString::fromStdString(texts[i]), &device);
    }
    QCOMPARE(m.used.width(), x);
}

// At 192 dpi every length in tags and style counts double.
void hints_test::pen_moves_tabs_and_indentation_are_scaled() {
    for (const int dpi : {96, 192}) {
        // The factor is 1 at 96 dpi and 2 at 192 dpi.
        const int scale = dpi / 96;
        QImage device = canvas_image(dpi);
        const int a = advance("a", &device), g = advance("g", &device);
        auto last_x = [&](const std::string& text) { return measure_on(device, text, test_style()).pieces.back().rect.x(); };

        // "<t=30>" moves the pen right from where it stands: after "a" it reaches a + 30 at 96 dpi
        // and a + 60 at 192 dpi.
        QCOMPARE(last_x("a<t=30>b"), a + 30 * scale);
        // $1E is hexadecimal 30, so this gives the same move.
        QCOMPARE(last_x("a<t=$1E>b"), a + 30 * scale);
        // An unreadable number moves nothing.
        QCOMPARE(last_x("a<t=zz>b"), a);
        // "<x=100>" sets the pen to an absolute x, whatever came before.
        QCOMPARE(last_x("a<x=100>b"), 100 * scale);
        // A tab goes to the next multiple of tab_width: from "a" (narrower than 50) to 50. A
        // second tab goes on to 100.
        QCOMPARE(last_x("a\tb"), 50 * scale);
        QCOMPARE(last_x("a\t\tb"), 100 * scale);
        // "<o=20>" indents only the lines after the tag; "b" on the second line starts at 20 ×
        // scale.
        QCOMPARE(last_x("<o=20>a\rb"), 20 * scale);
        const t_measured moved_back = measure_on(device, "abcdefghij<x=5>g", test_style());
        QCOMPARE(moved_back.pieces.back().rect.x(), 5 * scale);
        // The line's width is its furthest extent, not where the pen ends. After moving back to 5,
        // the width is max(width of "abcdefghij", 5 + g).
        QCOMPARE(moved_back.used.width(), std::max(advance("abcdefghij", &device), 5 * scale + g));

        const t_measured indented = measure_on(device, "a<o=20>\rb</o>\rc", test_style());  // 3 lines
        QCOMPARE(indented.pieces[0].rect.x(), 0);  // the line already started
        QCOMPARE(indented.pieces[1].rect.x(), 20 * scale);
        QCOMPARE(indented.pieces[2].rect.x(), 0);  // "</o>" acts on the following lines
        // Indentation from the style itself applies to each line after the first, like "<o=>".
        t_textstyle style = test_style();
        style.indentation = 8;
        QCOMPARE(measure_on(device, "a\rb", style).pieces[1].rect.x(), 8 * scale);
        // Here the second line, 8 × scale plus the width of "b", is the widest.
        QCOMPARE(measure_on(device, "a\rb", style).used.width(), 8 * scale + advance("b", &device));
    }
}

void hints_test::line_spacing_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("style_spacing");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("extra");  // pixels beyond the lines' heights
    // One gap separates two lines. With no spacing the height is just 2 × line height.
    QTest::newRow("none") << QByteArray("a\rb") << 0 << 96 << 2 << 0;
    QTest::newRow("m=5") << QByteArray("<m=5>a\rb") << 0 << 96 << 2 << 5;
    // The gap after the first line is 5. "</m>" at the start of the second line sets its own gap
    // after it to 0, so the extra is 5 in total.
    QTest::newRow("m=5 then closed") << QByteArray("<m=5>a\r</m>b\rc") << 0 << 96 << 3 << 5;
    // Style spacing of 3 over three lines gives two gaps, 2 × 3 = 6.
    QTest::newRow("style spacing") << QByteArray("a\rb\rc") << 3 << 96 << 3 << 6;
    // "<r>" on the first line goes back to the style's 3, replacing the 10.
    QTest::newRow("reset to style") << QByteArray("<m=10>a<r>\rb") << 3 << 96 << 2 << 3;
    QTest::newRow("bad number") << QByteArray("<m=x>a\rb") << 0 << 96 << 2 << 0;
    // At 192 dpi the tag's 5 counts as 10, and the style's 3 in the next row counts as 6.
    QTest::newRow("scaled") << QByteArray("<m=5>a\rb") << 0 << 192 << 2 << 10;
    QTest::newRow("style scaled") << QByteArray("a\rb") << 3 << 192 << 2 << 6;
}

void hints_test::line_spacing() {
    QFETCH(QByteArray, text);
    QFETCH(int, style_spacing);
    QFETCH(int, dpi);
    QFETCH(int, lines);
    QFETCH(int, extra);
    t_textstyle style = test_style();
    style.line_spacing = style_spacing;
    QImage device = canvas_image(dpi);
    QCOMPARE(measure_on(device, text.toStdString(), style).used.height(), lines * line_height(&device) + extra);
}

void hints_test::font_size_name_style_and_id_tags() {
    // The tags in order: s=20; "</s>" back to 10; n=DejaVu Serif; "</n>" back; s=abc and s=0 are
    // ignored; i; u, with italic kept; id=7; id=x keeps 7; "<r>" resets the font but not the id.
    const t_measured m = measure("<s=20>a</s>b<n=DejaVu Serif>c</n>d<s=abc>e<s=0>f<i>g<u>h<id=7>i<id=x>j<r>k");
    QCOMPARE(m.pieces.size(), size_t(11));
    struct t_expect {
        int size;
        const char* family;
        bool italic, underline;
        int id;
    };
    const t_expect expected[] = {
        {20, "DejaVu Sans", false, false, 0}, {10, "DejaVu Sans", false, false, 0}, {10, "DejaVu Serif", false, false, 0},
        {10, "DejaVu Sans", false, false, 0}, {10, "DejaVu Sans", false, false, 0}, {10, "DejaVu Sans", false, false, 0},
        {10, "DejaVu Sans", true, false, 0},  {10, "DejaVu Sans", true, true, 0},   {10, "DejaVu Sans", true, true, 7},
        {10, "DejaVu Sans", true, true, 7},   {10, "DejaVu Sans", false, false, 7},
    };
    for (size_t i = 0; i < m.pieces.size(); ++i) {
        const QFont& f = m.pieces[i].font;
        QCOMPARE(f.pointSize(), expected[i].size);
        QCOMPARE(f.family(), QString(expected[i].family));
        QCOMPARE(f.italic(), expected[i].italic);
        QCOMPARE(f.underline(), expected[i].underline);
        QCOMPARE(m.pieces[i].id, expected[i].id);
    }
    // The tallest piece sets the line's height; every piece's rectangle is the line's height.
    QImage device = canvas_image();
    // All pieces share one line, so its height is that of the 20-point font.
    QCOMPARE(m.used.height(), line_height(&device, font_of(20)));
    // The 10-point "b" still gets a rectangle of the full line height.
    QCOMPARE(m.pieces[1].rect.height(), m.used.height());

    // The plain callback receives the same pieces.
    std::vector<std::string> texts;
    // The plain callback receives each piece's rectangle and text; only the text is kept here.
    tagged_piece_callback = [&](const QRect&, const std::string& text) { texts.push_back(text); };
    measure("one<b>two");
    tagged_piece_callback = nullptr;
    QCOMPARE(texts, (std::vector<std::string>{"one", "two"}));
}

void hints_test::images() {
    QPixmap dot(30, 40);
    dot.fill(Qt::red);
    // The image is registered as "Dot" and looked up below as "dot" and "DOT", so image names
    // match without regard to case.
    register_tagged_image("Dot", dot);
    QImage device = canvas_image();
    const t_measured m = measure_on(device, "<img=dot>a<img=missing>b", test_style());
    QCOMPARE(m.pieces.size(), size_t(2));
    // The image takes its 30-pixel width before "a". The unregistered "missing" takes no width, so
    // "b" follows "a" directly.
    QCOMPARE(m.pieces[0].rect.x(), 30);
    QCOMPARE(m.pieces[1].rect.x(), 30 + advance("a", &device));
    // The line is as tall as the taller of the 40-pixel image and the text.
    QCOMPARE(m.used.height(), std::max(40, line_height(&device)));

    const t_textstyle style = test_style();
    QImage image = canvas_image();
    {
        QPainter canvas(&image);
        QRect rect(0, 0, 0, 0);
        draw_tagged(canvas, rect, "<img=DOT>", &style, false);
    }
    // The image is drawn at its natural size: exactly 30 × 40 red pixels. The pixel at (15, 20)
    // lies inside it.
    QCOMPARE(pixels_of(image, Qt::red), 30 * 40);
    QCOMPARE(image.pixelColor(15, 20), QColor(Qt::red));

    // Registering a null pixmap under the same name leaves the tag taking no width.
    register_tagged_image("dot", QPixmap());
    QCOMPARE(measure_on(device, "<img=dot>a", test_style()).pieces[0].rect.x(), 0);
}

void hints_test::colour_identifiers_and_values() {
    // System colour identifiers and values resolve through the application palette, so the
    // expected values are read from it too.
    const QPalette palette = QGuiApplication::palette();
    const std::pair<const char*, QColor> identifiers[] = {
        {"clBlack", QColor(0, 0, 0)},          {"clmaroon", QColor(128, 0, 0)},
        {"clNavy", QColor(0, 0, 128)},         {"CLSKYBLUE", QColor(0xA6, 0xCA, 0xF0)},
        {"clCream", QColor(0xFF, 0xFB, 0xF0)}, {"clMoneyGreen", QColor(0xC0, 0xDC, 0xC0)},
        {"clBtnFace", palette.color(QPalette::Button)}, {"clInfoBk", palette.color(QPalette::ToolTipBase)},
        {"clInfoText", palette.color(QPalette::ToolTipText)}, {"clWindow", palette.color(QPalette::Base)},
        {"clnone", QColor()},                  {"navy", QColor()},
        {"", QColor()},
    };
    // Identifiers need the "cl" prefix but not its case. "clnone", a name without "cl", and the
    // empty string give an invalid QColor.
    for (const auto& [name, colour] : identifiers) QCOMPARE(colour_of_identifier(name), colour);

    // Values keep red in the low byte: 0x123456 becomes (0x56, 0x34, 0x12). 0x80000018 selects the
    // tool-tip background and is accepted in either its unsigned or signed 32-bit form. The other
    // listed values give an invalid colour.
    const std::pair<std::int64_t, QColor> values[] = {
        {0x0000FF, QColor(255, 0, 0)},
        {0x123456, QColor(0x56, 0x34, 0x12)},
        {0x80000018, palette.color(QPalette::ToolTipBase)},
        {-2147483624, palette.color(QPalette::ToolTipBase)},  // the same as a signed 32-bit number
        {0x80000019, QColor()},
        {0x1FFFFFFF, QColor()},
        {0x01000000, QColor()},
        {-1, QColor()},
    };
    for (const auto& [value, colour] : values) QCOMPARE(colour_of_value(value), colour);
}

void hints_test::hint_window_sizes_to_its_text() {
    t_hint hint;
    t_textstyle style = test_style();
    hint.set_style(style);
    hint.set_text("Add account <b>Insert");
    // The text's size is measured at the hint widget's own dpi, as the hint measures it.
    const QRect text = measure_tagged(hint.text(), &style, hint.logicalDpiY());
    const QRect window = hint.calc_hint_rect(10000);
    QCOMPARE(window.topLeft(), QPoint(0, 0));
    // The window adds a border of more than 0 and at most 12 pixels, both across and down, around
    // the text.
    QVERIFY(window.width() > text.width() && window.width() <= text.width() + 12);
    QVERIFY(window.height() > text.height() && window.height() <= text.height() + 12);
    // The argument caps the width: with 20 the window is exactly 20 wide.
    QCOMPARE(hint.calc_hint_rect(20).width(), 20);
    QVERIFY(hint.windowFlags().testFlag(Qt::ToolTip));
    QCOMPARE(hint.backgroundRole(), QPalette::ToolTipBase);

    // activate_hint shows the window at exactly the given rectangle.
    hint.activate_hint(window.translated(50, 60));
    QVERIFY(hint.isVisible());
    QCOMPARE(hint.geometry(), window.translated(50, 60));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // A rectangle that would run off the bottom-right corner is moved so the whole window stays on
    // the primary screen.
    hint.activate_hint(window.translated(screen.right() - 5, screen.bottom() - 5));  // kept on the screen
    QVERIFY(screen.contains(hint.geometry()));
}

void hints_test::tagged_hint_follows_hover() {
    QWidget button;
    button.setGeometry(100, 100, 80, 30);
    button.setToolTip("plain tool tip");
    // The tagged hint takes over from the widget's plain tool tip.
    set_tagged_hint(&button, "Add account <b>Insert");
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    // Counts only visible t_hint windows, so a plain tool tip would not be counted.
    auto shown_hints = [] {
        std::vector<t_hint*> hints;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* hint = qobject_cast<t_hint*>(w); hint && hint->isVisible()) hints.push_back(hint);
        return hints;
    };

    // A tool-tip help event at (10, 10) inside the button, with its global position.
    QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), button.mapToGlobal(QPoint(10, 10)));
    QVERIFY(QApplication::sendEvent(&button, &help));
    auto hints = shown_hints();
    QCOMPARE(hints.size(), size_t(1));
    QCOMPARE(hints[0]->text(), std::string("Add account <b>Insert"));
    // The shown hint has the size calc_hint_rect gives with a width cap large enough not to apply.
    QCOMPARE(hints[0]->size(), hints[0]->calc_hint_rect(10000).size());
    // The hint appears below the pointer.
    QVERIFY(hints[0]->y() > help.globalPos().y());

    // Leaving the widget hides the hint.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    QVERIFY(shown_hints().empty());

    QVERIFY(QApplication::sendEvent(&button, &help));
    QCOMPARE(shown_hints().size(), size_t(1));
    // A mouse press on the widget also hides a shown hint.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), button.mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &press);
    QVERIFY(shown_hints().empty());

    // After removal, a help event shows no t_hint.
    set_tagged_hint(&button, "");  // removed: the widget's own tool tip again
    QApplication::sendEvent(&button, &help);
    QVERIFY(shown_hints().empty());
}

// QTEST_MAIN creates the application and runs every private slot in order. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(hints_test)
#include "hints_test.moc"
