// How the main window shows the accounts and its menus: the grid's cells with the state images,
// the progress image and the colours, and the tray and account menus built anew each time.
#include <QApplication>
#include <QPainter>
#include <QScreen>

#include "platform/codepage.h"
#include "platform/colours.h"
#include "platform/locale.h"
#include "toolkit/HintsX.h"
#include "toolkit/qt_text.h"
#include "watch/FormMainX.h"
#include "platform/guard.h"

namespace zv {
namespace {



// The grid's soft error and mail colours; pure red and green where the display has few colours.
QColor error_colour() { return QApplication::primaryScreen() && QApplication::primaryScreen()->depth() <= 8 ? QColor(Qt::red) : QColor(0xFF, 0xC8, 0xC8); }
QColor mail_colour() { return QApplication::primaryScreen() && QApplication::primaryScreen()->depth() <= 8 ? QColor(Qt::green) : QColor(0xC8, 0xF0, 0xC8); }

}  // namespace

// The images are cached by the record's address, and the record's "prvl" field keeps the value
// last drawn. A repaint happens only for a new entry, a null "prvl" or a changed value. The
// value's sign picks the colours, and its absolute value sets the filled width.
const QPixmap& TForm1::progress_image(t_record& account, const QPalette& palette) {
    const int value = progress_value(account);
    auto [at, is_new] = progress_images_.try_emplace(&account);
    QPixmap& image = at->second;
    const bool same = !is_new && !account.get_asnull("prvl") && account.get_asinteger("prvl") == value;
    if (same) return image;
    if (is_new) {
        image = QPixmap(16, 10);
        image.fill(colour_of_value(0x008080));
    }
    // Storing the value lets the next call with the same value return the cached image unpainted.
    account.set_asinteger("prvl", value);
    // The bar of the absolute value in percent: enabled accounts in the highlight colour on the
    // grid's colour, disabled ones in grey on light grey.
    const bool enabled = value < 0;
    const QColor ink = enabled ? palette.color(QPalette::Highlight) : palette.color(QPalette::Disabled, QPalette::Text);
    QPainter p(&image);
    p.fillRect(image.rect(), enabled ? palette.color(QPalette::Base) : colour_of_value(0xDDDDDD));
    p.setPen(ink);
    p.drawRect(0, 0, 15, 9);
    // The inner width is 14 pixels inside the 16×10 frame. For example, -50 gives 50*14/100 = 7
    // pixels, 100 gives all 14, and 0 leaves the bar empty.
    const int filled = std::abs(value) * 14 / 100;
    if (filled > 0) p.fillRect(1, 1, filled, 8, ink);
    return image;
}

// Emptying the map and nulling every "prvl" makes the next progress_image call repaint each
// account.
void TForm1::clear_progress_images() {
    progress_images_.clear();
    for (int i = 0; i < settings_.accounts.count(); ++i)
        if (t_record* r = settings_.accounts.get_item(i)) r->set_asnull("prvl", true);
}

// This changes the option before the grid draws the cell: the state column's background and
// progress image, and the name column's colour and state icon. It returns false in every case.
bool TForm1::draw_cell(QStyleOptionViewItem& option, int row, const std::string& field) {
    t_record* account = settings_.accounts.get_item(row);
    if (!account) return false;
    const bool selected = option.state & QStyle::State_Selected;
    QPixmap image;
    if (field == "state") {
        const t_state_colour colour = state_colour(*account);
        // Selected cells keep the selection colours. Only unselected ones get the error or mail
        // background.
        if (!selected && colour == t_state_colour::error) option.backgroundBrush = error_colour();
        if (!selected && colour == t_state_colour::mail) option.backgroundBrush = mail_colour();
        if (settings_.is_yes("ShowWait")) image = progress_image(*account, option.palette);
    } else if (field == "name") {
        if (!selected && name_in_colour(*account)) {
            option.backgroundBrush = colour_of_value(colour_value(account->get_asstring("color")));
            option.palette.setColor(QPalette::Text, mg_main_.palette().color(QPalette::Text));
        }
        // A negative count, such as -1 after an error, shows the error icon.
        image = program_icon(account->get_asinteger("count") < 0 ? "state_error" : "state_ok").pixmap(16, 16);
    }
    // With no image, as for other columns or with ShowWait off, the cell gets no decoration.
    if (!image.isNull()) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.icon = QIcon(image);
        option.decorationSize = image.deviceIndependentSize().toSize();
    }
    return false;
}

// The menu is rebuilt from scratch. Only items whose icon is "mail" or "browser" get the default
// program's theme icon, and each action hands its code to run.
void TForm1::fill_menu(QMenu* menu, const std::vector<t_menu_item>& items,
                       const std::function<void(const std::string&)>& run) {
    menu->clear();
    for (const t_menu_item& item : items) {
        if (item.separator()) {
            menu->addSeparator();
            continue;
        }
        const t_default_program* program = item.icon == "mail" ? &settings_.mail_program
                                           : item.icon == "browser" ? &settings_.browser
                                                                    : nullptr;
        QAction* action = menu->addAction(qt_text(item.text));
        if (program) action->setIcon(QIcon::fromTheme(qt_text(program->icon)));
        action->setEnabled(item.enabled);
        if (item.is_default) menu->setDefaultAction(action);
        // The code is copied so that the connection still has it after the items vector is gone.
        const std::string code = item.code;
        // Queued, so that the menu is closed before a window or a question opens.
        connect(action, &QAction::triggered, this, [this, run, code] {
            // The queued call holds its own copies of run and code, so it does not depend on the
            // menu still existing.
            QMetaObject::invokeMethod(this, [run, code] { guarded("menu", [&] { run(code); }); }, Qt::QueuedConnection);
        });
    }
}

// Tray item codes are command numbers in text form, turned back into numbers for command. Items
// whose window callback is unset are disabled.
QMenu* TForm1::build_tray_menu(QMenu* into) {
    settings_.refresh_default_programs();
    std::vector<t_menu_item> items = tray_menu(settings_, notice_.running(), preferences_open_);
    for (t_menu_item& item : items) {
        if (item.code == int_to_str(cmd_mail_manager) && !windows_.mail_manager) item.enabled = false;
        if (item.code == int_to_str(cmd_write_mail) && !windows_.write_mail) item.enabled = false;
        if (item.code == int_to_str(cmd_preferences) && !windows_.preferences) item.enabled = false;
    }
    fill_menu(into, items, [this](const std::string& code) { command(str_to_int(code)); });
    return into;
}

QMenu* TForm1::build_account_menu(QMenu* into, int row) {
    const t_record* account = settings_.accounts.get_item(row);
    // For a missing row the menu is returned as it came, with nothing added.
    if (!account) return into;
    settings_.refresh_default_programs();
    std::vector<t_menu_item> items = account_menu(settings_, *account, mg_main_.current_row() >= 0);
    for (t_menu_item& item : items) {
        if (item.code == "omm" && !windows_.mail_manager) item.enabled = false;
        if (item.code == "oap" && !windows_.account_editor) item.enabled = false;
    }
    // Without a tray the window is the program, and its menu ends it too.
    if (!has_tray()) {
        items.push_back({});
        items.push_back({settings_.text(14) + "\tCtrl+Q", "shutdown", "", true, false});
    }
    // The row is captured by value, so an action applies to the row the menu was built for, even
    // if the current row changes meanwhile.
    fill_menu(into, items, [this, row](const std::string& code) {
        if (code == "shutdown") command(cmd_close);
        else account_action(code, row);
    });
    return into;
}

void TForm1::open_account_menu(int row, QPoint at) {
    QMenu menu;
    build_account_menu(&menu, row);
    // exec blocks until the menu closes. Chosen actions run afterwards, because fill_menu queues
    // them.
    menu.exec(at);
}

}  // namespace zv
