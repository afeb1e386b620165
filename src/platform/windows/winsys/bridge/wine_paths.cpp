/*
 * Translates paths in both directions by calling two functions that Wine adds to kernel32. They
 * are looked up by name at run time, so the program also loads where they do not exist, and the
 * lookup's null then becomes an error. Each direction checks the form of its input, finds the
 * export, calls it, takes ownership of the returned buffer and copies the text out. Nothing is
 * kept between calls.
 */
#include "platform/windows/winsys/bridge/wine_paths.hpp"

#include <windows.h>

#include "platform/windows/winsys/utf16.hpp"

namespace lumivox::winsys {

namespace {

// Wine's own exports of kernel32; both return memory from the process heap.
using UnixFileName = char*(CDECL*)(const wchar_t*);
using DosFileName = wchar_t*(CDECL*)(const char*);

// Function must match the export's real signature and calling convention, since the casts check
// neither. A missing export comes back as null, which callers must test before calling.
template <typename Function>
Function wineExport(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

// Frees the block on every way out, even when building the result string throws. Null is accepted,
// so callers can hand the pointer over before testing it.
class HeapText {
  public:
    explicit HeapText(void* memory) : memory_(memory) {}
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
    ~HeapText() {
        if (memory_ != nullptr) {
            HeapFree(GetProcessHeap(), 0, memory_);
        }
    }

  private:
    void* memory_;
};

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "X:\..." or "\\host\share\...": a path whose meaning does not hang on a current folder.
bool isFullWindowsPath(std::string_view path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    // "C:\" is the shortest drive path that passes; "C:" and "C:x" fail because they depend on
    // that drive's current folder.
    if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && separator(path[2])) {
        return true;
    }
    return path.size() >= 3 && separator(path[0]) && separator(path[1]);
}

}  // namespace

Result<std::string> hostPathOf(std::string_view windowsPath) {
    if (!isFullWindowsPath(windowsPath)) {
        return failure("not a full Windows path: " + std::string(windowsPath));
    }
    auto wide = toUtf16(windowsPath);
    if (!wide) {
        return std::unexpected(wide.error());
    }
    auto translate = wineExport<UnixFileName>("wine_get_unix_file_name");
    if (translate == nullptr) {
        return failure("not running under Wine");
    }
    char* unixPath = translate(wide->c_str());
    HeapText owned(unixPath);
    if (unixPath == nullptr) {
        return failure("Wine has no host path for " + std::string(windowsPath));
    }
    // The result is built before owned is destroyed, so the copy still reads allocated memory.
    return std::string(unixPath);
}

Result<std::string> windowsPathOf(std::string_view hostPath) {
    if (!hostPath.starts_with('/')) {
        return failure("not an absolute host path: " + std::string(hostPath));
    }
    // The export takes a C string, which would end at the NUL and name a different, shorter path.
    if (hostPath.find('\0') != std::string_view::npos) {
        return failure("text contains a NUL character");
    }
    auto translate = wineExport<DosFileName>("wine_get_dos_file_name");
    if (translate == nullptr) {
        return failure("not running under Wine");
    }
    const std::string input(hostPath);
    wchar_t* dosPath = translate(input.c_str());
    HeapText owned(dosPath);
    if (dosPath == nullptr) {
        return failure("Wine has no Windows path for " + input);
    }
    return toUtf8(dosPath);
}

}  // namespace lumivox::winsys
