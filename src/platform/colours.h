// Colours as the program stores them: Windows colour values 0x00BBGGRR, system colours as the high
// bit with the system colour's number, and the colour identifiers ("clNavy", "clBtnFace") that
// settings and tagged texts may name.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zv {

constexpr std::uint32_t system_colour_flag = 0x80000000u;

// The system colours by number, as the flag's low bits give them.
enum t_system_colour : std::uint32_t {
    cl_window = 5, cl_window_text = 8, cl_highlight = 13, cl_highlight_text = 14, cl_btn_face = 15,
    cl_gray_text = 17, cl_btn_text = 18, cl_info_text = 23, cl_info_bk = 24,
};
constexpr int system_colour_count = 25;

// The value of a colour identifier, matched without regard to case; nothing for another text.
std::optional<std::uint32_t> colour_identifier(std::string_view name);

// A stored colour text: "$hex", "0xhex", a decimal number of 32 bits (negative numbers are system
// colours) or an identifier, with blanks around it ignored; 0 for anything else.
std::uint32_t colour_value(std::string_view text);

}  // namespace zv
