// Feeds arbitrary bytes to the table stream reader. Whatever loads must save and load again to the
// same bytes; whatever does not load must fail with the program's exception, never crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/errors.h"
#include "records/MemoBaseX.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zv::TMemoTableX table;
    zv::t_memorystream input(std::string(reinterpret_cast<const char*>(data), size));
    try {
        table.loadfromstream(input);
    } catch (const zv::Exception&) {
        return 0;
    }
    zv::t_memorystream first;
    table.savetostream(first);
    zv::TMemoTableX again;
    zv::t_memorystream reread(first.data());
    again.loadfromstream(reread);  // must not throw: the program wrote it
    zv::t_memorystream second;
    again.savetostream(second);
    if (second.data() != first.data()) {
        std::fprintf(stderr, "a saved table did not load back to the same bytes\n");
        std::abort();
    }
    return 0;
}
