// The reply window TForm3: writes a new message or an answer and sends it through the SMTP server
// of one of the accounts. The rules live in reply_logic and address_book, the sending in
// send_worker; the window binds controls to them. Several windows may be open at once; each frees
// itself when closed, stopping (and waiting for) a send that is still running.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QWidget>
#include <memory>
#include <string>

#include "accounts/RegistryN.h"
#include "reply/address_book.h"
#include "reply/send_worker.h"
#include "toolkit/qt_main_thread.h"

namespace zv {

class TForm3 : public QWidget, public t_send_handlers {
public:
    explicit TForm3(t_registry& settings, QWidget* parent = nullptr);
    ~TForm3() override;

    // Fills the window (the sender row of the account, none without one) and shows it.
    void show_reply(const std::string& recipient, const std::string& subject, const t_record* account,
                    const std::string& body);

    // Send: checks the fields (a note at the first refused one), updates the address book and
    // starts the send; the window stays usable, its message controls disabled, until it ends.
    void send();
    void add_attachment(const QString& file);
    bool sending() const { return worker_ != nullptr; }
    // Esc: closes the window, after asking when text was typed that was not sent.
    void close_asking();
    // Whether the user typed in the recipient, subject or message text since it was filled or sent.
    bool typed() const;

    // The controls, for the tests.
    QComboBox& sender_list() { return *sender_; }
    QComboBox& recipient_box() { return *recipient_; }
    QLineEdit& subject_box() { return *subject_; }
    QTreeWidget& attachment_list() { return *attachments_; }
    QPlainTextEdit& message_text() { return *body_; }
    QTextEdit& log() { return *log_; }
    QTabWidget& pages() { return *pages_; }
    QPushButton& send_button() { return *send_button_; }
    QPushButton& close_button() { return *close_button_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void mark_untyped();
    // A validation note stands at its control on the message page, which comes to the front.
    void note_at(QWidget* control, const std::string& note);
    void log(const t_smtp_log_line& line) override;
    void finished(const t_send_outcome& outcome) override;
    void report_outcome(const t_send_outcome& outcome);

    void build();
    void fill_recipients();
    void recipient_chosen(int index);
    void browse();
    void delete_attachments();
    void open_attachment(QTreeWidgetItem* item);
    void fit_attachment_list();
    void set_busy(bool busy);
    t_reply_fields fields_checked();
    t_record* sender_account() const;

    t_registry& settings_;
    t_address_book book_;
    t_qt_main_thread main_thread_;
    std::unique_ptr<t_send_worker> worker_;
    std::string account_name_;  // of the send running
    bool closing_ = false;
    int first_list_height_ = 0;

    QTabWidget* pages_ = nullptr;
    QComboBox* sender_ = nullptr;
    QComboBox* recipient_ = nullptr;
    QLineEdit* subject_ = nullptr;
    QTreeWidget* attachments_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPlainTextEdit* body_ = nullptr;
    QTextEdit* log_ = nullptr;
    QPushButton* send_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

// Opens a new reply window (not modal), centred over the window it is opened from; it deletes
// itself when closed.
TForm3* show_reply(t_registry& settings, const std::string& recipient, const std::string& subject,
                   const t_record* account, const std::string& body, const QWidget* opener = nullptr);

}  // namespace zv
