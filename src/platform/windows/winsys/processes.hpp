#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivox::winsys {

// The full Win32 path of a process's executable, or nothing when the process cannot be opened
// or queried (another user's, an elevated one, or one that has just ended).
std::optional<std::wstring> imagePathOf(DWORD processId);

// Whether any process's lower-cased image path begins with `prefix` (see directoryPrefix).
// Stops at the first match; false when no process snapshot can be taken.
bool anyProcessBelow(std::wstring_view prefix);

// For each of `prefixes`, whether any process's lower-cased image path begins with it, from one
// snapshot in which every process is opened once. Stops once every prefix has matched; all
// false when no process snapshot can be taken.
std::vector<bool> processesBelow(std::span<const std::wstring> prefixes);

}  // namespace lumivox::winsys
