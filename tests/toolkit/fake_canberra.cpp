// These definitions take the place of libcanberra's own: the linker resolves the program's calls to
// the test program's functions before it looks in the shared library. Property lists are made by
// the real library; their event ids are remembered here.
#include "fake_canberra.h"

#include <canberra.h>

#include <cstring>
#include <map>
#include <mutex>

namespace zv::testing {
namespace {

std::mutex guard;
std::map<const ca_proplist*, std::string> event_ids;

}  // namespace

std::vector<std::string>& played_sound_events() {
    static std::vector<std::string> events;
    return events;
}

}  // namespace zv::testing

using namespace zv::testing;

extern "C" int ca_context_open(ca_context*) { return CA_SUCCESS; }

extern "C" int ca_proplist_sets(ca_proplist* p, const char* key, const char* value) {
    std::lock_guard lock(guard);
    if (std::strcmp(key, CA_PROP_EVENT_ID) == 0) event_ids[p] = value;
    return CA_SUCCESS;
}

extern "C" int ca_context_play_full(ca_context*, uint32_t, ca_proplist* p, ca_finish_callback_t, void*) {
    std::lock_guard lock(guard);
    played_sound_events().push_back(event_ids[p]);
    return CA_SUCCESS;
}
