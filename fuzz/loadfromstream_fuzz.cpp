// Feeds arbitrary bytes to the table stream reader and, as the content of the accounts file, to the
// whole load of the account table (stream, migration of older files, reset of the runtime fields).
// Whatever loads must save and load again to the same bytes; whatever does not load must fail with
// the program's exception, never crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "accounts/account_store.h"
#include "platform/errors.h"
#include "records/MemoBaseX.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

std::string saved(const zv::t_table& table) {
    zv::t_memorystream out;
    table.savetostream(out);
    return out.data();
}

void stream_alone(const std::string& bytes) {
    zv::TMemoTableX table;
    zv::t_memorystream input(bytes);
    try {
        table.loadfromstream(input);
    } catch (const zv::Exception&) {
        return;
    }
    const std::string first = saved(table);
    zv::TMemoTableX again;
    zv::t_memorystream reread(first);
    again.loadfromstream(reread);  // must not throw: the program wrote it
    if (saved(again) != first) fail("a saved table did not load back to the same bytes");
}

void account_table(const std::string& bytes) {
    zv::TMemoSystTableX accounts;
    try {
        zv::load_account_table(accounts, bytes);
    } catch (const zv::Exception&) {
        return;  // the program keeps the file as damaged and starts with the sample account
    }
    // What the program reads of every account at once, in the grid and the scheduler.
    for (int i = 0; i < accounts.count(); ++i) {
        const zv::t_record* r = accounts.get_item(i);
        for (const char* field : {"count", "interval", "tick", "thread", "check", "flags", "color", "colorf"})
            (void)r->get_asinteger(field);
        for (const char* field : {"name", "server", "user", "state", "server2", "port2", "email"})
            (void)r->get_asstring(field);
    }
    // The file the program writes loads back, with nothing left to migrate or reset.
    const std::string first = saved(accounts);
    zv::TMemoSystTableX again;
    zv::load_account_table(again, first);  // must not throw: the program wrote it
    if (saved(again) != first) fail("a saved account table did not load back to the same bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    stream_alone(bytes);
    account_table(bytes);
    return 0;
}
