#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace lumivox {

// A file compiled into the program, named by its path in the source tree ("web/app.js").
struct EmbeddedFile {
    std::string_view name;
    std::span<const std::uint8_t> bytes;
};

// The page's files: "web/index.html", "web/app.css", "web/app.js", "web/app-icons.json" and
// "web/logo.png". Generated at build time from the web folder.
std::span<const EmbeddedFile> embeddedWebFiles();

// The bytes of the named embedded web file; empty when there is no such file.
std::span<const std::uint8_t> embeddedWebFile(std::string_view name);

}  // namespace lumivox
