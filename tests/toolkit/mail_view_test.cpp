// The preview viewer: text converted at the edge, links and addresses detected and dispatched on a
// double-click, attachments and pictures as anchors of their parts, picture widths, broken mail.
#include <QLineEdit>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QtTest>

#include "manager/message_list.h"
#include "manager/preview.h"
#include "net/Encryption.h"
#include "platform/errors.h"
#include "support/quiet_boxes.h"
#include "support/temp_dir.h"
#include "toolkit/MailViewX.h"

using namespace zv;
using namespace std::string_literals;

namespace {

// A 24-bit Windows bitmap of one colour.
std::string bmp(int width, int height) {
    // Four bytes of `v`, least significant byte first.
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // Each row is padded to a multiple of 4 bytes: width 40 gives 120 bytes and width 1 gives 4.
    const int stride = (width * 3 + 3) / 4 * 4;
    // Every byte is 0x40, so each pixel decodes as (0x40, 0x40, 0x40), as the picture test checks.
    const std::string pixels(static_cast<std::size_t>(stride * height), '\x40');
    // The 40-byte information header. The height is positive, and 2835 pixels per metre is given
    // for both axes.
    const std::string info = le32(40) + le32(width) + le32(height) + std::string("\x01\x00\x18\x00", 4) + le32(0) +
                             le32(static_cast<std::uint32_t>(pixels.size())) + le32(2835) + le32(2835) + le32(0) + le32(0);
    // The 14-byte file header: "BM", the total size, a reserved zero, and the pixel offset 14 + 40
    // = 54.
    return "BM" + le32(static_cast<std::uint32_t>(14 + info.size() + pixels.size())) + le32(0) +
           le32(static_cast<std::uint32_t>(14 + info.size())) + info + pixels;
}

// One part under the boundary "m" with its body in base64. The caller adds the closing "--m--".
std::string picture_part(int width, int height) {
    return "--m\r\nContent-Type: image/bmp\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           TEncryption::base64_encode(bmp(width, height)) + "\r\n";
}

// A settings store in a temporary folder and a message list for the records.
struct env {
    // Members are built in declaration order: the folder first, then the settings that use its
    // path, then the list that takes the settings.
    testing::temp_dir dir;
    testing::quiet_boxes boxes;
    t_registry settings{places(dir.path), boxes};
    t_message_list list{settings};

    // Every path lies inside the temporary folder, and the store is marked read-only.
    static t_registry_places places(const std::filesystem::path& root) {
        t_registry_places p;
        p.program_file = root / "bin" / "zidirevor";
        p.settings_file = root / "Setup.ini";
        p.system_settings_file = root / "no-system.ini";
        p.resource_folder = root;
        p.read_only = true;
        return p;
    }

    // Adds an inbox record with the given subject, a fixed sender and the raw source. The memo's
    // length comes from source.size(), so NUL bytes inside the source are kept.
    t_preview preview_of(const std::string& subject, const std::string& source) {
        t_record* r = list.inbox.add();
        r->set_asstring(in_subject, subject);
        r->set_asstring(in_from, "Anna <anna@example.org>");
        r->set_asmemo(in_source, t_memo{static_cast<std::int32_t>(source.size()), source.data()});
        return build_preview(r, settings);
    }
};

// The middle of the first place the text stands, in the viewport's coordinates.
QPoint point_of(TMailViewX& view, const QString& text) {
    // Returns (-1, -1) when the text is absent. The middle is the average of the match's ends, so
    // a match over positions 10 to 20 gives 15.
    QTextCursor found = view.document()->find(text);
    if (found.isNull()) return {-1, -1};
    QTextCursor middle(view.document());
    middle.setPosition((found.selectionStart() + found.selectionEnd()) / 2);
    return view.cursorRect(middle).center();
}

QTextCharFormat format_at(TMailViewX& view, const QString& text) {
    QTextCursor found = view.document()->find(text);
    QTextCursor inside(view.document());
    // One past the start, because a cursor's charFormat is the format of the character just before
    // it.
    inside.setPosition(found.selectionStart() + 1);
    return inside.charFormat();
}

// The pictures the document shows: their part anchors and drawn sizes.
std::vector<QTextImageFormat> pictures_of(const TMailViewX& view) {
    // Walks every fragment of every block and keeps only images named "zv-picture:…". Other images
    // in the document are skipped.
    std::vector<QTextImageFormat> out;
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isImageFormat() && f.toImageFormat().name().startsWith("zv-picture:")) out.push_back(f.toImageFormat());
        }
    return out;
}

// Records each dispatch from the viewer so a test can compare what was opened, and in what order.
struct dispatch_log {
    std::vector<std::string> links, addresses;
    std::vector<int> parts;
    int elsewhere = 0;
    void attach(TMailViewX& view) {
        view.on_link = [this](const std::string& s) { links.push_back(s); };
        view.on_address = [this](const std::string& s) { addresses.push_back(s); };
        view.on_part = [this](int p) { parts.push_back(p); };
        view.on_elsewhere = [this] { ++elsewhere; };
    }
    // The viewer shown on the screen, as a double-click needs it.
    bool attach_shown(TMailViewX& view, int height) {
        attach(view);
        view.resize(700, height);
        view.show();
        return QTest::qWaitForWindowExposed(&view);
    }
};

}  // namespace

class mail_view_test : public QObject {
    Q_OBJECT

private slots:
    void cyrillic_text_is_converted_at_the_edge() {
        env e;
        TMailViewX view;
        // The body is KOI8-R bytes; the viewer must show them as the Cyrillic text checked below.
        view.show_preview(e.preview_of(win("Отчёт за май"),
                                       "Content-Type: text/plain; charset=koi8-r\r\n\r\n\xf0\xd2\xc9\xd7\xc5\xd4, \xcd\xc9\xd2\r\n"));
        const QString shown = view.toPlainText();
        QVERIFY2(shown.contains(QString::fromUtf8("Отчёт за май")), qPrintable(shown));
        QVERIFY2(shown.contains(QString::fromUtf8("Привет, мир")), qPrintable(shown));
        QCOMPARE(view.documentTitle(), QString::fromUtf8("Отчёт за май"));
        // Read-only, yet the keyboard can still select text and the viewer takes focus by Tab and
        // by click.
        QVERIFY(view.isReadOnly());
        QVERIFY(view.textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QCOMPARE(view.focusPolicy(), Qt::StrongFocus);
    }

    void links_and_addresses_are_detected_and_double_clicks_dispatched() {
        env e;
        TMailViewX view;
        dispatch_log log;
        QVERIFY(log.attach_shown(view, 400));
        view.show_preview(e.preview_of("Links", "Content-Type: text/plain\r\n\r\n"
                                                "See https://example.org/a?b=1. Then write\r\n"
                                                "to ivan.petrov@mail.example.ru or visit www.example.com, thanks\r\n"));
        const QTextCharFormat link = format_at(view, "https://example.org");
        QVERIFY(link.isAnchor());
        QCOMPARE(link.anchorHref(), QString("https://example.org/a?b=1"));  // the full stop is no part of it
        QVERIFY(link.fontUnderline());
        QCOMPARE(link.foreground().color(), QColor(0, 0, 0x80));  // ColorG 0x800000: the low byte is red
        QVERIFY(format_at(view, "ivan.petrov").isAnchor());
        QVERIFY(!format_at(view, "Then write").isAnchor());

        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, point_of(view, "example.org/a"));
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, point_of(view, "petrov@mail"));
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, point_of(view, "www.example.com"));
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, point_of(view, "Then write"));
        QCOMPARE(log.links, (std::vector<std::string>{"https://example.org/a?b=1", "www.example.com"}));
        QCOMPARE(log.addresses, std::vector<std::string>{"ivan.petrov@mail.example.ru"});
        QCOMPARE(log.elsewhere, 1);
        QVERIFY(log.parts.empty());
    }

    void attachments_and_pictures_open_their_parts() {
        env e;
        TMailViewX view;
        dispatch_log log;
        QVERIFY(log.attach_shown(view, 600));
        const t_preview preview = e.preview_of(
            "Files", "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                     "--m\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
                     "--m\r\nContent-Type: application/pdf; name=\"Report.pdf\"\r\nContent-Disposition: attachment\r\n\r\n%PDF\r\n" +
                         picture_part(40, 30) + "--m--\r\n");
        // The PDF and the picture are both listed as attachments.
        QCOMPARE(int(preview.attachments.size()), 2);
        // The picture's part number, taken from the preview's image list.
        const int pdf = preview.attachments[0].part, picture = preview.images.at(0);
        view.show_preview(preview);
        QVERIFY(view.toPlainText().contains("Report.pdf"));
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, point_of(view, "Report.pdf"));
        QCOMPARE(log.parts, std::vector<int>{pdf});

        const auto pictures = pictures_of(view);
        QCOMPARE(int(pictures.size()), 1);
        // The picture's anchor names its part as "zv-part:<number>".
        QCOMPARE(pictures[0].anchorHref(), QString("zv-part:%1").arg(picture));
        // The picture stands at the end of the document: a double-click on it opens its part.
        QTextCursor end(view.document());
        end.movePosition(QTextCursor::End);
        // End then Left puts the cursor just before the last character, the picture. The click, 20
        // pixels right of that and 10 above its bottom, lands inside the 40 × 30 image.
        end.movePosition(QTextCursor::Left);
        const QRect r = view.cursorRect(end);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(r.left() + 20, r.bottom() - 10));
        QCOMPARE(log.parts, (std::vector<int>{pdf, picture}));
        QCOMPARE(log.elsewhere, 0);
    }

    // Tab goes through the anchors in document order and on out of the viewer after the last one;
    // Shift+Tab the other way, out before the first. Enter on each does what a double-click does.
    void keyboard_goes_from_anchor_to_anchor_and_enter_opens_it() {
        env e;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* before = new QLineEdit(&window);
        auto* view = new TMailViewX(&window);
        auto* after = new QLineEdit(&window);
        for (QWidget* w : {static_cast<QWidget*>(before), static_cast<QWidget*>(view), static_cast<QWidget*>(after)})
            layout->addWidget(w);
        dispatch_log log;
        log.attach(*view);
        window.resize(700, 600);
        window.show();
        window.activateWindow();
        // Focus moves by Tab only in an active window, so the test waits for one.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const t_preview preview = e.preview_of(
            "Keys", "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                    "--m\r\nContent-Type: text/plain\r\n\r\nSee https://example.org/a and write to ann@example.com.\r\n"
                    "--m\r\nContent-Type: application/pdf; name=\"Report.pdf\"\r\nContent-Disposition: attachment\r\n\r\n%PDF\r\n" +
                        picture_part(40, 30) + "--m--\r\n");
        const int pdf = preview.attachments.at(0).part, picture = preview.images.at(0);
        view->show_preview(preview);

        // The anchors as the keyboard selects them: each attachment's icon and name (the picture
        // is one too), the link, the address, the picture.
        const QString object(QChar::ObjectReplacementCharacter);
        const QStringList anchors = {object + " Report.pdf", object + " image.bmp", "https://example.org/a",
                                     "ann@example.com", object};
        // The picture's own part is also the second attachment, which is why it appears twice
        // among the anchors.
        QCOMPARE(preview.attachments.at(1).part, picture);
        before->setFocus();
        for (const QString& anchor : anchors) {
            // Tab goes to whichever widget holds focus, the line edit first and then the viewer.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), view);
            QCOMPARE(view->textCursor().selectedText(), anchor);
        }
        // After the last anchor, Tab leaves the viewer and clears its selection.
        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), after);
        QVERIFY(!view->textCursor().hasSelection());
        for (auto it = anchors.rbegin(); it != anchors.rend(); ++it) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), view);
            QCOMPARE(view->textCursor().selectedText(), *it);
        }
        QTest::keyClick(view, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), before);

        // Enter on each anchor in turn.
        for (int i = 0; i < anchors.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // Return and Enter alternate; both open the selected anchor.
            QTest::keyClick(view, i % 2 ? Qt::Key_Enter : Qt::Key_Return);
        }
        // The PDF name, the picture's attachment name and the picture itself open their parts:
        // pdf, picture, picture.
        QCOMPARE(log.parts, (std::vector<int>{pdf, picture, picture}));
        QCOMPARE(log.links, std::vector<std::string>{"https://example.org/a"});
        QCOMPARE(log.addresses, std::vector<std::string>{"ann@example.com"});
        QCOMPARE(log.elsewhere, 0);
    }

    void pictures_are_shown_at_their_width_or_graphic_px() {
        const struct {
            const char* stretch;
            int width, shown_width, shown_height;
        } rows[] = {{"yes", 640, 300, 15}, {"yes", 100, 100, 32}, {"no", 640, 640, 32}};
        for (const auto& row : rows) {
            env e;
            e.settings.set("StretchGraphic", row.stretch);
            TMailViewX view;
            view.show_preview(e.preview_of("Pictures", "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n" +
                                                           picture_part(row.width, 32) + "--m--\r\n"));
            const auto pictures = pictures_of(view);
            QCOMPARE(int(pictures.size()), 1);
            QCOMPARE(qRound(pictures[0].width()), row.shown_width);
            QCOMPARE(qRound(pictures[0].height()), row.shown_height);
            // The resource stored under the picture's name keeps the original pixels and width,
            // whatever size is shown.
            const QImage decoded =
                view.document()->resource(QTextDocument::ImageResource, QUrl(pictures[0].name())).value<QImage>();
            QCOMPARE(decoded.width(), row.width);
            QCOMPARE(decoded.pixelColor(0, 0), QColor(0x40, 0x40, 0x40));
        }
    }

    void a_message_not_read_or_broken_still_shows_its_note_and_text() {
        env e;
        TMailViewX view;
        // Listed only: the note says so.
        t_record* listed = e.list.inbox.add();
        listed->set_asstring(in_subject, "Later");
        view.show_preview(build_preview(listed, e.settings));
        // A record without source gets this note in place of a body.
        QVERIFY(view.toPlainText().contains("Message is not received. (Press Ctrl+G for reception)"));
        const QTextBlock note = view.document()->findBlock(view.document()->find("Message is not received").position());
        QCOMPARE(note.blockFormat().background().color(), QColor(0xFF, 0xFF, 0xBB));  // BackgroundE 0xBBFFFF

        // Junk: NUL bytes, a multipart never closed, a picture that is no picture.
        const std::string junk = "Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\nContent-Type: text/plain\r\n\r\n"
                               "rest\0of\xff text\r\n--x\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                 "R0lGODlhAQABAIAAAP///wAAACw=\r\n"s;
        view.show_preview(e.preview_of("Junk", junk));
        QVERIFY2(view.toPlainText().contains("Junk"), qPrintable(view.toPlainText()));
        QVERIFY2(view.toPlainText().contains("rest"), qPrintable(view.toPlainText()));
        // The image part is no valid picture, so no picture appears, while the subject and text
        // above still do.
        QVERIFY(pictures_of(view).empty());

        // Clearing leaves an empty document titled "empty".
        view.clear_preview();
        QVERIFY(view.toPlainText().isEmpty());
        QCOMPARE(view.documentTitle(), QString("empty"));
    }
};

// The moc include is needed because this Q_OBJECT class is declared in the .cpp file.
QTEST_MAIN(mail_view_test)
#include "mail_view_test.moc"
