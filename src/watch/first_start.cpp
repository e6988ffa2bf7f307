#include "watch/first_start.h"

#include "accounts/RegistryN.h"
#include "watch/FormMainX.h"

namespace zv {

bool welcome_new_user(TForm1& form, t_registry& settings) {
    if (settings.accounts_file_existed || settings.accounts.count() == 0) return false;
    settings.accounts_file_existed = true;  // once per program run
    form.open_main_window();
    form.grid().set_current_row(0);
    form.watcher().accounts_saved = false;
    // No check runs while the user fills in the sample account: with its example server it could
    // only fail. Afterwards it is due at once, as every account is at the start. The editor's OK
    // started its interval again (tick 0), and the scheduler's first pass adds only the time
    // since the system's start, which on a machine up for less than the interval (or with the
    // tick count past 2^31) would hold the first check back for up to a whole interval.
    form.pause_checks(true);
    form.edit_account(0);
    if (t_record* account = settings.accounts.get_item(0))
        account->set_asinteger("tick", account->get_asinteger("interval"));
    form.pause_checks(false);
    return true;
}

}  // namespace zv
