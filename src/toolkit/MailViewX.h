// The mail manager's preview viewer: draws a t_preview (manager/preview.h) as rich text in a
// read-only browser whose text can be selected and copied, detects links and e-mail addresses in
// the contents (drawn underlined in the preview's link colour), and shows the pictures after the
// text. What a double-click means is the window's to decide.
#pragma once

#include <QTextBrowser>
#include <functional>
#include <string>

#include "manager/preview.h"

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

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void draw();
    void draw_text_block(QTextCursor& cursor, const t_preview_block& block, bool first);
    void insert_with_links(QTextCursor& cursor, const QString& text, const QTextCharFormat& format);
    void draw_attachments(QTextCursor& cursor, bool first);
    void draw_pictures(QTextCursor& cursor);

    t_preview preview_;
    t_viewer_fonts fonts_;
};

}  // namespace zv
