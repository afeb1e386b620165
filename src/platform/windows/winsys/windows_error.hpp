#pragma once

#include <windows.h>

#include <string_view>

#include "core/error.hpp"

namespace lumivox::winsys {

// "<what>: <Windows' own explanation of code>", for errors the callers replace with their own
// message for the user; just the explanation, in the system's language, when `what` is empty.
Error windowsError(std::string_view what, DWORD code);

}  // namespace lumivox::winsys
