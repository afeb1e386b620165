/*
 * Builds an Error from a Windows error code, using the system's message text or, when there is
 * none, the bare number.
 */
#include "platform/windows/winsys/windows_error.hpp"

#include <string>

#include "platform/windows/winsys/handles.hpp"
#include "platform/windows/winsys/utf16.hpp"

namespace lumivox::winsys {

Error windowsError(std::string_view what, DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // FormatMessageW allocated this buffer and the explanation only views it, so the owner must
    // live until the text has been copied.
    LocalMemory owned(buffer);
    std::wstring_view explanation(buffer != nullptr ? buffer : L"", length);
    // System messages usually end in a period and a line break: "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!explanation.empty() && (explanation.back() == L'\r' || explanation.back() == L'\n' ||
                                    explanation.back() == L' ' || explanation.back() == L'.')) {
        explanation.remove_suffix(1);
    }
    std::string text(what);
    if (!text.empty()) {
        text += ": ";
    }
    if (explanation.empty()) {
        text += "Windows error " + std::to_string(code);
    } else {
        text += toUtf8(explanation);
    }
    return Error(std::move(text));
}

}  // namespace lumivox::winsys
