/*
 * Starts a program from UTF-8 text and hands the caller its process and thread handles.
 * startProcess converts the program, arguments and folder before calling CreateProcessW, so text
 * that cannot be converted fails with nothing started. programFolder stands apart and finds the
 * absolute folder a program lies in.
 */
#include "platform/windows/winsys/process_start.hpp"

#include "platform/windows/winsys/command_text.hpp"
#include "platform/windows/winsys/utf16.hpp"
#include "platform/windows/winsys/windows_error.hpp"
#include "platform/windows/winsys/windows_paths.hpp"

namespace lumivox::winsys {

// The creation flags go to Windows as given. With CREATE_SUSPENDED, the caller must resume the
// returned thread before the program runs.
Result<StartedProcess> startProcess(std::string_view program,
                                    const std::vector<std::string>& arguments,
                                    std::optional<std::string_view> folder, WORD show,
                                    DWORD creation) {
    const std::string what = "cannot start " + std::string(program);
    auto wideProgram = toUtf16(program);
    if (!wideProgram) {
        return std::unexpected(Error::wrap(wideProgram.error(), what + ": %w"));
    }
    std::vector<std::wstring> wideArguments;
    for (const std::string& argument : arguments) {
        auto wide = toUtf16(argument);
        if (!wide) {
            return std::unexpected(Error::wrap(wide.error(), what + ": %w"));
        }
        wideArguments.push_back(std::move(*wide));
    }
    std::optional<std::wstring> wideFolder;
    // A missing and an empty folder are treated alike: Windows gets null, and the new process
    // starts in this process's current folder.
    if (folder && !folder->empty()) {
        auto wide = toUtf16(*folder);
        if (!wide) {
            return std::unexpected(Error::wrap(wide.error(), what + ": %w"));
        }
        wideFolder = std::move(*wide);
    }

    // CreateProcessW may write into the command line, so it needs a modifiable buffer of its own.
    // The program is also passed separately, which keeps Windows from guessing where a path with
    // spaces ends.
    std::wstring line = commandLine(*wideProgram, wideArguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag Windows ignores wShowWindow.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = show;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(wideProgram->c_str(), line.data(), nullptr, nullptr, FALSE, creation,
                        nullptr, wideFolder ? wideFolder->c_str() : nullptr, &startup, &started)) {
        return std::unexpected(windowsError(what, GetLastError()));
    }
    // Both handles get owners at once; dropping the result closes them but does not end the
    // process.
    return StartedProcess{UniqueHandle(started.hProcess), UniqueHandle(started.hThread)};
}

std::optional<std::string> programFolder(std::string_view program) {
    auto wide = toUtf16(program);
    if (!wide) {
        return std::nullopt;
    }
    auto folder = absolutePath(folderOf(*wide));
    if (!folder) {
        return std::nullopt;
    }
    return toUtf8(*folder);
}

}  // namespace lumivox::winsys
