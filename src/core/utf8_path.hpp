#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Paths to and from the launcher's UTF-8 text. A std::filesystem::path made from a narrow
// std::string, or read back with string(), goes through the system's narrow code page on
// Windows (MinGW reads it byte by byte or in the ANSI code page), which mangles every character
// outside ASCII: a Japanese account name in %LocalAppData% is enough. Every path the launcher
// makes from its text comes from here, and every path it hands on as text goes back through here.
namespace lumivox {

// Never throws: where paths are UTF-16 (Windows), bytes of `text` that are not UTF-8 become
// U+FFFD.
std::filesystem::path utf8Path(std::string_view text);

// Converts every path utf8Path made, and what is joined from such paths.
std::string utf8Text(const std::filesystem::path& path);

}  // namespace lumivox
