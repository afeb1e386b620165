#pragma once

#include <string>

#include "shell/shell_platform.hpp"

// The launcher's folders, settled once at start from QUORVALE_LAUNCHER_HOME or the user cache
// folder. All of them are UTF-8 text, whatever the platform's own encoding of paths.
namespace lumivox {

struct LauncherFolders {
    std::string home;
    std::string downloads;    // installers
    std::string browserData;  // the web view's own data
};

// Quorvale\Launcher under the user cache folder; relative to the current folder when the
// platform knows no cache folder.
std::string defaultHomeFolder(ShellPlatform& platform);

// The folders under `homeSetting` (QUORVALE_LAUNCHER_HOME's value), or under `defaultHome` when
// that is empty.
LauncherFolders launcherFolders(ShellPlatform& platform, const std::string& homeSetting,
                                const std::string& defaultHome);

}  // namespace lumivox
