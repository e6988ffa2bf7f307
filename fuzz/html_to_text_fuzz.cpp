// Feeds arbitrary bytes to the HTML converter and to the link-address reader. Neither may crash,
// hang or read outside the input; a link address must come back trimmed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mime/html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string text = zv::html_to_text(input);
    (void)text;
    std::string address = zv::link_address(input);
    auto control = [](char c) { return static_cast<unsigned char>(c) < 0x21; };
    if (!address.empty() && (control(address.front()) || control(address.back()))) {
        std::fprintf(stderr, "a link address came back untrimmed\n");
        std::abort();
    }
    return 0;
}
