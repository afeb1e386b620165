#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/system.hpp"

namespace lumivox::winsys {

// Where Windows keeps the uninstall entries of installed programs, below a root key.
inline constexpr std::string_view kUninstallRoot =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The System of the Windows build: the registry's uninstall entries, process snapshots, window
// messages and process starts. It holds nothing but its fixed uninstall root, so any number of
// threads may call it at once.
class WindowsSystem final : public System {
  public:
    explicit WindowsSystem(std::string uninstallRoot);

    // Asks each top-level window of a process inside `directory` to close: the companion's
    // own executables by a shutdown request (WM_QUERYENDSESSION, then WM_ENDSESSION when it
    // agrees), everything else by WM_CLOSE. Then checks every 200 ms until nothing runs from
    // the directory or the context ends. Never ends a process by force.
    Status Close(const Context& context, std::string_view directory,
                 std::string_view executable) override;
    // CREATE_NEW, sharing read access only, of the name itself (a link there is not followed),
    // in a folder that is no link and lies behind none but those leading to the user's local
    // application-data folder; the created file must really be where it was asked for.
    Result<std::unique_ptr<NewFile>> CreateNew(std::string_view path) override;
    // Open for reading, sharing read access only: writes, renames and deletes by any other
    // handle fail until the hold ends, while starting a program from the file still works.
    Result<std::unique_ptr<HeldFile>> Hold(std::string_view path) override;
    // The "<appId>_is1" entry below the uninstall root, from HKEY_CURRENT_USER or else
    // HKEY_LOCAL_MACHINE (the 64-bit view of both).
    std::pair<lumivox::Installed, bool> Installed(std::string_view appId) override;
    Status OpenURL(std::string_view link) override;
    Result<std::int64_t> Run(const Context& context, std::string_view executable,
                             const std::vector<std::string>& arguments) override;
    // Run and Spawn for a held program: started suspended, and resumed only when its image is
    // the held file (same volume and file id); any other program is ended before it runs.
    // With a publisher, the held file's Authenticode signature is checked first.
    Result<std::int64_t> RunHeld(const Context& context, const HeldFile& image,
                                 std::string_view publisher, std::string_view executable,
                                 const std::vector<std::string>& arguments) override;
    bool Running(std::string_view directory) override;
    // One process snapshot for all the directories.
    std::vector<bool> RunningEach(std::span<const std::string> directories) override;
    Status Spawn(std::string_view executable, const std::vector<std::string>& arguments) override;
    Status SpawnHeld(const HeldFile& image, std::string_view publisher, std::string_view executable,
                     const std::vector<std::string>& arguments) override;
    Status Start(std::string_view executable, std::string_view directory) override;

    const std::string UninstallRoot;
};

// The adapter the launcher runs on, reading the standard uninstall root.
std::shared_ptr<WindowsSystem> New();

}  // namespace lumivox::winsys
