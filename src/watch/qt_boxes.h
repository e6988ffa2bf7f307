// The desktop's message boxes: topmost, with the program's titles in the chosen language.
#pragma once

#include <functional>
#include <string>

#include "accounts/RegistryN.h"

namespace zv {

class t_qt_boxes : public t_message_boxes {
public:
    // `language` names the language of the titles at the moment a box opens ("Russian", "English").
    explicit t_qt_boxes(std::function<std::string()> language) : language_(std::move(language)) {}
    void set_language(std::function<std::string()> language) { language_ = std::move(language); }

    void warning(const std::string& text) override;
    void error(const std::string& text) override;
    void information(const std::string& text) override;
    bool question(const std::string& text) override;

private:
    std::function<std::string()> language_;
};

}  // namespace zv
