// Entry point. The watcher itself (tray icon, scheduler, check workers) is not built yet; the
// command line offers what exists: the version and a reader for the program's table files.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "records/MemoBaseX.h"

namespace {

void usage() {
    std::puts("Usage: zidirevor [--version] [--help] [--dump-table FILE]\n"
              "  --version           print the version\n"
              "  --dump-table FILE   print a table file (\"MT1.1\" stream) as text, one record a line");
}

int dump_table(const char* file) {
    zv::TMemoTableX table;
    try {
        table.loadfromfile(file);
    } catch (const zv::Exception& e) {
        std::fprintf(stderr, "zidirevor: %s\n", e.utf8().c_str());
        return 1;
    }
    std::printf("table \"%s\": %d fields, %d records\n", zv::win_to_utf8(table.name).c_str(), table.fieldscount(),
                table.count());
    std::string line;
    for (int i = 0; i < table.fieldscount(); ++i) {
        if (i) line += '\t';
        line += table.fields(i).name + ":" + std::string(zv::fieldtype_name(table.fields(i).type));
    }
    std::puts(zv::win_to_utf8(line).c_str());
    for (int r = 0; r < table.count(); ++r) {
        line.clear();
        for (int i = 0; i < table.fieldscount(); ++i) {
            if (i) line += '\t';
            line += table.get_item(r)->get_asstring(i);
        }
        std::puts(zv::win_to_utf8(line).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("zidirevor %s\n", ZV_VERSION);
            return 0;
        }
        if (!std::strcmp(argv[i], "--dump-table") && i + 1 < argc) return dump_table(argv[i + 1]);
        if (!std::strcmp(argv[i], "--help")) {
            usage();
            return 0;
        }
        std::fprintf(stderr, "zidirevor: unknown option %s\n", argv[i]);
        usage();
        return 2;
    }
    std::printf("zidirevor %s: the mail watcher's window is not part of this build yet.\n", ZV_VERSION);
    usage();
    return 0;
}
