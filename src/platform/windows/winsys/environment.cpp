#include "platform/windows/winsys/environment.hpp"

#include <windows.h>

namespace lumivox::winsys {

std::optional<std::wstring> environmentVariable(const wchar_t* name) {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            // 0 is also the length of a value that is set and empty.
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::wstring();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        // Too small: `length` is the size needed, with the terminating NUL. Ask again, as the
        // value may have changed in between.
        value.resize(length);
    }
}

}  // namespace lumivox::winsys
