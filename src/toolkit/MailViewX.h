// The mail manager's preview viewer: draws a t_preview (preview/preview_model.h) as rich text in a
// read-only browser whose text can be selected and copied, detects links and e-mail addresses in
// the contents (drawn underlined in the preview's link colour), and shows the pictures after the
// text. What a double-click means is the window's to decide.
#pragma once

#include <QTextBrowser>
#include <functional>
#include <string>
#include <vector>

#include "preview/preview_model.h"

class QMenu;
class QTextCharFormat;
class QTextCursor;

namespace zv {

struct t_viewer_fonts {
    QFont subject;  // the subject line (bold is added)
    QFont content;  // sender, note lines, contents
};

class TMailViewX : public QTextBrowser {
public:
    explicit TMailViewX(QWidget* parent = nullptr);

    void set_fonts(const t_viewer_fonts& fonts);
    // Empties the viewer and draws the preview; keeps it for the double-click and the menu.
    void show_preview(t_preview preview);
    // The empty document ("empty").
    void clear_preview();
    const t_preview& preview() const { return preview_; }

    // Double-click targets. Texts are UTF-8 (links and addresses as the text has them).
    std::function<void(const std::string& url)> on_link;
    std::function<void(const std::string& address)> on_address;
    std::function<void(int part)> on_part;  // an attachment or a picture: its index in preview().parts
    std::function<void()> on_elsewhere;
    // Adds the window's items (such as "Open with <browser>") to the context menu.
    std::function<void(QMenu& menu)> on_menu;

    // The anchors (links, addresses, attachments, pictures) in document order: the characters
    // [start, end) and the target. Neighbouring pieces with one target are one anchor.
    struct t_anchor {
        int start = 0, end = 0;
        QString href;
    };
    std::vector<t_anchor> anchors() const;
    // The anchor the keyboard is on (selected by Tab), -1 when none.
    int focused_anchor() const;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Enter on an anchor does what a double-click on it does.
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift+Tab go from anchor to anchor and leave the viewer after the last or before the
    // first; coming in by Tab (Shift+Tab) puts the keyboard on the first (last) anchor.
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // What a double-click or Enter on an anchor (or elsewhere, with an empty href) asks for.
    void activate(const QString& href);
    void focus_anchor(int index);
    void draw();
    void draw_text_block(QTextCursor& cursor, const t_preview_block& block, bool first);
    void insert_with_links(QTextCursor& cursor, const QString& text, const QTextCharFormat& format);
    void draw_attachments(QTextCursor& cursor, bool first);
    void draw_pictures(QTextCursor& cursor);

    t_preview preview_;
    t_viewer_fonts fonts_;
};

}  // namespace zv
