/*
 * Converts text between UTF-8 and UTF-16 with two calls each way: the first measures, the second
 * fills a string of that size.
 */
#include "platform/windows/winsys/utf16.hpp"

#include <windows.h>

#include <climits>

namespace lumivox::winsys {

Result<std::wstring> toUtf16(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return failure("text contains a NUL character");
    }
    // Handled apart because MultiByteToWideChar fails on a length of 0, which would be reported as
    // invalid UTF-8.
    if (text.empty()) {
        return std::wstring();
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return failure("text is too long");
    }
    const int length = static_cast<int>(text.size());
    // With an explicit length no terminating NUL is counted: the two bytes of "é" give a size of
    // 1.
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (size <= 0) {
        return failure("text is not valid UTF-8");
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size);
    return wide;
}

std::string toUtf8(std::wstring_view text) {
    // No error can be returned here: text too long to convert becomes empty, as after a failed
    // conversion.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

}  // namespace lumivox::winsys
