// The update check against the local HTTP server of tests/servers: which answers show the notice,
// that no request is made unless asked for, and that a slow server holds up neither the start nor
// the end of the program.
#include <QtTest>

#include <chrono>

#include "net/http.h"
#include "support/smtp_servers.h"
#include "watch/update_check.h"
#include "watch/version_notice.h"
#include "watch/window_fixture.h"

using namespace zv;
using zv::testing::window_fixture;

namespace {

const zv::testing::SmtpServers& servers() {
    static const zv::testing::SmtpServers s(std::getenv("ZV_SMTP_SERVERS") ? std::getenv("ZV_SMTP_SERVERS") : "");
    return s;
}

// The lines of the server's request log, to count requests.
int logged_requests() {
    QFile log(QString::fromStdString(servers().value("HTTP_LOG")));
    if (!log.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(log.readAll().count("GET "));
}

long long ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The program's own version with its last number changed by `delta`.
std::string near_version(int delta) {
    const QStringList parts = QString::fromStdString(ZV_VERSION).split(QLatin1Char('.'));
    QStringList out = parts;
    out[3] = QString::number(parts[3].toInt() + delta);
    return out.join(QLatin1Char('.')).toStdString();
}

}  // namespace

class UpdateCheckTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        const bool logic_only = QByteArray(QTest::currentTestFunction()) == "announced_versions";
        if (!logic_only && !servers().available()) QSKIP("no test servers (tests/servers/smtp-servers)");
    }

    void answers_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");  // the version in the notice, "" for no notice
        const QString higher = QString::fromStdString(near_version(+1));
        // The program's last number may be 0: an older build then differs earlier.
        const QString lower = QString::fromStdString(ZV_VERSION).endsWith(QLatin1String(".0"))
                                  ? QStringLiteral("0.0.0.1")
                                  : QString::fromStdString(near_version(-1));
        QTest::newRow("same version") << "/say/" ZV_VERSION << "";
        QTest::newRow("last number higher") << "/say/" + higher << higher;
        QTest::newRow("older build") << "/say/" + lower << "";
        QTest::newRow("two numbers") << "/say/2.5" << "";
        QTest::newRow("five numbers") << "/say/1.2.3.4.5" << "";
        QTest::newRow("html page") << "/say/%3Chtml%3E%3Cbody%3E1.2.3.4%3C%2Fbody%3E%3C%2Fhtml%3E" << "";
        QTest::newRow("empty body") << "/say/" << "";
        QTest::newRow("not found") << "/missing" << "";
        QTest::newRow("redirect") << "/moved" << "";
    }

    // Every answer is judged on the main thread; only a version higher than the program's own
    // shows the notice, after its delay, at the bottom-right corner of the work area.
    void answers() {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        window_fixture f(1);
        f.settings->set("UpdateURL", servers().http_url(path.toStdString()));
        t_version_notice notice(*f.settings, QStringLiteral("Zidirevor"));
        notice.show_delay_ms = 200;
        const int before = logged_requests();
        QVERIFY(notice.check());
        QTRY_VERIFY_WITH_TIMEOUT(!notice.request().running(), 10000);
        QCOMPARE(logged_requests(), before + 1);
        if (shown.isEmpty()) {
            QTest::qWait(300);
            QVERIFY(notice.window() == nullptr);
            return;
        }
        QWidget* window = notice.window();
        QVERIFY(window != nullptr);
        QVERIFY(!window->isVisible());  // the delay first
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 3000);
        QCOMPARE(window->windowTitle(), QStringLiteral("CheckVersion"));
        QCOMPARE(window->height(), 100);
        QTRY_COMPARE_WITH_TIMEOUT(window->geometry().bottomRight(),
                                  QGuiApplication::primaryScreen()->availableGeometry().bottomRight(), 2000);
        QCOMPARE(notice.message(), "The new version is found " + shown);
        QVERIFY(notice.check() == false);  // at most one notice
        QPointer<QWidget> gone = window;
        QTest::mouseClick(window, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), 2000);
    }

    void no_request_unless_asked() {
        window_fixture f(1);
        const int before = logged_requests();
        {
            t_version_notice notice(*f.settings, QStringLiteral("Zidirevor"));
            QCOMPARE(f.settings->get("UpdateURL"), std::string());  // empty by default
            QVERIFY(!notice.check());
            f.settings->set("UpdateURL", servers().http_url("/say/9.9.9.9"));
            f.settings->set("CheckNewVersion", "no");
            QVERIFY(!notice.check());
        }
        QTest::qWait(300);
        QCOMPARE(logged_requests(), before);

        // An address that is not http:// or https:// is refused and said so; no request goes out,
        // not even to the HTTP server it names.
        t_version_notice notice(*f.settings, QStringLiteral("Zidirevor"));
        f.settings->set("CheckNewVersion", "yes");
        const std::string ftp = "ftp://" + servers().host() + ":" + servers().value("HTTP_PORT") + "/say/9.9.9.9";
        f.settings->set("UpdateURL", ftp);
        QVERIFY(!notice.check());
        QCOMPARE(notice.request().problem(),
                 "update check: UpdateURL \"" + ftp + "\" does not begin with http:// or https://; no request was made");
        QTest::qWait(300);
        QCOMPARE(logged_requests(), before);
        QVERIFY(notice.window() == nullptr);
    }

    // A server that drips its answer: check() returns at once, the main thread keeps running
    // while the request goes on, and the end of the program does not wait for it.
    void slow_server_delays_nothing() {
        window_fixture f(1);
        f.settings->set("UpdateURL", servers().http_url("/slow"));
        auto notice = std::make_unique<t_version_notice>(*f.settings, QStringLiteral("Zidirevor"));
        auto start = std::chrono::steady_clock::now();
        QVERIFY(notice->check());
        QVERIFY(ms_since(start) < 500);
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(1500);
        QVERIFY(notice->request().running());  // the window is up while the request still runs
        start = std::chrono::steady_clock::now();
        notice.reset();
        QVERIFY2(ms_since(start) < 2000, "the stop at program end waited for the server");
    }

    // The logic alone: what counts as a version, and which one is worth a notice against ours.
    void announced_versions_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("ours");
        QTest::addColumn<QByteArray>("shown");  // "" for no notice
        QTest::newRow("last number higher") << QByteArray(" 1.2.3.5\r\n") << QByteArray("1.2.3.4") << QByteArray("1.2.3.5");
        QTest::newRow("first differing number decides") << QByteArray("1.3.0.0") << QByteArray("1.2.9.9") << QByteArray("1.3.0.0");
        QTest::newRow("numbers, not texts") << QByteArray("10.0.0.0") << QByteArray("9.9.9.9") << QByteArray("10.0.0.0");
        QTest::newRow("five digits and zeros") << QByteArray("00002.0.0.99999") << QByteArray("1.9.9.9") << QByteArray("00002.0.0.99999");
        QTest::newRow("same") << QByteArray("1.2.3.4\r\n") << QByteArray("1.2.3.4") << QByteArray();
        QTest::newRow("same with zeros") << QByteArray("01.2.3.4") << QByteArray("1.2.3.4") << QByteArray();
        QTest::newRow("older build") << QByteArray("1.2.3.3") << QByteArray("1.2.3.4") << QByteArray();
        QTest::newRow("older, numerically") << QByteArray("9.9.9.9") << QByteArray("10.0.0.0") << QByteArray();
        QTest::newRow("dots only") << QByteArray("...") << QByteArray("1.2.3.4") << QByteArray();
        QTest::newRow("empty field") << QByteArray("9..0.0") << QByteArray("1.2.3.4") << QByteArray();
        QTest::newRow("dot at the end") << QByteArray("9.0.0.") << QByteArray("1.2.3.4") << QByteArray();
        QTest::newRow("dot at the start") << QByteArray(".9.0.0") << QByteArray("1.2.3.4") << QByteArray();
        QTest::newRow("three numbers") << QByteArray("9.0.0") << QByteArray("1.2.3.4") << QByteArray();
        QTest::newRow("five numbers") << QByteArray("9.0.0.0.0") << QByteArray("1.2.3.4") << QByteArray();
        QTest::newRow("six digits") << QByteArray("100000.0.0.0") << QByteArray("1.2.3.4") << QByteArray();
        QTest::newRow("200001 digits") << QByteArray(200001, '9') + ".0.0.0" << QByteArray("1.2.3.4") << QByteArray();
        QTest::newRow("letter") << QByteArray("1.2.3.a") << QByteArray("1.2.3.4") << QByteArray();
        QTest::newRow("sign") << QByteArray("+9.2.3.4") << QByteArray("1.2.3.4") << QByteArray();
        QTest::newRow("blank inside") << QByteArray("9 .2.3.4") << QByteArray("1.2.3.4") << QByteArray();
        QTest::newRow("empty") << QByteArray("") << QByteArray("1.2.3.4") << QByteArray();
    }

    void announced_versions() {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, ours);
        QFETCH(QByteArray, shown);
        QCOMPARE(announced_version(answer.toStdString(), ours.toStdString()), shown.toStdString());
    }
};

QTEST_MAIN(UpdateCheckTest)
#include "update_check_test.moc"
