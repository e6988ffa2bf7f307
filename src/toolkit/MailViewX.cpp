// The preview viewer: the blocks of a t_preview as a rich-text document, built with a text cursor
// (never as HTML markup, so nothing in a message can be read as markup), links and addresses as
// anchors, the attachment line with the desktop's file-type icons, the pictures after the text.
#include "toolkit/MailViewX.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileIconProvider>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMimeDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QFocusEvent>
#include <QRegularExpression>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>
#include <cstring>
#include <exception>

#include "toolkit/HintsX.h"
#include "toolkit/qt_text.h"

namespace zv {

namespace {

// Anchors: a link is its own address, an e-mail address a "mailto:" link, a part "zv-part:" and
// its index; the double-click tells them apart by these prefixes (the link pattern never gives a
// link that begins with either).
const QString address_prefix = QStringLiteral("mailto:");
const QString part_prefix = QStringLiteral("zv-part:");
constexpr int icon_size = 16;
constexpr int attachment_gap = 15;   // between two attachment items
constexpr int attachment_top = 20;   // the attachment line starts this far below the line above

QColor colour_or(std::uint32_t value, const QColor& fallback) {
    const QColor c = colour_of_value(value);
    return c.isValid() ? c : fallback;
}

// CR LF, CR and LF all end a line; the document wants LF.
QString plain_lines(const std::string& win) {
    QString text = qt_text(win);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    return text;
}

// Links (http, https, ftp and "www.") and e-mail addresses. Punctuation that ends a sentence is
// not part of the link before it.
const QRegularExpression& link_pattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<link>\b(?:(?:https?|ftp)://|www\.)[^\s<>"]+)|)"
                       R"((?<address>[A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,}))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

QString without_trailing_punctuation(QString link) {
    while (!link.isEmpty() && QStringLiteral(".,;:!?)]}'").contains(link.back())) link.chop(1);
    return link;
}

// The small icon of the desktop for a file type, by the name's extension.
QImage file_type_icon(const std::string& extension, const QStyle* style) {
    static const QMimeDatabase mime_types;
    const QMimeType type = mime_types.mimeTypeForFile(QStringLiteral("x") + qt_text(extension), QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) icon = QFileIconProvider().icon(QFileIconProvider::File);
    if (icon.isNull() && style) icon = style->standardIcon(QStyle::SP_FileIcon);
    return icon.pixmap(icon_size, icon_size).toImage();
}

QImage to_qimage(const t_image& picture) {
    const auto width = static_cast<std::size_t>(picture.width), height = static_cast<std::size_t>(picture.height);
    if (width == 0 || height == 0 || picture.pixels.size() != width * height) return {};
    QImage image(picture.width, picture.height, QImage::Format_ARGB32);
    if (image.isNull()) return {};
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(image.scanLine(y), picture.pixels.data() + static_cast<std::size_t>(y) * width, width * 4);
    return image;
}

}  // namespace

TMailViewX::TMailViewX(QWidget* parent) : QTextBrowser(parent) {
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setTabChangesFocus(true);
    fonts_.subject = fonts_.content = font();
    clear_preview();
}

void TMailViewX::set_fonts(const t_viewer_fonts& fonts) { fonts_ = fonts; }

void TMailViewX::clear_preview() {
    preview_ = t_preview{};
    clear();
    setDocumentTitle(qt_text(preview_.document_name));
}

void TMailViewX::show_preview(t_preview preview) {
    clear();
    preview_ = std::move(preview);
    setDocumentTitle(qt_text(preview_.document_name));
    try {
        draw();
    } catch (const std::exception& e) {
        // Whatever a message holds, the viewer shows at least why it shows nothing.
        clear();
        t_preview_block note{t_preview_block::note, std::string("Error: ") + e.what(), 0x0000C6};
        note.background = 0xBBFFFF;
        QTextCursor cursor(document());
        draw_text_block(cursor, note, true);
    }
}

void TMailViewX::draw() {
    QTextCursor cursor(document());
    bool first = true;
    bool attachments_drawn = false;
    for (const t_preview_block& block : preview_.blocks) {
        if (block.kind == t_preview_block::attachments) {
            draw_attachments(cursor, first);
            attachments_drawn = true;
        } else {
            draw_text_block(cursor, block, first);
        }
        first = false;
    }
    if (!attachments_drawn && !preview_.attachments.empty()) draw_attachments(cursor, first);
    draw_pictures(cursor);
    moveCursor(QTextCursor::Start);
}

// One block: its own paragraph (or several, one per line), in its colour and font; note lines
// on their background, contents with their links and addresses as anchors.
void TMailViewX::draw_text_block(QTextCursor& cursor, const t_preview_block& block, bool first) {
    const QColor text_colour = palette().color(QPalette::Text);
    QTextBlockFormat paragraph;
    if (block.kind == t_preview_block::note) paragraph.setBackground(colour_or(block.background, palette().color(QPalette::Base)));
    QTextCharFormat format;
    QFont font = block.kind == t_preview_block::subject ? fonts_.subject : fonts_.content;
    if (block.kind == t_preview_block::subject) font.setBold(true);
    format.setFont(font);
    format.setForeground(colour_or(block.colour, text_colour));
    if (first) {
        cursor.setBlockFormat(paragraph);
        cursor.setBlockCharFormat(format);
    } else {
        cursor.insertBlock(paragraph, format);
    }
    const QString text = plain_lines(block.text);
    const bool with_links = block.kind == t_preview_block::contents || block.kind == t_preview_block::html_source;
    if (with_links) insert_with_links(cursor, text, format);
    else cursor.insertText(text, format);
}

void TMailViewX::insert_with_links(QTextCursor& cursor, const QString& text, const QTextCharFormat& format) {
    QTextCharFormat anchor = format;
    anchor.setAnchor(true);
    anchor.setFontUnderline(true);
    anchor.setForeground(colour_or(preview_.link_colour, palette().color(QPalette::Link)));
    qsizetype at = 0;
    auto matches = link_pattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const bool is_link = match.capturedStart(QStringLiteral("link")) >= 0;
        QString found = is_link ? without_trailing_punctuation(match.captured(QStringLiteral("link")))
                                : match.captured(QStringLiteral("address"));
        const qsizetype start = match.capturedStart();
        if (start < at || found.isEmpty()) continue;
        cursor.insertText(text.mid(at, start - at), format);
        anchor.setAnchorHref(is_link ? found : address_prefix + found);
        cursor.insertText(found, anchor);
        at = start + found.size();
    }
    cursor.insertText(text.mid(at), format);
}

// The attachments in one line: each the icon of its file type and its name, both anchors of its part.
void TMailViewX::draw_attachments(QTextCursor& cursor, bool first) {
    QTextBlockFormat paragraph;
    paragraph.setTopMargin(attachment_top);
    QTextCharFormat format;
    format.setFont(font());
    format.setForeground(colour_or(preview_.attachment_colour, palette().color(QPalette::Text)));
    if (first) cursor.setBlockFormat(paragraph);
    else cursor.insertBlock(paragraph, format);
    bool first_item = true;
    for (const t_preview_attachment& item : preview_.attachments) {
        const QString href = part_prefix + QString::number(item.part);
        if (!first_item) {
            QTextCharFormat gap = format;
            gap.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            gap.setFontLetterSpacing(attachment_gap - QFontMetrics(font()).horizontalAdvance(QChar(0x00A0)));
            cursor.insertText(QString(QChar(0x00A0)), gap);
        }
        first_item = false;
        const QUrl icon_name(QStringLiteral("zv-icon:") + qt_text(item.extension));
        if (document()->resource(QTextDocument::ImageResource, icon_name).isNull())
            document()->addResource(QTextDocument::ImageResource, icon_name, file_type_icon(item.extension, style()));
        QTextImageFormat icon;
        icon.setName(icon_name.toString());
        icon.setWidth(icon_size);
        icon.setHeight(icon_size);
        icon.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        icon.setAnchor(true);
        icon.setAnchorHref(href);
        cursor.insertImage(icon);
        QTextCharFormat name = format;
        name.setAnchor(true);
        name.setAnchorHref(href);
        cursor.insertText(QChar(' ') + qt_text(item.name), name);
    }
}

// The pictures after the text, each on its own line, at its own width or at graphic_px when it
// is wider and the settings stretch big pictures.
void TMailViewX::draw_pictures(QTextCursor& cursor) {
    const std::size_t n = std::min(preview_.images.size(), preview_.pictures.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!preview_.pictures[i]) continue;
        const QImage image = to_qimage(*preview_.pictures[i]);
        if (image.isNull()) continue;
        const QUrl name(QStringLiteral("zv-picture:") + QString::number(preview_.images[i]));
        document()->addResource(QTextDocument::ImageResource, name, image);
        QTextImageFormat picture;
        picture.setName(name.toString());
        const bool shrink = preview_.graphic_px > 0 && image.width() > preview_.graphic_px;
        const double width = shrink ? preview_.graphic_px : image.width();
        picture.setWidth(width);
        picture.setHeight(shrink ? image.height() * width / image.width() : image.height());
        picture.setAnchor(true);
        picture.setAnchorHref(part_prefix + QString::number(preview_.images[i]));
        cursor.insertBlock();
        cursor.insertImage(picture);
    }
}

void TMailViewX::mouseDoubleClickEvent(QMouseEvent* event) {
    QTextBrowser::mouseDoubleClickEvent(event);
    activate(anchorAt(event->position().toPoint()));
}

void TMailViewX::activate(const QString& href) {
    if (href.isEmpty()) {
        if (on_elsewhere) on_elsewhere();
    } else if (href.startsWith(part_prefix)) {
        if (on_part) on_part(href.mid(part_prefix.size()).toInt());
    } else if (href.startsWith(address_prefix)) {
        if (on_address) on_address(href.mid(address_prefix.size()).toStdString());
    } else if (on_link) {
        on_link(href.toStdString());
    }
}

// ---- keyboard ---------------------------------------------------------------------------------

std::vector<TMailViewX::t_anchor> TMailViewX::anchors() const {
    std::vector<t_anchor> out;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isAnchor() || format.anchorHref().isEmpty()) continue;
            const int start = fragment.position(), end = start + fragment.length();
            if (!out.empty() && out.back().end == start && out.back().href == format.anchorHref()) out.back().end = end;
            else out.push_back({start, end, format.anchorHref()});
        }
    return out;
}

int TMailViewX::focused_anchor() const {
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) return -1;
    const std::vector<t_anchor> all = anchors();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].start == cursor.selectionStart() && all[i].end == cursor.selectionEnd()) return static_cast<int>(i);
    return -1;
}

void TMailViewX::focus_anchor(int index) {
    const std::vector<t_anchor> all = anchors();
    QTextCursor cursor = textCursor();
    if (index < 0 || index >= static_cast<int>(all.size())) {
        cursor.clearSelection();
        setTextCursor(cursor);
        return;
    }
    cursor.setPosition(all[static_cast<std::size_t>(index)].start);
    cursor.setPosition(all[static_cast<std::size_t>(index)].end, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    ensureCursorVisible();
}

bool TMailViewX::focusNextPrevChild(bool next) {
    const std::vector<t_anchor> all = anchors();
    const int count = static_cast<int>(all.size());
    int target = -1;
    if (const int at = focused_anchor(); at >= 0) {
        target = next ? at + 1 : at - 1;
    } else {
        // From where the cursor stands: the first anchor after it, or the last one before it.
        const int position = textCursor().position();
        if (next) {
            for (target = 0; target < count && all[static_cast<std::size_t>(target)].start < position; ++target) {}
        } else {
            for (target = count - 1; target >= 0 && all[static_cast<std::size_t>(target)].end > position; --target) {}
        }
    }
    if (target >= 0 && target < count) {
        focus_anchor(target);
        return true;
    }
    // Past the last anchor or before the first: the focus goes on to the window's next control.
    focus_anchor(-1);
    return QWidget::focusNextPrevChild(next);
}

void TMailViewX::focusInEvent(QFocusEvent* event) {
    QTextBrowser::focusInEvent(event);
    const int count = static_cast<int>(anchors().size());
    if (count == 0) return;
    if (event->reason() == Qt::TabFocusReason) focus_anchor(0);
    else if (event->reason() == Qt::BacktabFocusReason) focus_anchor(count - 1);
}

void TMailViewX::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        if (const int at = focused_anchor(); at >= 0) {
            event->accept();
            activate(anchors()[static_cast<std::size_t>(at)].href);
            return;
        }
    }
    QTextBrowser::keyPressEvent(event);
}

// Copy and select all (the standard items of a read-only text), then the window's items.
void TMailViewX::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    if (on_menu) {
        menu->addSeparator();
        on_menu(*menu);
    }
    menu->exec(event->globalPos());
}

}  // namespace zv
