// The new-mail popup: its content from the accounts and settings, the window's place, look and
// clicks, and the desktop notification against a fake notification service on a private bus.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "accounts/RegistryN.h"
#include "platform/errors.h"
#include "support/quiet_boxes.h"
#include "support/temp_dir.h"
#include "watch/TrayX.h"
#include "watch/popup_content.h"

using namespace zv;
namespace fs = std::filesystem;

namespace {

// ---- A private session bus -------------------------------------------------------------------

// A dbus-daemon of its own for this test, so that no notification reaches the user's desktop and
// no installed notification service is started. It ends with the test (also when the test dies).
class t_private_bus {
public:
    // Writes a session-bus config that listens on a Unix socket in the temporary folder and allows
    // any sending, owning and eavesdropping. It then starts dbus-daemon in the foreground with its
    // address printed to a pipe. If the pipe, the fork or the exec fails, the address stays empty
    // and running() is false.
    t_private_bus() {
        config_ = dir_.path / "bus.conf";
        std::ofstream(config_) << "<busconfig><type>session</type><listen>unix:tmpdir=" << dir_.path.string()
                               << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>";
        int out[2];
        if (pipe(out) != 0) return;
        const std::string config_option = "--config-file=" + config_.string();
        pid_ = fork();
        if (pid_ == 0) {
            // The daemon gets SIGTERM when the test process dies, so it never outlives a crashed
            // test.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // --print-address=1 writes to descriptor 1, so stdout is pointed at the pipe's write
            // end.
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execlp("dbus-daemon", "dbus-daemon", config_option.c_str(), "--print-address=1", "--nofork", nullptr);
            // Reached only if execlp failed. Exiting closes the pipe, so the parent reads an empty
            // address.
            _exit(127);
        }
        // The parent must close its own write end. Otherwise a daemon that exits without printing
        // would leave read_line waiting for the full poll timeout instead of seeing end of file.
        close(out[1]);
        address_ = read_line(out[0]);
        close(out[0]);
    }
    ~t_private_bus() {
        // Only a child that was actually forked is killed and then reaped.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool running() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    // Reads one byte at a time until a newline, end of file, an error, or 10 seconds with no data;
    // the newline is dropped. An empty result means no address was printed.
    static std::string read_line(int fd) {
        std::string line;
        char c;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 10000) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    // Members are destroyed after the destructor body, so the folder with the socket is removed
    // only after the daemon has been killed and reaped.
    testing::temp_dir dir_;
    fs::path config_;
    pid_t pid_ = -1;
    std::string address_;
};

// Set in main before any test runs. t_fake_service and desktop_notification dereference it.
t_private_bus* private_bus = nullptr;

// ---- A fake notification service ---------------------------------------------------------------

class fake_notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // The arguments of one Notify call, kept so the tests can inspect each call.
    struct t_notify {
        QString app;
        uint replaces = 0;
        QString icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout = -1;
    };
    // The reply to GetCapabilities. desktop_notification adds "body-markup" to change how the host
    // formats the body.
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    std::vector<t_notify> notified;
    std::vector<uint> closed;
    // Starting at 41, the first new notification gets id 42, and each later new one gets the next
    // number (43, 44, 45 in desktop_notification).
    uint last_id = 41;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout) {
        notified.push_back({app, replaces, icon, summary, body, actions, hints, timeout});
        // A renewal that names an id keeps that id; only a call with 0 gets a fresh one.
        return replaces != 0 ? replaces : ++last_id;
    }
    void CloseNotification(uint id) { closed.push_back(id); }
};

// The fake service on a connection of its own, as a separate program would be.
class t_fake_service {
public:
    // Opens a named connection of its own to the private bus. It exports every slot at the
    // standard path, then takes the well-known name. ok is true only if both registrations
    // succeed.
    t_fake_service() : bus_(QDBusConnection::connectToBus(QString::fromStdString(private_bus->address()), name)) {
        ok = bus_.registerObject(path, &service, QDBusConnection::ExportAllSlots) &&
             bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~t_fake_service() {
        bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus_.unregisterObject(path);
        // Dropping the named connection lets the next test connect again under the same name.
        QDBusConnection::disconnectFromBus(name);
    }
    void emit_signal(const char* member, const QVariantList& arguments) {
        // The signal is sent from the service's own connection, with the service's path and
        // interface, just as a real notification server would send ActionInvoked or
        // NotificationClosed.
        QDBusMessage message = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.Notifications"),
                                                          QString::fromLatin1(member));
        message.setArguments(arguments);
        bus_.send(message);
    }

    fake_notifications service;
    bool ok = false;

private:
    static inline const QString name = QStringLiteral("zv-fake-notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    QDBusConnection bus_;
};

// ---- Helpers -----------------------------------------------------------------------------------

struct scoped_env {
    const char* name;
    std::optional<std::string> old;
    // Keeps the earlier value, if there was one. The destructor puts it back, or unsets the
    // variable if there was none. Objects are destroyed in reverse order, so nested overrides of
    // one variable unwind correctly.
    scoped_env(const char* n, const std::string& value) : name(n) {
        if (const char* v = std::getenv(n)) old = v;
        setenv(n, value.c_str(), 1);
    }
    ~scoped_env() {
        if (old) setenv(name, old->c_str(), 1);
        else unsetenv(name);
    }
};

// A settings store in a folder of its own with the built-in English texts and its sample account.
struct t_test_settings {
    // dir is declared first, so the folder exists when the registry is built, and the registry is
    // destroyed before the folder is removed.
    testing::temp_dir dir;
    testing::quiet_boxes boxes;
    std::unique_ptr<t_registry> registry;
    t_test_settings() {
        t_registry_places places;
        places.program_file = dir.path / "zidirevor";
        places.settings_file = dir.path / "Setup.ini";
        places.system_settings_file = dir.path / "none.ini";
        places.resource_folder = dir.path;
        registry = std::make_unique<t_registry>(places, boxes);
    }
};

t_popup_content make_content(const std::string& style) {
    t_popup_content c;
    c.style = style;
    c.caption = "You have message (7)";
    // Each line is {name, count, coloured, color}. total is 3 + 4 = 7. The angle brackets in the
    // second name are there to test markup escaping.
    c.lines = {{"Work", 3, false, 0}, {"Home <x>", 4, true, 0x0000FF}};
    c.total = 7;
    return c;
}

// The popup's bottom-right corner is expected at the bottom-right corner of this area.
QRect work_area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Each colour channel may differ by up to tolerance. With 0 the colours must match exactly, as the
// frame checks require.
bool near(QColor a, QColor b, int tolerance = 4) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Counts popup windows that still exist as top-level widgets; a deleted popup no longer appears in
// the list.
int splash_windows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QLatin1String("Splash")) ++n;
    return n;
}

}  // namespace

class popup_test : public QObject {
    Q_OBJECT

private slots:
    void content_from_accounts();
    void hint_and_action_texts();
    void window_place_and_look();
    void clicks_give_reasons();
    void second_show_replaces_first();
    void notification_without_service_shows_window();
    void desktop_notification();
};

void popup_test::content_from_accounts() {
    t_test_settings s;
    TMemoSystTableX& accounts = s.registry->accounts;
    struct row {
        const char* name;
        bool enabled;
        int count;
        int colorf;
        const char* color;
        int expected_pcount;
    };
    // Only Work (3) and Home (4) give lines, which makes total 7. The accounts with no mail,
    // disabled, or in an error state give none.
    const row rows[] = {
        {"Work", true, 3, 6, "$00BDF4", 3},   // colorf bit 4: drawn in its colour
        {"Empty", true, 0, 6, "$0000FF", 0},  // no mail, no line
        {"Off", false, 5, 6, "$0000FF", 0},   // disabled, no line
        {"Home", true, 4, 2, "$0000FF", 4},   // colorf without bit 4: the style's colour
        {"Broken", true, -1, 6, "$0000FF", 0},  // an error state is no mail
    };
    while (accounts.count() < static_cast<int>(std::size(rows))) accounts.add()->copyvalues(*accounts.get_item(0));
    for (int i = 0; i < accounts.count(); ++i) {
        t_record* r = accounts.get_item(i);
        r->set_asstring("name", rows[i].name);
        r->checked = rows[i].enabled;
        r->set_asinteger("count", rows[i].count);
        r->set_asinteger("colorf", rows[i].colorf);
        r->set_asstring("color", rows[i].color);
        // pcount starts at 99 on every account. After a build it must equal the count for each
        // shown line and 0 for every other account, so the build writes it back to each account.
        r->set_asinteger("pcount", 99);  // whatever an earlier notice left
    }

    // Pairs of {setting, expected style}. A known style is kept as it is, while an unknown one
    // ("st9") or an empty one falls back to st1.
    const std::pair<const char*, const char*> styles[] = {{"st3", "st3"}, {"ntf", "ntf"}, {"st9", "st1"}, {"", "st1"}};
    for (const auto& [setting, expected_style] : styles) {
        s.registry->set("PopupStyle", setting);
        s.registry->set("ShowWHint", "no");
        const t_popup_content c = build_popup_content(*s.registry);
        QCOMPARE(c.style, std::string(expected_style));
        QCOMPARE(c.total, 7);
        QCOMPARE(c.caption, std::string("You have message (7)"));
        QCOMPARE(c.lines.size(), std::size_t(2));
        QCOMPARE(c.lines[0].name, std::string("Work"));
        QCOMPARE(c.lines[0].count, 3);
        QVERIFY(c.lines[0].coloured);
        QCOMPARE(c.lines[0].color, std::uint32_t(0x00BDF4));
        QCOMPARE(c.lines[1].name, std::string("Home"));
        QCOMPARE(c.lines[1].count, 4);
        QVERIFY(!c.lines[1].coloured);
        for (int i = 0; i < accounts.count(); ++i)
            QCOMPARE(accounts.get_item(i)->get_asinteger("pcount"), rows[i].expected_pcount);
    }

    // No mail anywhere: nothing to show.
    for (int i = 0; i < accounts.count(); ++i) accounts.get_item(i)->set_asinteger("count", 0);
    // With no mail the caption is still built, with 0, but there are no lines.
    const t_popup_content none = build_popup_content(*s.registry);
    QCOMPARE(none.total, 0);
    QVERIFY(none.lines.empty());
    QCOMPARE(none.caption, std::string("You have message (0)"));
}

void popup_test::hint_and_action_texts() {
    // The desktop's default programs come from a fake xdg-mime and desktop entries of our own.
    testing::temp_dir desktop;
    fs::create_directories(desktop.path / "bin");
    fs::create_directories(desktop.path / "data/applications");
    {
        // The script answers only the default-handler queries for mailto and https, naming desktop
        // entries of its own. The entries' Name values are what turn into "Open Mailer" and "Open
        // Browsy".
        std::ofstream(desktop.path / "bin/xdg-mime")
            << "#!/bin/sh\ncase \"$3\" in\nx-scheme-handler/mailto) echo zv-mailer.desktop ;;\n"
               "x-scheme-handler/https) echo zv-browsy.desktop ;;\nesac\n";
        std::ofstream(desktop.path / "data/applications/zv-mailer.desktop") << "[Desktop Entry]\nName=Mailer\nExec=mailer %u\n";
        std::ofstream(desktop.path / "data/applications/zv-browsy.desktop") << "[Desktop Entry]\nName=Browsy\nExec=browsy %u\n";
    }
    // owner_all replaces the file's permissions, which makes the script executable for its owner.
    fs::permissions(desktop.path / "bin/xdg-mime", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The fake bin comes first in PATH, so this xdg-mime is found before any installed one. A
    // default PATH is used if none is set.
    scoped_env path_env("PATH", (desktop.path / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    scoped_env data_env("XDG_DATA_HOME", (desktop.path / "data").string());
    // XDG_DATA_DIRS points at a folder that does not exist, so only the test's own desktop entries
    // can be found.
    scoped_env dirs_env("XDG_DATA_DIRS", (desktop.path / "none").string());

    t_test_settings s;
    // The one account has mail and is enabled, so the content has something to show.
    s.registry->accounts.get_item(0)->set_asinteger("count", 2);
    s.registry->accounts.get_item(0)->checked = true;
    const std::string head = "Action on click of mouse";
    const std::string main_window = "Open main window of program", manager = "Open manager of mail messages";
    struct row {
        const char* show_hint;
        const char* left;
        const char* right;
        std::string hint, left_action, right_action;
    };
    // Hint lines are joined with "\r". "chn" gives no line and an empty right action, while "none"
    // gives none either. With ShowWHint "no" the hint is empty, but the action texts are still
    // filled in.
    const row rows[] = {
        {"yes", "omw", "omm", head + "\rleft button: " + main_window + "\rright button: " + manager, main_window, manager},
        {"yes", "odc", "chn", head + "\rleft button: Open Mailer", "Open Mailer", ""},
        {"yes", "", "odb", head + "\rright button: Open Browsy", "", "Open Browsy"},
        {"yes", "none", "", "", "", ""},
        {"no", "omw", "odb", "", main_window, "Open Browsy"},
    };
    for (const auto& r : rows) {
        s.registry->set("ShowWHint", r.show_hint);
        s.registry->set("WPAction1", r.left);
        s.registry->set("WPAction2", r.right);
        s.registry->set("PopupStyle", "ntf");
        const t_popup_content c = build_popup_content(*s.registry);
        QCOMPARE(c.hint, r.hint);
        QCOMPARE(c.left_action, r.left_action);
        QCOMPARE(c.right_action, r.right_action);
        // popup_hint_text is compared only in rows that show the hint.
        if (r.show_hint == std::string("yes")) QCOMPARE(popup_hint_text(*s.registry), r.hint);
    }

    // A desktop without default programs: their actions have no line.
    scoped_env no_programs("PATH", (desktop.path / "none").string());
    // With PATH on an empty folder, xdg-mime cannot run, so "odc" has no default program and only
    // the right button's line remains.
    s.registry->set("ShowWHint", "yes");
    s.registry->set("WPAction1", "odc");
    s.registry->set("WPAction2", "omm");
    QCOMPARE(popup_hint_text(*s.registry), head + "\rright button: " + manager);
}

void popup_test::window_place_and_look() {
    testing::temp_dir folder;
    // A green picture for the fourth style, drawn at the top-left corner inside the frame.
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(QColor(0, 200, 0));
    QVERIFY(picture.save(QString::fromStdString((folder.path / "bgimg.bmp").string()), "BMP"));

    QPalette palette;
    struct row {
        const char* style;
        // A negative x means the middle column.
        QPoint probe;  // a point near the top inside the frame, from the top-left corner
        QColor top, bottom, frame;
    };
    const row rows[] = {
        {"st1", {-1, 1}, QColor(0xFF, 0xFF, 0xFF), QColor(0xDD, 0xDD, 0xDD), QColor(0xFF, 0xFF, 0xFF)},
        {"st2", {-1, 1}, QColor(0xFF, 0xFF, 0xFF), QColor(0xDD, 0xDD, 0xDD), QColor(0xC0, 0xC0, 0xC0)},
        {"st3", {-1, 1}, QColor(0xFF, 0xFF, 0xFF), QApplication::palette().color(QPalette::Button), QColor(0xFF, 0xFF, 0xFF)},
        {"st4", {2, 2}, QColor(0, 200, 0), QColor(0xFF, 0xFF, 0xFF), QColor(0xC0, 0xC0, 0xC0)},
    };
    for (const auto& r : rows) {
        t_popup_host host;
        // The folder is where st4 finds bgimg.bmp.
        host.show_popup(make_content(r.style), folder.path);
        QWidget* w = host.window();
        QVERIFY(w != nullptr);
        QCOMPARE(w->windowTitle(), QStringLiteral("Splash"));
        QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
        // The window exists at once but stays hidden until a delay passes, so the QTRY checks
        // below wait for it to appear and settle.
        QVERIFY(!w->isVisible());  // shown only after a delay
        QTRY_VERIFY(w->isVisible());
        QTRY_COMPARE(w->geometry().bottomRight(), work_area().bottomRight());
        QVERIFY2(w->width() >= 170 && w->height() >= 30, r.style);

        const QImage image = w->grab().toImage();
        const int x = r.probe.x() < 0 ? image.width() / 2 : r.probe.x();
        QVERIFY2(near(image.pixelColor(x, r.probe.y()), r.top), r.style);
        QVERIFY2(near(image.pixelColor(image.width() / 2, image.height() - 2), r.bottom), r.style);
        // The frame colour is checked exactly, at the top edge's middle pixel and the left edge's
        // middle pixel.
        QVERIFY2(near(image.pixelColor(image.width() / 2, 0), r.frame, 0), r.style);
        QVERIFY2(near(image.pixelColor(0, image.height() / 2), r.frame, 0), r.style);
    }
}

void popup_test::clicks_give_reasons() {
    struct row {
        Qt::MouseButton button;
        bool on_close_mark;
        int reason;
    };
    // A left click in the middle gives reason 1, a right click gives 2, and a left click on the
    // close mark (9 pixels in from the top-right corner) gives 3.
    const row rows[] = {{Qt::LeftButton, false, 1}, {Qt::RightButton, false, 2}, {Qt::LeftButton, true, 3}};
    for (const auto& r : rows) {
        t_popup_host host;
        std::vector<int> reasons;
        host.on_click = [&](int reason) { reasons.push_back(reason); };
        host.show_popup(make_content("st1"), {});
        // The QPointer becomes null once the window is deleted, which the QTRY below waits for.
        QPointer<QWidget> w = host.window();
        QTRY_VERIFY(w && w->isVisible());
        const QPoint at = r.on_close_mark ? QPoint(w->width() - 9, 9) : QPoint(w->width() / 2, w->height() / 2);
        QTest::mouseClick(w, r.button, {}, at);
        QCOMPARE(reasons, std::vector<int>{r.reason});
        QVERIFY(!host.is_open());
        QVERIFY(host.window() == nullptr);
        QTRY_VERIFY(w.isNull());
        // Closing when nothing is open must not call on_click again.
        host.close_popup(false);  // nothing is open: no further report
        QCOMPARE(reasons.size(), std::size_t(1));
    }

    // Closed by the program: reason 0, the window goes away.
    t_popup_host host;
    std::vector<int> reasons;
    host.on_click = [&](int reason) { reasons.push_back(reason); };
    host.show_popup(make_content("st2"), {});
    QPointer<QWidget> w = host.window();
    QTRY_VERIFY(w && w->isVisible());
    // When the program closes the popup, on_click is called with reason 0.
    host.close_popup(true);
    QCOMPARE(reasons, std::vector<int>{0});
    QVERIFY(!host.is_open());
    QTRY_VERIFY(w.isNull());
}

void popup_test::second_show_replaces_first() {
    t_popup_host host;
    std::vector<int> reasons;
    host.on_click = [&](int reason) { reasons.push_back(reason); };
    host.show_popup(make_content("st1"), {});
    QPointer<QWidget> first = host.window();
    QTRY_VERIFY(first && first->isVisible());
    // The second show replaces the first window. The old one is deleted without any click report,
    // and only one "Splash" window remains.
    host.show_popup(make_content("st3"), {});
    QVERIFY(host.window() != nullptr);
    QVERIFY(host.window() != first);
    QTRY_VERIFY(first.isNull());
    QCOMPARE(splash_windows(), 1);
    QVERIFY(reasons.empty());  // the replacement is quiet

    // A renewal without mail closes the popup and shows nothing.
    t_popup_content empty = make_content("st1");
    empty.lines.clear();
    empty.total = 0;
    QPointer<QWidget> second = host.window();
    // Content with no lines and a total of 0 closes the open popup and opens nothing new.
    host.show_popup(empty, {});
    QVERIFY(!host.is_open());
    QTRY_VERIFY(second.isNull());
    QCOMPARE(splash_windows(), 0);
}

void popup_test::notification_without_service_shows_window() {
    // With no notification service on the bus (or no bus at all) the first style's window shows.
    t_popup_host host;
    // No fake service is registered here, so the "ntf" style falls back to a window. It has no
    // notification id and a bottom pixel of 0xDDDDDD, the same as st1 in window_place_and_look.
    host.show_popup(make_content("ntf"), {});
    QTRY_VERIFY(host.window() != nullptr);
    QCOMPARE(host.notification_id(), 0u);
    QTRY_VERIFY(host.window()->isVisible());
    const QImage image = host.window()->grab().toImage();
    QVERIFY(near(image.pixelColor(image.width() / 2, image.height() - 2), QColor(0xDD, 0xDD, 0xDD)));
}

void popup_test::desktop_notification() {
    // Without a private bus the fake service would have nowhere to register, so the case is
    // skipped.
    if (!private_bus->running())
        QSKIP("dbus-daemon is not installed (package \"dbus\"): the desktop notification cases need a private bus");
    t_fake_service fake;
    QVERIFY(fake.ok);
    fake_notifications& service = fake.service;

    t_popup_host host;
    std::vector<int> reasons;
    host.on_click = [&](int reason) { reasons.push_back(reason); };
    t_popup_content content = make_content("ntf");
    content.left_action = "Open main window of program";
    content.right_action = "Open manager of mail messages";

    // The first notification.
    host.show_popup(content, {});
    // The call goes over D-Bus asynchronously, so the id is polled. It is 42, the first new id the
    // fake hands out.
    QTRY_COMPARE(host.notification_id(), 42u);
    QVERIFY(host.window() == nullptr);
    QVERIFY(host.is_open());
    QCOMPARE(service.notified.size(), std::size_t(1));
    const auto& first = service.notified[0];
    QCOMPARE(first.app, QStringLiteral("Zidirevor"));
    QCOMPARE(first.replaces, 0u);
    QCOMPARE(first.icon, QStringLiteral("zidirevor"));
    QCOMPARE(first.summary, QStringLiteral("You have message (7)"));
    QCOMPARE(first.body, QStringLiteral("Work: 3\nHome <x>: 4"));
    // Actions are key and label pairs: "default" carries the left action's text, and "right"
    // carries the right action's.
    QCOMPARE(first.actions, QStringList({"default", "Open main window of program", "right", "Open manager of mail messages"}));
    QCOMPARE(first.hints.value("category").toString(), QStringLiteral("email.arrived"));
    QCOMPARE(first.hints.value("desktop-entry").toString(), QStringLiteral("zidirevor"));
    QCOMPARE(first.timeout, 0);

    // A renewal replaces it; a service that reads markup gets the names escaped.
    service.capabilities << QStringLiteral("body-markup");
    content.right_action.clear();
    host.show_popup(content, {});
    QTRY_COMPARE(service.notified.size(), std::size_t(2));
    QCOMPARE(service.notified[1].replaces, 42u);
    QCOMPARE(service.notified[1].body, QStringLiteral("Work: 3\nHome &lt;x&gt;: 4"));
    QCOMPARE(service.notified[1].actions, QStringList({"default", "Open main window of program"}));
    QTRY_COMPARE(host.notification_id(), 42u);
    QVERIFY(service.closed.empty());

    // The right action is the right click.
    fake.emit_signal("ActionInvoked", {42u, QStringLiteral("right")});
    QTRY_COMPARE(reasons, std::vector<int>{2});
    QVERIFY(!host.is_open());

    // Closed by the program: the service is told.
    host.show_popup(content, {});
    // That notification was closed, so this show is new and the fake hands out 43.
    QTRY_COMPARE(host.notification_id(), 43u);
    host.close_popup(true);
    QCOMPARE(reasons, (std::vector<int>{2, 0}));
    QTRY_VERIFY(std::find(service.closed.begin(), service.closed.end(), 43u) != service.closed.end());

    // Its late "dismissed" report is not a click; the next notification's default action is.
    host.show_popup(content, {});
    QTRY_COMPARE(host.notification_id(), 44u);
    // A close report for 43, which is no longer current, is ignored. The default action on 44 is
    // the left click, reason 1.
    fake.emit_signal("NotificationClosed", {43u, 2u});
    fake.emit_signal("ActionInvoked", {44u, QStringLiteral("default")});
    QTRY_COMPARE(reasons, (std::vector<int>{2, 0, 1}));

    // Dismissed by the user: the close mark.
    host.show_popup(content, {});
    QTRY_COMPARE(host.notification_id(), 45u);
    // A user dismissal of the current notification is reported as the close mark, reason 3, and
    // leaves nothing open.
    fake.emit_signal("NotificationClosed", {45u, 2u});
    QTRY_COMPARE(reasons, (std::vector<int>{2, 0, 1, 3}));
    QVERIFY(!host.is_open());
    QVERIFY(host.window() == nullptr);
}

int main(int argc, char** argv) {
    // The bus must be chosen before Qt first reaches for it.
    t_private_bus bus;
    private_bus = &bus;
    // Without a daemon, the address names a path that does not exist, so Qt finds no bus and no
    // desktop notification can reach the user's session.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.running() ? bus.address().c_str() : "unix:path=/nonexistent/zv-no-bus", 1);
    // The offscreen platform is used unless the environment already chooses one.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    popup_test test;
    return QTest::qExec(&test, argc, argv);
}

#include "popup_test.moc"
