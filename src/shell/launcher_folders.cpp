/*
 * Builds the launcher's folder paths as plain text through the platform's joinPath; nothing here
 * checks or creates a folder.
 */
#include "shell/launcher_folders.hpp"

namespace lumivox {

std::string defaultHomeFolder(ShellPlatform& platform) {
    const std::string cacheBase = platform.userCacheFolder();
    if (cacheBase.empty()) {
        return platform.joinPath("Quorvale", {"Launcher"});
    }
    return platform.joinPath(cacheBase, {"Quorvale", "Launcher"});
}

LauncherFolders launcherFolders(ShellPlatform& platform, const std::string& homeSetting,
                                const std::string& defaultHome) {
    LauncherFolders folders;
    // Only empty text selects the default. Both subfolders are joined to the home chosen here, so
    // it must be set first.
    folders.home = homeSetting.empty() ? defaultHome : homeSetting;
    folders.downloads = platform.joinPath(folders.home, {"downloads"});
    folders.browserData = platform.joinPath(folders.home, {"WebView2"});
    return folders;
}

}  // namespace lumivox
