/*
 * Takes Windows paths apart as text: a volume at the front, then elements between separators. The
 * other path functions build on that split, and the clean form it leads to is what prefixes, full
 * paths and parent folders are returned in. Nothing here checks that a path exists; only making a
 * path absolute depends on the process's state, its current directory.
 */
#include "platform/windows/winsys/windows_paths.hpp"

#include <windows.h>

#include <climits>
#include <vector>

#include "platform/windows/winsys/windows_error.hpp"

namespace lumivox::winsys {

namespace {

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool isLetter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// The length of the volume at the start of a path: "C:", or "\\host\share" (also "\\?\X" and
// "\\.\X", whose first two elements play the same part); 0 when there is none.
std::size_t volumeLength(std::wstring_view path) {
    if (path.size() >= 2 && path[1] == L':' && isLetter(path[0])) {
        return 2;
    }
    // For "\\host\share\x" the host ends at index 6 and the share at 12, so the volume is the
    // first 12 units. With no separator after the host, the whole path is the volume.
    if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        std::size_t host = 2;
        while (host < path.size() && !isSeparator(path[host])) {
            ++host;
        }
        if (host >= path.size()) {
            return path.size();
        }
        std::size_t share = host + 1;
        while (share < path.size() && !isSeparator(path[share])) {
            ++share;
        }
        return share;
    }
    return 0;
}

std::wstring withBackslashes(std::wstring_view path) {
    std::wstring out(path);
    for (wchar_t& c : out) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return out;
}

}  // namespace

std::wstring cleanPath(std::wstring_view path) {
    const std::size_t volume = volumeLength(path);
    std::wstring out = withBackslashes(path.substr(0, volume));
    std::wstring_view rest = path.substr(volume);
    if (rest.empty()) {
        // A bare UNC volume is complete; a bare drive ("C:") means its current folder.
        return volume > 2 ? out : out + L".";
    }
    // Tells "C:\x" from "C:x", which is relative to the drive's current folder; the two must stay
    // distinct in the result.
    const bool rooted = isSeparator(rest.front());

    std::vector<std::wstring_view> elements;
    std::size_t position = 0;
    while (position < rest.size()) {
        while (position < rest.size() && isSeparator(rest[position])) {
            ++position;
        }
        std::size_t end = position;
        while (end < rest.size() && !isSeparator(rest[end])) {
            ++end;
        }
        std::wstring_view element = rest.substr(position, end - position);
        position = end;
        if (element.empty() || element == L".") {
            continue;
        }
        if (element == L"..") {
            // A ".." cancels the element before it unless that is itself a kept "..": "a\..\..\b"
            // becomes "..\b", while "C:\..\b" becomes "C:\b".
            if (!elements.empty() && elements.back() != L"..") {
                elements.pop_back();
            } else if (!rooted) {
                elements.push_back(element);
            }
            // Above the root is the root itself.
            continue;
        }
        elements.push_back(element);
    }

    if (rooted) {
        out += L'\\';
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            out += L'\\';
        }
        out += elements[i];
    }
    // Everything cancelled out in a relative path: "a\.." becomes "." and "C:a\.." becomes "C:.",
    // since a bare "C:" would lose the element that stands for the current folder.
    if (!rooted && elements.empty()) {
        out += L'.';
    }
    return out;
}

std::wstring lowerCase(std::wstring_view text) {
    // Text that cannot be mapped, here or after a failed call below, comes back unchanged instead
    // of as an error.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::wstring(text);
    }
    const int length = static_cast<int>(text.size());
    const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), length,
                                   nullptr, 0, nullptr, nullptr, 0);
    if (size <= 0) {
        return std::wstring(text);
    }
    std::wstring lower(static_cast<std::size_t>(size), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), length, lower.data(), size,
                  nullptr, nullptr, 0);
    return lower;
}

std::wstring directoryPrefix(std::wstring_view directory) {
    std::wstring prefix = lowerCase(cleanPath(directory));
    // A drive root such as "C:\" keeps its backslash through cleaning, so adding another would
    // make a prefix that no image path begins with.
    if (prefix.empty() || prefix.back() != L'\\') {
        prefix += L'\\';
    }
    return prefix;
}

Result<std::wstring> absolutePath(std::wstring_view path) {
    if (path.empty()) {
        return failure("empty path");
    }
    const std::wstring input(path);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(input.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return std::unexpected(windowsError("GetFullPathName", GetLastError()));
        }
        // On success the length leaves out the terminating NUL and is below the buffer size.
        // Otherwise it is the size needed, NUL included: a 300-unit path first returns 301, then
        // 300 in a buffer of 301. The loop asks again because the current directory may change
        // between calls.
        if (length < full.size()) {
            full.resize(length);
            return cleanPath(full);
        }
        full.resize(length);
    }
}

bool isVolumeRoot(std::wstring_view cleanAbsolutePath) {
    std::wstring_view rest = cleanAbsolutePath.substr(volumeLength(cleanAbsolutePath));
    // A share's root is clean with or without the final backslash, so both forms count; "C:." is
    // no root, as its rest is ".".
    return rest.empty() || rest == L"\\";
}

// The result is a view into the argument and lives no longer than its text; a path ending in a
// separator gives an empty name.
std::wstring_view fileNameOf(std::wstring_view path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    std::wstring_view name =
        separator == std::wstring_view::npos ? path : path.substr(separator + 1);
    // "C:name" is the file "name" in C:'s current folder.
    if (separator == std::wstring_view::npos && volumeLength(path) == 2) {
        name.remove_prefix(2);
    }
    return name;
}

std::wstring folderOf(std::wstring_view path) {
    const std::size_t volume = volumeLength(path);
    std::size_t end = path.size();
    // Stops at the volume so that a share is never taken for a file name. The separator found is
    // kept for cleanPath: "C:\a.txt" gives "C:\", not "C:", and "C:\Apps\a.txt" gives "C:\Apps".
    while (end > volume && !isSeparator(path[end - 1])) {
        --end;
    }
    return cleanPath(path.substr(0, end));
}

}  // namespace lumivox::winsys
