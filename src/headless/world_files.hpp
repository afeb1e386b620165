#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

// Reading and writing the files of a scripted world. Readers may be other processes (the test
// that drives the host), so every write replaces a file whole, never in place.
namespace lumivox::headless {

// The whole file, or nothing when it does not exist; an error when it exists but cannot be read.
Result<std::optional<std::string>> readWholeFile(const std::filesystem::path& file);

// The file's JSON document, or `absent` when the file does not exist. A file that cannot be read
// or parsed is an error naming it.
Result<json::Value> readJsonFile(const std::filesystem::path& file, json::Value absent);

// Writes `content` to a temporary file beside `file` and renames it into place, creating the
// parent folders first.
Status replaceFile(const std::filesystem::path& file, std::string_view content);

// Appends one line (a line break is added) in a single write.
Status appendLine(const std::filesystem::path& file, std::string_view line);

// A path from a UTF-8 string, and back.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8FromPath(const std::filesystem::path& path);

}  // namespace lumivox::headless
