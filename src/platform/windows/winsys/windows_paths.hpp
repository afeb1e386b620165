#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

// Path text as Windows spells it, worked on in UTF-16.
namespace lumivox::winsys {

// The path in clean form: separators unified to backslashes, "." elements, ".." elements with
// what they cancel, and doubled or trailing separators removed. The volume ("C:" or
// "\\host\share") is kept as written. An empty path is ".".
std::wstring cleanPath(std::wstring_view path);

// Lower case by the invariant locale's rules, as path comparisons on Windows ignore case.
std::wstring lowerCase(std::wstring_view text);

// What the image path of a process inside `directory` (at any depth) begins with: the clean,
// lower-cased directory ending in exactly one backslash. The final backslash keeps
// C:\Apps\Foo from matching C:\Apps\Foobar.
std::wstring directoryPrefix(std::wstring_view directory);

// The full, clean form of a path against the current directory; an error when Windows cannot
// make one (an empty path included).
Result<std::wstring> absolutePath(std::wstring_view path);

// Whether a clean path names the root of its volume (C:\, \\host\share), which is its own
// parent.
bool isVolumeRoot(std::wstring_view cleanAbsolutePath);

// The last element of a path.
std::wstring_view fileNameOf(std::wstring_view path);

// The folder holding a file, in clean form; "." for a bare file name.
std::wstring folderOf(std::wstring_view path);

}  // namespace lumivox::winsys
