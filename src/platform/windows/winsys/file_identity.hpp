#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/windows/winsys/handles.hpp"

namespace lumivox::winsys {

// What names one file object whatever path reached it: its volume and its file id. Both the
// 64-bit index every file system gives and, where the system has it, the 128-bit id (ReFS
// reuses 64-bit indexes) take part.
struct FileIdentity {
    std::uint32_t volume = 0;
    std::uint64_t index = 0;
    std::optional<std::uint64_t> volume128;
    std::optional<std::array<unsigned char, 16>> id128;

    // The same file: volume and index agree, and so do the 128-bit ids when both sides have one.
    bool sameFileAs(const FileIdentity& other) const;
};

// The identity of an open file or folder; nothing when it cannot be read.
std::optional<FileIdentity> fileIdentity(HANDLE file);

// A file or folder opened only to learn what it is (its identity, its final path), shared
// fully with whoever else has it open; an empty handle when it cannot be opened.
inline UniqueHandle openToInspect(const std::wstring& path) {
    return UniqueHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace lumivox::winsys
