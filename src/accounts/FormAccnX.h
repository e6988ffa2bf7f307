// The account editor: the modal dialog in which the user creates or changes one account, on two
// pages (Properties and Addition), with a test that logs in to the account's POP3 and SMTP servers
// on a worker thread while the dialog stays responsive.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "accounts/RegistryN.h"
#include "accounts/account_form.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace zv {

class TCombM;
class TListM;

// The dialog's controls, for the dialog itself and for tests.
struct t_account_controls {
    QTabWidget* pages = nullptr;
    // Properties
    QLineEdit* name = nullptr;
    QLineEdit* email = nullptr;
    QComboBox* pop3_server = nullptr;  // editable; lists the POP3 presets
    QLineEdit* pop3_port = nullptr;
    QComboBox* pop3_security = nullptr;  // "None", "SSL/TLS", "STARTTLS", in t_security's order
    QComboBox* smtp_server = nullptr;  // editable; lists the SMTP presets
    QLineEdit* smtp_port = nullptr;
    QComboBox* smtp_security = nullptr;  // the same for SMTP
    QCheckBox* accept_unverified = nullptr;
    QLineEdit* user = nullptr;
    QLineEdit* password = nullptr;
    QLabel* password_note = nullptr;  // where the password is kept
    QLineEdit* interval = nullptr;     // whole minutes
    QCheckBox* use_top = nullptr;
    QPushButton* test = nullptr;       // "Checking account..."
    // Addition
    QLineEdit* homepage = nullptr;
    TCombM* action1 = nullptr;         // when no messages
    TCombM* action2 = nullptr;         // when messages exist
    QLabel* colour = nullptr;          // the colour as background and as "$BBGGRR"
    QPushButton* select_colour = nullptr;
    TListM* use_for = nullptr;
    // Buttons
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
};

class TForm2 : public QDialog {
    Q_OBJECT
public:
    // Builds the dialog and fills it from the account; nothing is written to the account until
    // OK. The password is shown unmasked only while Shift, Ctrl and Alt are all held now.
    TForm2(t_registry& settings, t_record& account, QWidget* parent = nullptr);
    // Stops a running test and waits for its worker.
    ~TForm2() override;

    const t_account_controls& controls() const { return c_; }

    // The values the controls hold now.
    t_account_values values() const;
    // What OK does before the dialog closes: every value into the account.
    void accept_into_record();

    // The test button: checks the boxes (a refusal shows a field note at the box and ends the test
    // silently), then logs in on a worker thread; the outcome is shown as a message box.
    void start_test();
    // From the start of a test until its outcome has been handled.
    bool test_running() const { return test_busy_; }

    std::uint32_t colour() const { return colour_; }
    void set_colour(std::uint32_t colour);
    // The colour dialog, with the sixteen custom colours and the current colour chosen.
    void choose_colour();

    // OK: refuses (with a field note) text that windows-1251 cannot keep, else stores and closes.
    void accept() override;
    void done(int result) override;

private:
    void build_properties_page(QWidget* page);
    void build_addition_page(QWidget* page);
    void fill_from_account();
    void connect_rules();
    void choose_pop3_preset(const QString& name);
    void choose_smtp_preset(const QString& name);
    void show_values(const t_account_values& values);
    // The first box holding a character that windows-1251 cannot keep gets the note, with that
    // character selected, and the action ends with EAbort; nothing happens when all are kept.
    void refuse_unkept_text();
    void finish_test(unsigned id, const std::string& error);
    void stop_test();
    QString ui(int text_index) const;
    QComboBox* security_box(QWidget* page) const;

    t_registry& settings_;
    t_record& account_;
    t_account_controls c_;
    TMemoTableX actions_;  // name, sign
    TMemoTableX use_for_;  // name, flag
    std::uint32_t colour_ = 0;
    bool filling_ = false;  // while set, ticking an SSL box does not change the port

    std::thread worker_;
    std::atomic<std::int32_t> stop_{0};
    bool test_busy_ = false;
    unsigned test_id_ = 0;  // the outcome of an abandoned test is ignored
};

// Runs the account editor modally on the account; true when the user closed it with OK, and then
// the account holds the edited values.
bool edit_account_dialog(t_registry& settings, t_record& account, QWidget* parent);

}  // namespace zv
