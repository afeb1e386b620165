#include <windows.h>

#include <array>
#include <chrono>

#include "catalog/corvantis_identity.hpp"
#include "platform/windows/winsys/processes.hpp"
#include "platform/windows/winsys/utf16.hpp"
#include "platform/windows/winsys/windows_paths.hpp"
#include "platform/windows/winsys/winsys_windows.hpp"

namespace lumivox::winsys {

namespace {

constexpr std::string_view kInvalidDirectory = "invalid application directory";
constexpr auto kTick = std::chrono::milliseconds(200);
// How long one window may take to answer the shutdown request.
constexpr UINT kShutdownRequestTimeout = 2000;

// The companion's executables save their state on a session end but may not on WM_CLOSE, so
// they are asked the way Windows asks at log-off.
constexpr std::array<std::wstring_view, 2> kShutdownAware = {corvantis::kDesktopProgramWide,
                                                             L"くおるべv4 Agent.exe"};

struct Enumeration {
    const Context* context;
    std::wstring prefix;
    // The lower-cased executable given to Close when it is one of kShutdownAware, else empty.
    std::wstring shutdownAware;
};

void askToClose(HWND window, const Enumeration& enumeration, std::wstring_view image) {
    if (!enumeration.shutdownAware.empty() &&
        lowerCase(fileNameOf(image)) == enumeration.shutdownAware) {
        DWORD_PTR answer = 0;
        const LRESULT delivered =
            SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                                SMTO_BLOCK | SMTO_ABORTIFHUNG, kShutdownRequestTimeout, &answer);
        if (delivered != 0 && answer != 0) {
            PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
        }
        return;
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
}

BOOL CALLBACK visitWindow(HWND window, LPARAM parameter) {
    const auto& enumeration = *reinterpret_cast<const Enumeration*>(parameter);
    if (enumeration.context->done()) {
        return FALSE;
    }
    // Owned windows (dialogs, tool windows) go with their owner.
    if (GetWindow(window, GW_OWNER) != nullptr) {
        return TRUE;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == 0) {
        return TRUE;
    }
    auto image = imagePathOf(processId);
    if (!image || !lowerCase(*image).starts_with(enumeration.prefix)) {
        return TRUE;
    }
    askToClose(window, enumeration, *image);
    return TRUE;
}

std::wstring shutdownAwareName(std::string_view executable) {
    auto wide = toUtf16(executable);
    if (!wide) {
        return {};
    }
    std::wstring lowered = lowerCase(*wide);
    for (std::wstring_view name : kShutdownAware) {
        if (lowerCase(name) == lowered) {
            return lowered;
        }
    }
    return {};
}

}  // namespace

Status WindowsSystem::Close(const Context& context, std::string_view directory,
                            std::string_view executable) {
    auto wide = toUtf16(directory);
    if (!wide) {
        return failure(std::string(kInvalidDirectory));
    }
    auto absolute = absolutePath(*wide);
    // A volume root would take in every program on the drive.
    if (!absolute || isVolumeRoot(*absolute)) {
        return failure(std::string(kInvalidDirectory));
    }

    const Enumeration enumeration{
        .context = &context,
        .prefix = directoryPrefix(*absolute),
        .shutdownAware = shutdownAwareName(executable),
    };
    EnumWindows(visitWindow, reinterpret_cast<LPARAM>(&enumeration));

    // The messages went out once; from here on only watch. The first look comes at once.
    using Clock = Context::Clock;
    auto nextTick = Clock::now() + kTick;
    for (;;) {
        if (!anyProcessBelow(enumeration.prefix)) {
            return {};
        }
        if (auto reason = context.err()) {
            return std::unexpected(*reason);
        }
        const auto now = Clock::now();
        if (nextTick > now && context.waitFor(nextTick - now)) {
            return std::unexpected(context.err().value_or(cancelledError()));
        }
        // A look that outlasted a tick skips the ticks it missed, as a ticker does.
        const auto after = Clock::now();
        while (nextTick <= after) {
            nextTick += kTick;
        }
    }
}

}  // namespace lumivox::winsys
