/*
 * Works out where an opened file or folder really lies and where a folder is expected to lie, in
 * forms that samePath can compare. finalPathOf asks Windows through the handle, with links already
 * followed. expectedFinalFolder keeps the folder's own spelling and follows links only for the
 * local application-data part, so a link elsewhere makes the two answers differ.
 */
#include "platform/windows/winsys/final_paths.hpp"

#include "platform/windows/winsys/environment.hpp"
#include "platform/windows/winsys/file_identity.hpp"
#include "platform/windows/winsys/handles.hpp"
#include "platform/windows/winsys/windows_paths.hpp"

namespace lumivox::winsys {

namespace {

constexpr DWORD kLongestPath = 32768;

// Expands short names such as PROGRA~1 but does not follow links. The path must exist, or there is
// no result.
std::optional<std::wstring> longForm(const std::wstring& path) {
    std::wstring long_(kLongestPath, L'\0');
    const DWORD length =
        GetLongPathNameW(path.c_str(), long_.data(), static_cast<DWORD>(long_.size()));
    // On success the length leaves out the NUL and is below the buffer size; a larger value is the
    // size needed, with nothing usable written.
    if (length == 0 || length >= long_.size()) {
        return std::nullopt;
    }
    long_.resize(length);
    return cleanPath(long_);
}

std::optional<std::wstring> finalPathOfFolder(const std::wstring& folder) {
    UniqueHandle opened = openToInspect(folder);
    if (!opened) {
        return std::nullopt;
    }
    return finalPathOf(opened.get());
}

}  // namespace

std::optional<std::wstring> finalPathOf(HANDLE opened) {
    std::wstring path(kLongestPath, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(opened, path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= path.size()) {
        return std::nullopt;
    }
    path.resize(length);
    // The UNC form must be tested first, since it also begins with the shorter prefix.
    // \\?\UNC\host\share loses 8 characters and becomes \\host\share.
    if (path.starts_with(L"\\\\?\\UNC\\")) {
        path.replace(0, 8, L"\\\\");
    } else if (path.starts_with(L"\\\\?\\")) {
        path.erase(0, 4);
    }
    return cleanPath(path);
}

std::optional<std::wstring> expectedFinalFolder(std::wstring_view folder) {
    auto written = longForm(std::wstring(folder));
    if (!written) {
        return std::nullopt;
    }
    auto local = environmentVariable(L"LOCALAPPDATA");
    if (!local || local->empty()) {
        return written;
    }
    auto localFolder = absolutePath(*local);
    if (!localFolder) {
        return written;
    }
    auto localLong = longForm(*localFolder);
    if (!localLong) {
        return written;
    }
    const std::wstring prefix = directoryPrefix(*localLong);
    const std::wstring lowered = lowerCase(*written) + L"\\";
    if (!lowered.starts_with(prefix)) {
        return written;
    }
    // From here the folder is known to lie in the local folder, so a failure gives no answer.
    // Returning the unresolved path, as the earlier exits do, could name the wrong place.
    auto localFinal = finalPathOfFolder(*localLong);
    if (!localFinal) {
        return std::nullopt;
    }
    // The prefix was matched against text with an added backslash, so it can be longer than the
    // path itself; without the limit substr would throw. The rest is cut from written, not
    // lowered, to keep its letter case.
    const std::wstring rest = written->substr(std::min(prefix.size(), written->size()));
    return rest.empty() ? *localFinal : cleanPath(*localFinal + L"\\" + rest);
}

bool samePath(std::wstring_view one, std::wstring_view other) {
    return lowerCase(cleanPath(one)) == lowerCase(cleanPath(other));
}

}  // namespace lumivox::winsys
