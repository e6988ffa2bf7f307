// The program's exception classes. Messages are windows-1251 text, like every text inside the program.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace zv {

// The general exception: program errors (a bad field name, an index out of range, a malformed
// stream, a file that cannot be opened) carry a message for people and end the operation.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message_win) : std::runtime_error(message_win) {}
    // The message as UTF-8, for a terminal or a log.
    std::string utf8() const;
};

// A text that a number, date or time conversion rejects, or a stream whose content cannot be
// converted back into a table.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The silent abort: ends an action without any message being shown.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// A UTF-8 literal of the source (the Russian program messages) as windows-1251 text.
std::string win(std::string_view utf8_text);

}  // namespace zv
