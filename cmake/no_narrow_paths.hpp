// Included ahead of every source of the Windows build (cmake/mingw-w64-x86_64.cmake).
//
// With MinGW, a std::filesystem::path made from narrow text (a std::string, a const char*, a
// char literal; by construction, by assignment, or appended with / and +=) is decoded byte by
// byte in the C library's narrow code page, never as UTF-8: a Japanese account name in
// %LocalAppData% comes out as mojibake, and the file it names is not found. Every such
// conversion goes through path::_S_convert<char>, so deleting that one specialization makes each
// of them a compile error at the line that wrote it. Paths come from text through utf8Path
// (src/core/utf8_path.hpp), from wide text, or from char8_t literals (u8"name"), all of which
// convert exactly. The declaration names a libstdc++ internal: another library version that
// lacks it fails here, loudly, rather than letting the rule lapse.
#pragma once

#ifdef __cplusplus
#include <filesystem>

#if !defined(__GLIBCXX__) || !defined(_GLIBCXX_FILESYSTEM_IS_WINDOWS)
#error "no_narrow_paths.hpp is for libstdc++ on Windows"
#endif

namespace std::filesystem {
inline namespace __cxx11 {
template <>
auto path::_S_convert<char>(const char*, const char*) = delete;
}  // namespace __cxx11
}  // namespace std::filesystem
#endif
