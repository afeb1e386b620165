#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/windows/winsys/handles.hpp"

namespace lumivox::winsys {

struct StartedProcess {
    UniqueHandle process;
    UniqueHandle thread;
};

// Starts `program` with `arguments`, each passed as one argument, in `folder` (the current
// folder when there is none) and with the start-up window state `show`; `creation` adds
// CreateProcessW flags (CREATE_SUSPENDED). The child inherits no handles. UTF-8 text that
// Windows cannot take (a NUL, broken UTF-8) fails the start.
Result<StartedProcess> startProcess(std::string_view program,
                                    const std::vector<std::string>& arguments,
                                    std::optional<std::string_view> folder, WORD show,
                                    DWORD creation = 0);

// The folder that holds `program`, as a full path; nothing when it cannot be made one.
std::optional<std::string> programFolder(std::string_view program);

}  // namespace lumivox::winsys
