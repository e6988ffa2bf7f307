// Message boxes that record what they were asked and answer questions as told.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "accounts/RegistryN.h"

namespace zv::testing {

struct recorded_boxes : t_message_boxes {
    std::vector<std::string> shown;  // every box's text, in order
    std::vector<std::string> errors, informations, others;  // by kind; others: warnings and questions
    bool answer = true;              // to every question
    // Runs while a box is shown: a test makes it run the event loop, as a real modal box does.
    std::function<void()> while_shown;

    void warning(const std::string& t) override { record(others, t); }
    void error(const std::string& t) override { record(errors, t); }
    void information(const std::string& t) override { record(informations, t); }
    bool question(const std::string& t) override {
        record(others, t);
        return answer;
    }
    std::size_t count() const { return shown.size(); }

private:
    void record(std::vector<std::string>& kind, const std::string& t) {
        shown.push_back(t);
        kind.push_back(t);
        if (while_shown) while_shown();
    }
};

}  // namespace zv::testing
