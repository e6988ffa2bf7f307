#include "watch/check_command.h"

#include "platform/codepage.h"
#include "platform/terminal_text.h"
#include "watch/watch_logic.h"

namespace zv {
namespace {

class no_notice : public t_notice {
public:
    void notify_new_mail() override {}
    void stop_notice() override {}
};

}  // namespace

int check_all_accounts(t_registry& settings, std::FILE* out) {
    no_notice notice;
    t_call_queue main_thread;
    t_watcher watcher(settings, notice, main_thread, system_tickclock());
    TMemoSystTableX& accounts = settings.accounts;
    for (int i = 0; i < accounts.count(); ++i) {
        t_record* r = accounts.get_item(i);
        if (r && r->checked) watcher.start_check(r);
    }
    watcher.wait_all([&] { main_thread.serve(50); });  // ends when the last check has been stored

    int status = 0;
    for (int i = 0; i < accounts.count(); ++i) {
        t_record* r = accounts.get_item(i);
        if (!r || !r->checked) continue;
        const std::int32_t count = r->get_asinteger("count");
        if (count < 0) status = 1;
        // The state may hold a server's answer: no control character of it reaches the terminal.
        std::fprintf(out, "%s\t%d\t%s\n", terminal_text(win_to_utf8(r->get_asstring("name"))).c_str(), count,
                     terminal_text(win_to_utf8(r->get_asstring("state"))).c_str());
    }
    std::fflush(out);
    return status;
}

}  // namespace zv
