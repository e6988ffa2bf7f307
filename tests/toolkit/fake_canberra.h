// A sound service for tests, in place of libcanberra's: it opens without a sound server and records
// the event id of every sound the program asks it to play.
#pragma once

#include <string>
#include <vector>

namespace zv::testing {

std::vector<std::string>& played_sound_events();

}  // namespace zv::testing
