// HTML to readable text in one left-to-right pass, without a document tree.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// windows-1251 HTML in, windows-1251 text out: line breaks for br/p/div/tr, bullets for li, rules
// for hr, image marks, link addresses after the link text, a small table of entities, white space
// collapsed, script/head/title/style contents dropped.
std::string html_to_text(std::string_view html);

// The href value of an "a" tag's text, with "&amp;" as "&", trimmed.
std::string link_address(std::string_view tag);

}  // namespace zv
