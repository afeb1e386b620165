#include "platform/windows/winsys/winsys_windows.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/windows/winsys/command_text.hpp"
#include "platform/windows/winsys/handles.hpp"
#include "platform/windows/winsys/held_start.hpp"
#include "platform/windows/winsys/process_start.hpp"
#include "platform/windows/winsys/processes.hpp"
#include "platform/windows/winsys/utf16.hpp"
#include "platform/windows/winsys/windows_error.hpp"
#include "platform/windows/winsys/windows_paths.hpp"
#include "platform/windows/winsys/winsys_held_file.hpp"

namespace lumivox::winsys {

namespace {

constexpr std::string_view kCannotStartApp = "アプリを起動できませんでした";
// How long Run waits for a process it had to terminate before letting go of it.
constexpr DWORD kTerminationWait = 5000;

// A string value as stored: REG_SZ or REG_EXPAND_SZ (not expanded), up to its first NUL.
// Anything else (missing, another type, a failed read) is empty text.
std::string stringValue(HKEY key, const wchar_t* name) {
    std::wstring buffer(128, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type,
                                                reinterpret_cast<BYTE*>(buffer.data()), &bytes);
        if (status == ERROR_MORE_DATA) {
            // The value may grow between the two calls; ask again with what it needs now.
            buffer.resize(bytes / sizeof(wchar_t) + 1);
            continue;
        }
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
            return {};
        }
        std::wstring_view text(buffer.data(), bytes / sizeof(wchar_t));
        text = text.substr(0, text.find(L'\0'));
        return toUtf8(text);
    }
    return {};
}

// What a ShellExecute result of 32 or less means, as a Windows error code.
DWORD shellFailureCode(INT_PTR result) {
    switch (result) {
        case 0:
            return ERROR_OUTOFMEMORY;
        case SE_ERR_NOASSOC:
        case SE_ERR_ASSOCINCOMPLETE:
            return ERROR_NO_ASSOCIATION;
        case SE_ERR_SHARE:
            return ERROR_SHARING_VIOLATION;
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDEBUSY:
            return ERROR_DDE_FAIL;
        case SE_ERR_DLLNOTFOUND:
            return ERROR_DLL_NOT_FOUND;
        default:
            // The remaining codes (file and path not found, access denied, bad format) are
            // Windows error codes already.
            return static_cast<DWORD>(result);
    }
}

// Starts a process with `start` and waits for its end or the context's: the process's exit
// code, or the error of its start or of the wait. A process is ended when the context ends.
template <typename Start>
Result<std::int64_t> runToTheEnd(const Context& context, std::string_view executable, Start start) {
    UniqueHandle ended(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ended) {
        return std::unexpected(windowsError("cannot create an event", GetLastError()));
    }
    if (auto reason = context.err()) {
        return std::unexpected(*reason);
    }
    Result<StartedProcess> started = start();
    if (!started) {
        return std::unexpected(started.error());
    }
    started->thread.reset();

    HANDLE endedEvent = ended.get();
    EndCallback watch = context.onEnd([endedEvent] { SetEvent(endedEvent); });
    const HANDLE waits[] = {started->process.get(), endedEvent};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0 + 1) {
        TerminateProcess(started->process.get(), 1);
        WaitForSingleObject(started->process.get(), kTerminationWait);
        return std::unexpected(context.err().value_or(cancelledError()));
    }
    if (woke != WAIT_OBJECT_0) {
        return std::unexpected(
            windowsError("cannot wait for " + std::string(executable), GetLastError()));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(started->process.get(), &code)) {
        return std::unexpected(windowsError(
            "cannot read the exit code of " + std::string(executable), GetLastError()));
    }
    // Windows reports a 32-bit unsigned code: 0xC0000005 is 3221225477, never negative.
    return static_cast<std::int64_t>(code);
}

// Lets go of a started process at once: the start's error, or else the error of releasing it.
Status letGo(std::string_view executable, Result<StartedProcess> started) {
    if (!started) {
        return std::unexpected(started.error());
    }
    started->thread.reset();
    if (!started->process.close()) {
        return std::unexpected(
            windowsError("cannot release " + std::string(executable), GetLastError()));
    }
    return {};
}

}  // namespace

WindowsSystem::WindowsSystem(std::string uninstallRoot) : UninstallRoot(std::move(uninstallRoot)) {}

std::shared_ptr<WindowsSystem> New() {
    return std::make_shared<WindowsSystem>(std::string(kUninstallRoot));
}

std::pair<lumivox::Installed, bool> WindowsSystem::Installed(std::string_view appId) {
    auto path = toUtf16(UninstallRoot + "\\" + std::string(appId) + "_is1");
    if (!path) {
        return {{}, false};
    }
    RegistryKey key;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(root, path->c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened) ==
            ERROR_SUCCESS) {
            key = RegistryKey(opened);
            break;
        }
    }
    if (!key) {
        return {{}, false};
    }
    lumivox::Installed found;
    found.Version = stringValue(key.get(), L"DisplayVersion");
    found.Location = stringValue(key.get(), L"InstallLocation");
    found.Uninstall = unquote(stringValue(key.get(), L"UninstallString"));
    return {std::move(found), true};
}

bool WindowsSystem::Running(std::string_view directory) {
    auto wide = toUtf16(directory);
    if (!wide) {
        return false;
    }
    return anyProcessBelow(directoryPrefix(*wide));
}

std::vector<bool> WindowsSystem::RunningEach(std::span<const std::string> directories) {
    // A directory that is not UTF-8 matches nothing, as in Running; it is left out of the walk.
    std::vector<std::wstring> prefixes;
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < directories.size(); ++i) {
        if (auto wide = toUtf16(directories[i])) {
            prefixes.push_back(directoryPrefix(*wide));
            asked.push_back(i);
        }
    }
    const std::vector<bool> below = processesBelow(prefixes);
    std::vector<bool> running(directories.size(), false);
    for (std::size_t i = 0; i < asked.size(); ++i) {
        running[asked[i]] = below[i];
    }
    return running;
}

Status WindowsSystem::Start(std::string_view executable, std::string_view directory) {
    auto started = startProcess(executable, {}, directory, SW_SHOWNORMAL);
    if (!started) {
        return failure(std::string(kCannotStartApp));
    }
    started->thread.reset();
    // The app may run for days; a waiter of its own lets go of the process once it ends, so
    // the launcher never holds an ended process's handle.
    try {
        std::thread([process = std::move(started->process)] {
            WaitForSingleObject(process.get(), INFINITE);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to wait with: the handle is released right here instead, which the app
        // does not notice.
    }
    return {};
}

Result<std::int64_t> WindowsSystem::Run(const Context& context, std::string_view executable,
                                        const std::vector<std::string>& arguments) {
    return runToTheEnd(context, executable, [&] {
        return startProcess(executable, arguments, programFolder(executable), SW_HIDE);
    });
}

Result<std::int64_t> WindowsSystem::RunHeld(const Context& context, const HeldFile& image,
                                            std::string_view publisher, std::string_view executable,
                                            const std::vector<std::string>& arguments) {
    const auto* held = dynamic_cast<const WindowsHeldFile*>(&image);
    if (held == nullptr) {
        return std::unexpected(Error("not a file this system holds", ErrorIdentity::notVerified));
    }
    return runToTheEnd(context, executable, [&] {
        return startHeld(held->handle(), publisher, executable, arguments,
                         programFolder(executable), SW_HIDE);
    });
}

Status WindowsSystem::Spawn(std::string_view executable,
                            const std::vector<std::string>& arguments) {
    return letGo(executable,
                 startProcess(executable, arguments, programFolder(executable), SW_SHOWNORMAL));
}

Status WindowsSystem::SpawnHeld(const HeldFile& image, std::string_view publisher,
                                std::string_view executable,
                                const std::vector<std::string>& arguments) {
    const auto* held = dynamic_cast<const WindowsHeldFile*>(&image);
    if (held == nullptr) {
        return std::unexpected(Error("not a file this system holds", ErrorIdentity::notVerified));
    }
    return letGo(executable, startHeld(held->handle(), publisher, executable, arguments,
                                       programFolder(executable), SW_SHOWNORMAL));
}

Status WindowsSystem::OpenURL(std::string_view link) {
    auto wide = toUtf16(link);
    if (!wide) {
        return std::unexpected(Error::wrap(wide.error(), "cannot open the link: %w"));
    }
    HINSTANCE result =
        ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    const auto code = reinterpret_cast<INT_PTR>(result);
    if (code <= 32) {
        // The user may read this one: the system's own words, in the system's language.
        return std::unexpected(windowsError("", shellFailureCode(code)));
    }
    return {};
}

}  // namespace lumivox::winsys
