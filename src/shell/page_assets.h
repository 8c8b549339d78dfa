#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace lumaro::shell {

// A file of the built page or an icon, compiled into the program.
struct EmbeddedFile {
    std::string_view path;  // "/index.html", "/assets/app.js", "icon-256.png"…
    std::string_view mime;
    std::span<const unsigned char> bytes;
};

std::span<const EmbeddedFile> embedded_page();
std::span<const EmbeddedFile> embedded_icons();

}  // namespace lumaro::shell
