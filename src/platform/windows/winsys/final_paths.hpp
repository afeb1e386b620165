#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

// Where things really are: the paths Windows reaches once every link, junction and mount point
// on the way is followed.
namespace lumivox::winsys {

// The final path of an open file or folder, in Win32 form without the "\\?\" prefix (a UNC
// path as "\\host\share\..."); nothing when Windows cannot say.
std::optional<std::wstring> finalPathOf(HANDLE opened);

// Where a folder of the launcher's (given absolute and clean) must really be when no link the
// launcher did not expect lies on its way: the folder itself, in long form; or, when it lies at
// or below the user's local application-data folder, that folder's final path followed by the
// rest. Whatever leads to the local application-data folder is the system's profile layout
// and is expected; any link at it or below it, or anywhere on a path outside it, is not.
std::optional<std::wstring> expectedFinalFolder(std::wstring_view folder);

// Whether two paths name the same place, ignoring case as Windows does.
bool samePath(std::wstring_view one, std::wstring_view other);

}  // namespace lumivox::winsys
