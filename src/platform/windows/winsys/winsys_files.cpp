// The Windows adapter's files: a download's new file and the held installer. Both are opened
// without sharing write or delete access, so while the launcher has them open no other
// program can change, rename, replace or delete them.
#include <windows.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/windows/winsys/final_paths.hpp"
#include "platform/windows/winsys/handles.hpp"
#include "platform/windows/winsys/utf16.hpp"
#include "platform/windows/winsys/windows_error.hpp"
#include "platform/windows/winsys/windows_paths.hpp"
#include "platform/windows/winsys/winsys_held_file.hpp"
#include "platform/windows/winsys/winsys_windows.hpp"

namespace lumivox::winsys {

namespace {

class WindowsNewFile final : public NewFile {
  public:
    explicit WindowsNewFile(UniqueHandle file) : file_(std::move(file)) {}

    bool write(std::span<const char> bytes) override {
        while (!bytes.empty()) {
            const DWORD piece = static_cast<DWORD>(
                std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
            DWORD written = 0;
            if (!WriteFile(file_.get(), bytes.data(), piece, &written, nullptr) || written == 0) {
                return false;
            }
            bytes = bytes.subspan(written);
        }
        return true;
    }

    bool close() override { return file_.close(); }

  private:
    UniqueHandle file_;
};

}  // namespace

Result<std::size_t> WindowsHeldFile::read(std::span<char> into) {
    const DWORD piece =
        static_cast<DWORD>(std::min<std::size_t>(into.size(), std::numeric_limits<DWORD>::max()));
    DWORD got = 0;
    if (!ReadFile(file_.get(), into.data(), piece, &got, nullptr)) {
        return std::unexpected(windowsError("cannot read the held file", GetLastError()));
    }
    return static_cast<std::size_t>(got);
}

Result<std::unique_ptr<NewFile>> WindowsSystem::CreateNew(std::string_view path) {
    auto wide = toUtf16(path);
    if (!wide) {
        return std::unexpected(wide.error());
    }
    const std::string cannot = "cannot create " + std::string(path);
    auto absolute = absolutePath(*wide);
    if (!absolute) {
        return std::unexpected(Error::wrap(absolute.error(), cannot + ": %w"));
    }
    const std::wstring folder = folderOf(*absolute);
    const std::wstring_view name = fileNameOf(*absolute);

    // The folder is opened as itself and not shared for deletion: while the file is created
    // it cannot be renamed, removed or turned into a link (listing access, since Windows
    // enforces the sharing only of handles that may touch data). A link or junction there, or
    // one above it that the launcher does not expect, would send the file somewhere else.
    UniqueHandle pinned(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    if (!pinned) {
        return std::unexpected(windowsError(cannot, GetLastError()));
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(pinned.get(), &information)) {
        return std::unexpected(windowsError(cannot, GetLastError()));
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return failure(cannot + ": its folder is a link or not a folder");
    }
    const auto folderIs = finalPathOf(pinned.get());
    const auto folderMustBe = expectedFinalFolder(folder);
    if (!folderIs || !folderMustBe || !samePath(*folderIs, *folderMustBe)) {
        return failure(cannot + ": its folder lies behind a link");
    }

    // CREATE_NEW fails on any existing name; opening the reparse point itself keeps a link
    // at the name, dangling or not, from being followed to create its target.
    UniqueHandle file(CreateFileW(absolute->c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                  nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        return std::unexpected(windowsError(cannot, GetLastError()));
    }
    const auto fileIs = finalPathOf(file.get());
    if (!fileIs || !samePath(*fileIs, *folderIs + L"\\" + std::wstring(name))) {
        // Ours, but not where it was asked for: it goes again.
        FILE_DISPOSITION_INFO discard{TRUE};
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &discard, sizeof discard);
        return failure(cannot + ": the file was created somewhere else");
    }
    return std::make_unique<WindowsNewFile>(std::move(file));
}

Result<std::unique_ptr<HeldFile>> WindowsSystem::Hold(std::string_view path) {
    auto wide = toUtf16(path);
    if (!wide) {
        return std::unexpected(wide.error());
    }
    // Sharing read access only: Windows itself needs no more to start a program from the file.
    // A link at the name is opened as itself and refused below, never followed.
    UniqueHandle file(
        CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        return std::unexpected(windowsError("cannot open " + std::string(path), GetLastError()));
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information)) {
        return std::unexpected(windowsError("cannot examine " + std::string(path), GetLastError()));
    }
    if ((information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return failure(std::string(path) + " is not a plain file");
    }
    return std::make_unique<WindowsHeldFile>(std::move(file));
}

}  // namespace lumivox::winsys
