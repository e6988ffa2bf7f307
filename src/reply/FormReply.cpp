/*
 * A window for writing a reply and sending it by SMTP on a worker thread. show_reply fills the
 * sender, recipient, subject and body. send checks that each field fits the code page and passes
 * check_reply, records the recipient in the address book, and starts t_send_worker. The worker
 * reports through log and finished. finished queues report_outcome, which drops the worker and
 * shows the result. worker_ and closing_ are shared by send, the reports, closeEvent and the
 * destructor: while worker_ exists the controls are disabled, and closing_ suppresses the result
 * boxes. Files are attached through browse and drops, and removed with Delete.
 */
#include "reply/FormReply.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QShortcut>
#include <QTextCursor>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "accounts/unkept_note.h"
#include "manager/message_files.h"
#include "mime/dates.h"
#include "net/smtp.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/locale.h"
#include "prefs/prefs_logic.h"
#include "toolkit/NotesX.h"
#include "toolkit/icons.h"
#include "toolkit/qt_text.h"
#include "toolkit/window_place.h"

namespace zv {

namespace {

// The path column shows the full path and also keeps it under Qt::UserRole, where fields_checked
// and open_attachment read it.
enum t_attachment_column { col_name, col_size, col_path };

// The default is Times New Roman 12. A stored size is used only when it parses as a positive
// integer, and is capped at 52; a size of 80 becomes 52, while 0 or non-digits keep 12.
QFont content_font(const std::string& stored) {
    const t_font_text f = split_font(stored);
    QFont font(QStringLiteral("Times New Roman"), 12);
    if (!f.name.empty()) font.setFamily(qt_text(f.name));
    std::int32_t size = 0;
    if (try_str_to_int(f.size, size) && size > 0) font.setPointSize(std::min(size, 52));
    return font;
}

// Commands sent and data sent share dark blue, errors are dark red, and headings and every other
// kind are black.
QColor colour_of(t_smtp_log_line::t_kind kind) {
    switch (kind) {
        case t_smtp_log_line::sent:
        case t_smtp_log_line::data: return QColor(0x00, 0x00, 0x80);   // dark blue
        case t_smtp_log_line::error: return QColor(0x80, 0x00, 0x00);  // dark red
        default: return Qt::black;
    }
}

}  // namespace

// WA_DeleteOnClose makes the window destroy itself once closed, so the destructor runs after
// closeEvent.
TForm3::TForm3(t_registry& settings, QWidget* parent)
    : QWidget(parent, Qt::Window), settings_(settings), book_(settings.address_book) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(qt_text(" " + settings_.text(176)));
    setWindowIcon(program_icon("mainicon"));
    setAcceptDrops(true);
    // Every message sent names the program in its X-Mailer header, and no library.
    set_mailer_name(reply_mailer_name(settings_.program_build));
    set_library_name("");
    build();
    // The program's end closes the window, which stops its send and waits for it.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { close(); });
}

// Stops a send still running and waits for it. Only non-user events are pumped, so the worker's
// reports can still be delivered but nothing typed acts on a window being destroyed.
TForm3::~TForm3() {
    if (worker_) {
        worker_->stop();
        while (!worker_->ended()) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
            QThread::msleep(1);
        }
    }
}

void TForm3::build() {
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    layout->addWidget(pages_, 1);

    auto* message = new QWidget;
    auto* grid = new QGridLayout(message);
    // Puts the setting text with the given number in column 0 of the given row, aligned to the
    // top.
    auto label = [&](int text, int row) { grid->addWidget(new QLabel(qt_text(settings_.text(text))), row, 0, Qt::AlignTop); };
    label(36, 0);
    sender_ = new QComboBox;
    grid->addWidget(sender_, 0, 1, 1, 2);
    label(180, 1);
    recipient_ = new QComboBox;
    recipient_->setEditable(true);
    // NoInsert keeps typed text from becoming a list entry; the list holds only address book
    // names.
    recipient_->setInsertPolicy(QComboBox::NoInsert);
    recipient_->completer()->setCompletionMode(QCompleter::PopupCompletion);
    recipient_->completer()->setFilterMode(Qt::MatchContains);
    recipient_->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    // Filtering the drop-down view lets eventFilter treat Delete there as removing an address book
    // entry.
    recipient_->view()->installEventFilter(this);
    // Choosing an entry may fill in the subject; see recipient_chosen.
    connect(recipient_, qOverload<int>(&QComboBox::activated), this, &TForm3::recipient_chosen);
    grid->addWidget(recipient_, 1, 1, 1, 2);
    label(37, 2);
    subject_ = new QLineEdit;
    grid->addWidget(subject_, 2, 1, 1, 2);
    label(181, 3);
    attachments_ = new QTreeWidget;
    attachments_->setColumnCount(3);
    attachments_->setHeaderHidden(true);
    attachments_->setRootIsDecorated(false);
    attachments_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    attachments_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The filter makes Delete in the list remove the selected attachments.
    attachments_->installEventFilter(this);
    connect(attachments_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { open_attachment(item); });
    grid->addWidget(attachments_, 3, 1);
    browse_ = new QPushButton(qt_text(settings_.text(68) + "..."));
    connect(browse_, &QPushButton::clicked, this, &TForm3::browse);
    grid->addWidget(browse_, 3, 2, Qt::AlignTop);
    body_ = new QPlainTextEdit;
    body_->setFont(content_font(settings_.get("FontContent")));
    body_->setAcceptDrops(false);  // drops go to the window: files attach, text goes in here
    grid->addWidget(body_, 4, 0, 1, 3);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);
    pages_->addTab(message, qt_text(settings_.text(179)));

    log_ = new QTextEdit;
    log_->setReadOnly(true);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    log_->setFont(mono);
    pages_->addTab(log_, qt_text(settings_.text(34) + " / " + settings_.text(175)));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    send_button_ = new QPushButton(qt_text(settings_.text(182)));
    close_button_ = new QPushButton(qt_text(settings_.text(191)));
    connect(send_button_, &QPushButton::clicked, this, &TForm3::send);
    connect(close_button_, &QPushButton::clicked, this, &TForm3::close);
    buttons->addWidget(send_button_);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);

    // Ctrl+Enter sends from wherever the focus is; Esc closes.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [this] { guarded("reply window", [this] { send(); }); });
    // Esc goes through close_asking, so typed text is not lost without a question.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            [this] { guarded("reply window", [this] { close_asking(); }); });

    // Room for two rows plus 8 pixels. It is also kept as the starting height used by
    // fit_attachment_list.
    first_list_height_ = 2 * attachments_->fontMetrics().height() + 8;
    attachments_->setFixedHeight(first_list_height_);
    resize(600, 480);
}

void TForm3::show_reply(const std::string& recipient, const std::string& subject, const t_record* account,
                        const std::string& body) {
    sender_->clear();
    for (int i = 0; i < settings_.accounts.count(); ++i) {
        const t_record* r = settings_.accounts.get_item(i);
        sender_->addItem(qt_text(r->get_asstring("email")), qt_text(r->get_asstring("name")));
    }
    // findData looks up the account name kept as item data; no account, or a name not found,
    // leaves index -1, which sender_account reads as no sender.
    sender_->setCurrentIndex(account ? sender_->findData(qt_text(account->get_asstring("name"))) : -1);
    fill_recipients();
    recipient_->setEditText(qt_text(recipient));
    subject_->setText(qt_text(subject));
    QString text = qt_text(body);
    // CRLF is replaced before the lone CR, so each CRLF becomes one line break rather than two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    body_->setPlainText(text);
    // The programmatic fill is not counted as typing, so closing straight away asks nothing.
    mark_untyped();
    show();
    raise();
    activateWindow();
}

void TForm3::fill_recipients() {
    // The book is reloaded from disk each time; a load problem is shown but the list is still
    // filled from what the table holds.
    const std::string problem = book_.load();
    if (!problem.empty()) settings_.boxes().warning(problem);
    // The typed text is saved and put back, because clear() would otherwise wipe it along with the
    // list.
    const QString typed = recipient_->currentText();
    recipient_->clear();
    for (int i = 0; i < book_.table.count(); ++i) recipient_->addItem(qt_text(book_.table.get_item(i)->get_asstring("name")));
    recipient_->setEditText(typed);
}

void TForm3::recipient_chosen(int index) {
    // The subject is filled only when it is empty after trimming control characters, so a subject
    // the user typed is kept.
    if (index < 0 || !trim_controls(win_text(subject_->text())).empty()) return;
    subject_->setText(qt_text(book_.subject_of(win_text(recipient_->itemText(index)))));
}

// Looks the account up again by name, so an account no longer in the settings yields null.
t_record* TForm3::sender_account() const {
    if (sender_->currentIndex() < 0) return nullptr;
    const std::string name = win_text(sender_->currentData().toString());
    for (int i = 0; i < settings_.accounts.count(); ++i)
        if (settings_.accounts.get_item(i)->get_asstring("name") == name) return settings_.accounts.get_item(i);
    return nullptr;
}

// The fields as windows-1251 text. A character that code page cannot hold would be sent as "?":
// it gets its note at its control, and EAbort ends the send silently.
t_reply_fields TForm3::fields_checked() {
    t_reply_fields fields;
    // This array and out must list the same three fields in the same order: recipient, subject,
    // body.
    const std::pair<QWidget*, QString> typed[] = {
        {recipient_, recipient_->currentText()}, {subject_, subject_->text()}, {body_, body_->toPlainText()}};
    std::string* out[] = {&fields.recipient, &fields.subject, &fields.body};
    for (std::size_t i = 0; i < std::size(typed); ++i) {
        const t_win_conversion c = win_text_checked(typed[i].second);
        if (!c.kept) {
            note_at(typed[i].first, unkept_char_note(settings_, c.unkept));
            throw EAbort();
        }
        *out[i] = c.text;
    }
    // Attachments are sent in list order, by the absolute path kept under UserRole.
    for (int i = 0; i < attachments_->topLevelItemCount(); ++i)
        fields.attachments.emplace_back(attachments_->topLevelItem(i)->data(col_path, Qt::UserRole).toString().toStdString());
    fields.has_sender = sender_account() != nullptr;
    return fields;
}

void TForm3::send() {
    // Only one send runs at a time; a second request while the worker exists is ignored.
    if (worker_) return;
    t_reply_fields fields;
    try {
        fields = fields_checked();
    } catch (const EAbort&) {
        return;
    }
    const t_reply_refusal refusal = check_reply(settings_, fields);
    if (refusal.control != t_reply_control::none) {
        // The refusal names the control that gets the note, with attachments as the fallback; for
        // an attachment refusal, the offending row is selected as well.
        QWidget* control = refusal.control == t_reply_control::recipient ? static_cast<QWidget*>(recipient_)
                           : refusal.control == t_reply_control::subject ? subject_
                           : refusal.control == t_reply_control::sender  ? static_cast<QWidget*>(sender_)
                                                                         : attachments_;
        if (refusal.attachment >= 0) attachments_->setCurrentItem(attachments_->topLevelItem(refusal.attachment));
        note_at(control, refusal.note);
        return;
    }
    const std::string recipient(trim_controls(fields.recipient));
    // The recipient and subject are stored with the local time before sending, and the list is
    // refilled so the entry shows at once.
    const std::string problem = update_address_book(book_, recipient, fields.subject, system_mailclock().local_now());
    fill_recipients();
    if (!problem.empty()) settings_.boxes().warning(problem);

    const t_send_request request = send_request(*sender_account(), fields, settings_.keyring);
    // The user asked to send: a locked keyring whose prompt was dismissed may ask again.
    if (settings_.keyring) settings_.keyring->ask_again();
    account_name_ = request.account_name;
    // Each send starts a fresh log, headed by the server host.
    log_->clear();
    log({t_smtp_log_line::heading, "---" + request.host + "---"});
    // The controls are disabled before the worker exists. If start throws, the worker is dropped
    // and the controls are enabled again, so send can be retried.
    set_busy(true);
    worker_ = std::make_unique<t_send_worker>(main_thread_, *this, request, settings_.send_folder);
    try {
        worker_->start();
    } catch (const std::exception& e) {
        worker_.reset();
        set_busy(false);
        settings_.boxes().error(e.what());
    }
}

void TForm3::note_at(QWidget* control, const std::string& note) {
    // Switches to the message page first, so the control that gets the note is visible.
    pages_->setCurrentIndex(0);
    show_note_at_control(control, note);
}

bool TForm3::typed() const {
    return recipient_->lineEdit()->isModified() || subject_->isModified() || body_->document()->isModified();
}

void TForm3::mark_untyped() {
    recipient_->lineEdit()->setModified(false);
    subject_->setModified(false);
    body_->document()->setModified(false);
}

void TForm3::close_asking() {
    // A question is asked only when at least one field has been edited since the last fill or
    // successful send.
    if (typed() && !settings_.boxes().question(settings_.text(200))) return;
    close();
}

void TForm3::set_busy(bool busy) {
    // Each set_busy(true) is paired with one set_busy(false) through finished or a failed start,
    // keeping the override cursor stack balanced.
    if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
    // Close stays usable: it stops the send.
    for (QWidget* w : std::initializer_list<QWidget*>{sender_, recipient_, subject_, attachments_, browse_, body_, send_button_})
        w->setEnabled(!busy);
}

void TForm3::log(const t_smtp_log_line& line) {
    QTextCursor cursor(log_->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(colour_of(line.kind));
    format.setFontWeight(line.kind == t_smtp_log_line::heading || line.kind == t_smtp_log_line::error ? QFont::Bold
                                                                                                    : QFont::Normal);
    QString text = qt_text(line.text);
    // CR becomes a line break, so the failure line that finished builds with "\r" shows the
    // account and the error on two lines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A new block is opened only after earlier text, so the log has no leading blank line.
    if (!log_->document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(text, format);
    log_->ensureCursorVisible();
}

void TForm3::finished(const t_send_outcome& outcome) {
    set_busy(false);
    // A failure is logged with the account name saved when the send began.
    if (!outcome.accepted)
        log({t_smtp_log_line::error,
             settings_.text(8) + ": " + account_name_ + "\r" + settings_.text(35) + ": " + outcome.error});
    // The worker waits in this report. It is joined, and the outcome's box shown, once this has
    // returned: a box shown here would run its event loop while the worker still waits, and the
    // join would then wait for a worker that waits for the box.
    QMetaObject::invokeMethod(
        this, [this, outcome] { guarded("reply window", [&] { report_outcome(outcome); }); }, Qt::QueuedConnection);
}

void TForm3::report_outcome(const t_send_outcome& outcome) {
    // Dropping the worker here, once finished has returned, joins it and allows a new send.
    worker_.reset();
    if (outcome.accepted) {
        mark_untyped();  // what was typed has gone out
        if (!outcome.copy_error.empty()) settings_.boxes().warning(outcome.copy_error);
        // No boxes appear while the window is closing. A send the user stopped shows no error box,
        // since stopping is not a failure to report.
        if (!closing_) settings_.boxes().information(settings_.text(178) + ".  ");
        return;
    }
    if (!closing_ && !outcome.stopped)
        settings_.boxes().error(settings_.text(177) + ".  \r\r" + outcome.error);
}

void TForm3::closeEvent(QCloseEvent* event) {
    // The note is hidden first, so it does not outlive the window.
    hide_note();
    if (worker_) {
        // closing_ makes report_outcome skip its boxes while events are pumped below.
        closing_ = true;
        worker_->stop();
        // The worker's reports still reach this window while it ends.
        while (worker_ && !worker_->ended()) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
            QThread::msleep(1);
        }
        worker_.reset();
    }
    event->accept();
}

// ---- attachments ----------------------------------------------------------------------------

void TForm3::add_attachment(const QString& file) {
    const QFileInfo info(file);
    auto* item = new QTreeWidgetItem(attachments_);
    item->setText(col_name, info.fileName());
    // The size is formatted with setting text 127.
    item->setText(col_size, qt_text(attachment_size_text(info.size(), settings_.text(127))));
    item->setText(col_path, info.absoluteFilePath());
    item->setData(col_path, Qt::UserRole, info.absoluteFilePath());
    fit_attachment_list();
}

void TForm3::fit_attachment_list() {
    // The row height is at least the font height plus 2, even when the list is empty and row 0 has
    // no size hint.
    const int row = std::max(attachments_->sizeHintForRow(0), attachments_->fontMetrics().height() + 2);
    // The rule counts rows inside the frame; the first height already holds the frame.
    const int frame = 2 * attachments_->frameWidth();
    // attachment_list_height gets the row count, the row height and the starting inner height; the
    // frame is added back afterwards.
    attachments_->setFixedHeight(
        attachment_list_height(attachments_->topLevelItemCount(), row, first_list_height_ - frame) + frame);
}

void TForm3::browse() {
    const int n = attachments_->topLevelItemCount();
    // The dialog opens in the folder of the last attachment, or in its default folder when the
    // list is empty.
    const QString start = n > 0 ? QFileInfo(attachments_->topLevelItem(n - 1)->text(col_path)).absolutePath() : QString();
    const QStringList files = QFileDialog::getOpenFileNames(this, qt_text(settings_.text(181)), start,
                                                            QStringLiteral("all (*);;images (*.jpg *.jpeg *.bmp *.gif)"));
    for (const QString& file : files) add_attachment(file);
}

void TForm3::delete_attachments() {
    // Deleting a tree item removes it from the list; the height is then refitted.
    for (QTreeWidgetItem* item : attachments_->selectedItems()) delete item;
    fit_attachment_list();
}

void TForm3::open_attachment(QTreeWidgetItem* item) {
    std::string error;
    const std::filesystem::path file(item->data(col_path, Qt::UserRole).toString().toStdString());
    // On failure the opener's error text is shown in an error box.
    if (!desktop_opener()(file, error)) settings_.boxes().error(error);
}

bool TForm3::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        if (watched == attachments_) {
            delete_attachments();
            return true;
        }
        // Delete in the drop-down is consumed even when no row is current, so it never reaches the
        // combo.
        if (watched == recipient_->view()) {
            // An entry deleted from the drop-down leaves the address book.
            const int index = recipient_->view()->currentIndex().row();
            if (index >= 0) {
                // The book is reloaded before forgetting the entry and saved after, so changes
                // made elsewhere since the last load are kept.
                if (std::string problem = book_.load(); !problem.empty()) settings_.boxes().warning(problem);
                book_.forget(win_text(recipient_->itemText(index)));
                if (std::string problem = book_.save(); !problem.empty()) settings_.boxes().warning(problem);
                recipient_->removeItem(index);
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm3::dragEnterEvent(QDragEnterEvent* event) {
    // Drops are refused while a send runs, because the controls are disabled then.
    if (!worker_ && (event->mimeData()->hasUrls() || event->mimeData()->hasText())) event->acceptProposedAction();
}

void TForm3::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    bool attached = false;
    // Only local files attach. Text is inserted into the body only when the drop attached no file.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) {
            add_attachment(url.toLocalFile());
            attached = true;
        }
    if (!attached && data->hasText()) body_->insertPlainText(data->text());
    event->acceptProposedAction();
}

// ---- opening ----------------------------------------------------------------------------------

TForm3* show_reply(t_registry& settings, const std::string& recipient, const std::string& subject,
                   const t_record* account, const std::string& body, const QWidget* opener) {
    // The window has no parent and deletes itself when closed, so the returned pointer is valid
    // only until then.
    auto* window = new TForm3(settings);
    centre_over(*window, opener);
    window->show_reply(recipient, subject, account, body);
    return window;
}

}  // namespace zv
