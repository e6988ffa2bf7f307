// Message boxes that show nothing and answer "Yes", for tests that do not look at them.
#pragma once

#include <string>

#include "accounts/RegistryN.h"

namespace zv::testing {

struct quiet_boxes : t_message_boxes {
    void warning(const std::string&) override {}
    void error(const std::string&) override {}
    void information(const std::string&) override {}
    bool question(const std::string&) override { return true; }
};

}  // namespace zv::testing
