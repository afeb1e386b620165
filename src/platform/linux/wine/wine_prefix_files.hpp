#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/system.hpp"
#include "platform/linux/wine/registry_file_cache.hpp"

namespace lumivox {

// What the Linux host can read of a Wine prefix from its files, without starting Wine.
//
// While no Wine session runs for the prefix, its registry files are the whole registry (the
// wineserver keeps the registry in memory and writes it back when the session ends) and no
// Windows program of the prefix runs. The launcher answers its first questions from here, so
// that its window does not wait seconds for Wine to come up.
class WinePrefixFiles {
  public:
    explicit WinePrefixFiles(std::filesystem::path prefix);

    // $WINEPREFIX, else ~/.wine: the prefix that `wine` itself uses.
    static std::filesystem::path defaultPrefix();

    const std::filesystem::path& prefix() const { return prefix_; }

    // Whether a wineserver of this user holds the prefix open, that is, a Wine session of the
    // prefix runs.
    bool sessionRunning() const;
    // The process id of that wineserver. A pass over every process of the system.
    std::optional<pid_t> sessionServer() const;
    // Whether the wineserver with this process id still runs.
    static bool serverAlive(pid_t server);

    // The uninstall entry of the app with this installer id as the Windows adapter reads it
    // (the per-user entry, else the machine's), with Location and Uninstall as host paths.
    // Not found when there is no prefix yet; nothing when its registry files cannot be read.
    std::optional<std::pair<Installed, bool>> installed(std::string_view appId) const;

    // The host path of the local application-data folder of the prefix's user, from the
    // registry's shell folders. Nothing when the registry does not name it.
    std::optional<std::filesystem::path> localAppData() const;

    // Whether the companion's account bridge file is sure to be unusable: there is no prefix,
    // or the file in the user's local application-data folder is missing, empty or too large.
    // False when it may be read, or when the folder is not known.
    bool bridgeFileMissing() const;

    // "X:\dir\file" as a host path through the prefix's drive links, written as Wine itself
    // writes it; other text is returned unchanged.
    std::string hostPath(std::string_view windowsPath) const;

  private:
    std::filesystem::path prefix_;
    // Shared by the copies of this object: they read the same files.
    std::shared_ptr<RegistryFileCache> registry_;
};

}  // namespace lumivox
