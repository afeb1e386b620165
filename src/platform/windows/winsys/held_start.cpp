#include "platform/windows/winsys/held_start.hpp"

#include "platform/windows/winsys/file_identity.hpp"
#include "platform/windows/winsys/handles.hpp"
#include "platform/windows/winsys/publisher_check.hpp"
#include "platform/windows/winsys/utf16.hpp"
#include "platform/windows/winsys/windows_error.hpp"

namespace lumivox::winsys {

namespace {

constexpr DWORD kLongestPath = 32768;
// How long a refused process may take to go before it is let go of.
constexpr DWORD kTerminationWait = 5000;

// The identity of the file a process's image was mapped from. Windows reports the image by
// the path of the file object it opened, with every link and junction already resolved, and
// that file stays open (and cannot be renamed or deleted) while its image is mapped.
std::optional<FileIdentity> imageIdentity(HANDLE process) {
    std::wstring path(kLongestPath, L'\0');
    DWORD length = kLongestPath;
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &length)) {
        return std::nullopt;
    }
    path.resize(length);
    UniqueHandle image = openToInspect(path);
    if (!image) {
        return std::nullopt;
    }
    return fileIdentity(image.get());
}

void endRefused(const StartedProcess& started) {
    TerminateProcess(started.process.get(), 1);
    WaitForSingleObject(started.process.get(), kTerminationWait);
}

}  // namespace

Result<StartedProcess> startHeld(HANDLE held, std::string_view publisher, std::string_view program,
                                 const std::vector<std::string>& arguments,
                                 std::optional<std::string_view> folder, WORD show) {
    const auto expected = fileIdentity(held);
    if (!expected) {
        return std::unexpected(windowsError("cannot examine the held file", GetLastError()));
    }
    if (!publisher.empty()) {
        auto wide = toUtf16(program);
        if (!wide) {
            return std::unexpected(wide.error());
        }
        if (auto signedBy = checkPublisher(held, *wide, publisher); !signedBy) {
            return std::unexpected(signedBy.error());
        }
    }
    auto started = startProcess(program, arguments, folder, show, CREATE_SUSPENDED);
    if (!started) {
        return started;
    }
    const auto image = imageIdentity(started->process.get());
    if (!image || !image->sameFileAs(*expected)) {
        endRefused(*started);
        return std::unexpected(Error(std::string(program) + " did not start from the held file",
                                     ErrorIdentity::notVerified));
    }
    if (ResumeThread(started->thread.get()) == static_cast<DWORD>(-1)) {
        const DWORD code = GetLastError();
        endRefused(*started);
        return std::unexpected(windowsError("cannot resume " + std::string(program), code));
    }
    return started;
}

}  // namespace lumivox::winsys
