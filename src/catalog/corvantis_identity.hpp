#pragma once

#include <algorithm>
#include <string_view>

// Who the companion product, Corvantis Desktop, is on a machine: the names its catalog entry,
// its installer and its own programs use. Every part of the launcher that recognises it reads
// them here. The Windows side needs some of them as UTF-16; each wide name sits beside its
// narrow twin and is checked against it when this header is compiled.
namespace lumivox::corvantis {

// Its catalog id, which the page and the jobs use.
inline constexpr std::string_view kId = "corvantis";
inline constexpr std::string_view kName = "Corvantis Desktop";

// The AppId of its Inno Setup installer: braced as the uninstall key is named, bare as the
// installer writes it into the install profile.
inline constexpr std::string_view kInstallerAppId = "{5E0A7C93-2B4D-4F61-8A3E-91C7D2B60F14}";
inline constexpr std::string_view kBareInstallerAppId = "5E0A7C93-2B4D-4F61-8A3E-91C7D2B60F14";

// The programs in its install folder: the desktop agent the launcher starts, and the copy of
// its installer that the feed signs with the same digest.
inline constexpr std::string_view kDesktopProgram = "CorvantisDesktop.exe";
inline constexpr std::wstring_view kDesktopProgramWide = L"CorvantisDesktop.exe";
inline constexpr std::string_view kSetupProgram = "CorvantisSetup.exe";

// Its folder in the user's local application data, and the account bridge file in it.
inline constexpr std::string_view kDataFolder = "CorvantisDesktop";
inline constexpr std::wstring_view kDataFolderWide = L"CorvantisDesktop";
inline constexpr std::string_view kBridgeFile = "launcher-bridge.dpapi";
inline constexpr std::wstring_view kBridgeFileWide = L"launcher-bridge.dpapi";

namespace detail {

constexpr bool sameAscii(std::string_view narrow, std::wstring_view wide) {
    return std::ranges::equal(narrow, wide, [](char n, wchar_t w) {
        return static_cast<unsigned char>(n) < 0x80 && static_cast<wchar_t>(n) == w;
    });
}

}  // namespace detail

static_assert(detail::sameAscii(kDesktopProgram, kDesktopProgramWide));
static_assert(detail::sameAscii(kDataFolder, kDataFolderWide));
static_assert(detail::sameAscii(kBridgeFile, kBridgeFileWide));
static_assert(kInstallerAppId.front() == '{' && kInstallerAppId.back() == '}' &&
              kInstallerAppId.substr(1, kInstallerAppId.size() - 2) == kBareInstallerAppId);

}  // namespace lumivox::corvantis
