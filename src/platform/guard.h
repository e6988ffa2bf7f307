// The edges where an exception must stop: a Qt slot (Qt aborts on one that leaves it) and a
// worker thread's body (std::terminate). What is thrown there is reported and the program goes on.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace zv {

// The message of the exception being handled (call only inside a catch block); windows-1251.
std::string current_exception_text();

// Runs f. An exception it throws goes no further: it is reported on `report` (standard error by
// default) as "zidirevor: <where>: <message>". True when f returned normally.
bool guarded(std::string_view where, const std::function<void()>& f, std::ostream* report = nullptr) noexcept;

}  // namespace zv
