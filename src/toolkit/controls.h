// Small controls of the program's windows: the flat toolbar button and the panel with a vertical
// gradient behind it.
#pragma once

#include <QColor>
#include <QToolButton>
#include <QWidget>
#include <string>

namespace zv {

// A flat button with a glyph; its hint is tagged text ("Add account <b>Insert").
class TButnX : public QToolButton {
public:
    explicit TButnX(QWidget* parent = nullptr);
    void set_hint(const std::string& tagged_text);  // windows-1251
    const std::string& hint() const { return hint_; }

private:
    std::string hint_;
};

// A panel painted with a vertical gradient from `top` to `bottom`.
class TPanlX : public QWidget {
public:
    explicit TPanlX(QWidget* parent = nullptr);
    void set_colours(QColor top, QColor bottom);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor top_, bottom_;
};

// Fades a window out over `ms` milliseconds, then hides and deletes it (the notices' way of
// going).
void fade_out_and_delete(QWidget& window, int ms);

// Shows a window rising over `ms` milliseconds from below its place to it (the notices' way of
// coming, from the bottom edge of the work area).
void slide_in(QWidget& window, int ms);

}  // namespace zv
