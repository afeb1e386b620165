#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include "release/outcome.hpp"

namespace lumivox::release {

// Reads a whole file that is expected to be small; a larger one is refused rather than read.
std::expected<std::string, Failure> readSmallFile(const std::string& path, std::size_t limit);

struct FileDigest {
    std::int64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};
// Streams a file through SHA-256. A file larger than `largest` bytes is refused before it is
// read through.
std::expected<FileDigest, Failure> digestFile(
    const std::string& path, std::int64_t largest = std::numeric_limits<std::int64_t>::max());

// Creates `path` holding `content`, readable and writable by its owner only. An existing file
// is never replaced, and `path` either appears complete or not at all: the content goes to a
// private temporary file in the same folder first, which is then linked into place.
std::expected<void, Failure> createNewPrivateFile(const std::string& path,
                                                  std::string_view content);

}  // namespace lumivox::release
