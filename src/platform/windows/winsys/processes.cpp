/*
 * Finds whether programs run below given folders by comparing image paths as text. One walk over a
 * process snapshot turns each process ID into a path, lower-cases it and tests it against the
 * prefixes still unmatched; the single-prefix question takes the same walk. The prefixes are
 * compared as given, so callers must pass them already lower-cased.
 */
#include "platform/windows/winsys/processes.hpp"

#include <tlhelp32.h>

#include "platform/windows/winsys/handles.hpp"
#include "platform/windows/winsys/windows_paths.hpp"

namespace lumivox::winsys {

namespace {

// The longest path Windows hands out, in UTF-16 units.
constexpr DWORD kLongestPath = 32768;

}  // namespace

std::optional<std::wstring> imagePathOf(DWORD processId) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) {
        return std::nullopt;
    }
    std::wstring path(kLongestPath, L'\0');
    // Goes in as the buffer's capacity and comes back as the path's length without the terminating
    // NUL, which the resize below relies on.
    DWORD length = kLongestPath;
    if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) {
        return std::nullopt;
    }
    path.resize(length);
    return path;
}

bool anyProcessBelow(std::wstring_view prefix) {
    const std::wstring prefixes[] = {std::wstring(prefix)};
    return processesBelow(prefixes).front();
}

std::vector<bool> processesBelow(std::span<const std::wstring> prefixes) {
    std::vector<bool> below(prefixes.size(), false);
    if (prefixes.empty()) {
        return below;
    }
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return below;
    }
    // Counts entries, not distinct texts: a duplicate prefix has its own flag and its own
    // decrement, so zero means every flag is set.
    std::size_t unmatched = prefixes.size();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more && unmatched > 0;
         more = Process32NextW(snapshot.get(), &entry)) {
        auto image = imagePathOf(entry.th32ProcessID);
        if (!image) {
            continue;
        }
        const std::wstring lowered = lowerCase(*image);
        for (std::size_t i = 0; i < prefixes.size(); ++i) {
            if (!below[i] && lowered.starts_with(prefixes[i])) {
                below[i] = true;
                --unmatched;
            }
        }
    }
    return below;
}

}  // namespace lumivox::winsys
