/*
 * Answers questions about a Wine prefix from the host side: processes through /proc, installed
 * apps and folders through the registry files. A look-up in the registry yields Windows paths,
 * which hostPath turns into host paths through the prefix's drive links; bridgeFileMissing builds
 * on localAppData, which takes that same route. Nothing but the registry cache is kept between
 * calls, so process and folder checks see the system as it is at that moment.
 */
#include "platform/linux/wine/wine_prefix_files.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "catalog/corvantis_identity.hpp"
#include "core/ascii_text.hpp"
#include "platform/windows/winsys/command_text.hpp"

namespace lumivox {

namespace {

// The key under which an Inno Setup installer registers an app, in both registry roots.
constexpr std::string_view kUninstallRoot =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// The entry of `folder` named `name` in another letter case, as Wine finds files.
std::optional<std::string> entryIgnoringCase(const std::filesystem::path& folder,
                                             std::string_view name) {
    // A folder that cannot be opened sets the error and gives an empty range, so it reads as
    // having no such entry. Among names that differ only in case, the first in directory order
    // wins.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string entryName = entry.path().filename().string();
        if (equalIgnoringAsciiCase(entryName, name)) {
            return entryName;
        }
    }
    return std::nullopt;
}

// The kernel cuts comm to 15 characters, which both names fit. A process that has ended meanwhile
// leaves the text empty and so does not match.
bool isWineserver(const std::filesystem::path& process) {
    std::ifstream commFile(process / "comm");
    std::string comm;
    std::getline(commFile, comm);
    return comm == "wineserver" || comm == "wineserver64";
}

std::string environmentValue(const char* name) {
    // A std::string must not be built from null, so an unset variable becomes empty text, the same
    // as one set to nothing.
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

WinePrefixFiles::WinePrefixFiles(std::filesystem::path prefix)
    : prefix_(std::move(prefix)), registry_(std::make_shared<RegistryFileCache>()) {}

std::filesystem::path WinePrefixFiles::defaultPrefix() {
    std::string prefix = environmentValue("WINEPREFIX");
    if (!prefix.empty()) {
        return prefix;
    }
    return std::filesystem::path(environmentValue("HOME")) / ".wine";
}

bool WinePrefixFiles::sessionRunning() const {
    return sessionServer().has_value();
}

std::optional<pid_t> WinePrefixFiles::sessionServer() const {
    std::error_code error;
    // The links under /proc/<pid>/fd name resolved paths, so a prefix reached through a symbolic
    // link would never compare equal unless resolved too.
    const auto canonicalPrefix = std::filesystem::canonical(prefix_, error);
    if (error) {
        return std::nullopt;  // no prefix, so no session of it either
    }
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        // /proc also holds entries that are no processes, such as "meminfo"; the digits check
        // drops them and keeps other text from std::stol below.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            !isWineserver(process.path())) {
            continue;
        }
        // The wineserver keeps the prefix folder open for as long as the session lasts.
        std::error_code fdError;
        // The descriptors of another user's process cannot normally be listed; the loop is then
        // empty and the process is passed over.
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            const auto target = std::filesystem::read_symlink(fd.path(), linkError);
            if (!linkError && target == canonicalPrefix) {
                return static_cast<pid_t>(std::stol(pid));
            }
        }
    }
    return std::nullopt;
}

bool WinePrefixFiles::serverAlive(pid_t server) {
    // Goes by the name of the process alone, which spares the pass over /proc; a process id since
    // reused by another program counts as ended.
    return isWineserver(std::filesystem::path("/proc") / std::to_string(server));
}

std::optional<std::pair<Installed, bool>> WinePrefixFiles::installed(std::string_view appId) const {
    std::error_code error;
    // Only a prefix known to be absent means "not installed"; if the check itself fails, the
    // registry read below decides.
    if (!std::filesystem::exists(prefix_, error) && !error) {
        return std::pair{Installed{}, false};  // Wine makes the prefix when it first runs
    }
    const std::string key = std::string(kUninstallRoot) + "\\" + std::string(appId) + "_is1";
    std::optional<RegistryStrings> values;
    // The per-user entry first, as the adapter looks.
    for (const char* file : {"user.reg", "system.reg"}) {
        auto read = registry_->key(prefix_ / file, key);
        // An empty outer optional is a failed read and ends the look-up without an answer, while
        // an empty inner one means this file lacks the key, and the next file is tried.
        if (!read) {
            return std::nullopt;
        }
        values = std::move(*read);
        if (values) {
            break;
        }
    }
    if (!values) {
        return std::pair{Installed{}, false};
    }
    Installed record;
    record.Version = registryString(*values, "DisplayVersion");
    const std::string location = registryString(*values, "InstallLocation");
    // A leading quote would stand where hostPath expects the drive letter, and the path would come
    // back untranslated.
    const std::string uninstall = winsys::unquote(registryString(*values, "UninstallString"));
    record.Location = location.empty() ? std::string() : hostPath(location);
    record.Uninstall = uninstall.empty() ? std::string() : hostPath(uninstall);
    return std::pair{std::move(record), true};
}

std::optional<std::filesystem::path> WinePrefixFiles::localAppData() const {
    auto read = registry_->key(prefix_ / "user.reg", kShellFolders);
    if (!read || !*read) {
        return std::nullopt;
    }
    const std::string folder = registryString(**read, "Local AppData");
    const std::string host = hostPath(folder);
    // An unchanged result means the text was no drive path, for instance one that starts with an
    // unexpanded "%USERPROFILE%".
    if (host.empty() || host == folder) {
        return std::nullopt;
    }
    return std::filesystem::path(host);
}

bool WinePrefixFiles::bridgeFileMissing() const {
    std::error_code error;
    if (!std::filesystem::exists(prefix_, error) && !error) {
        return true;
    }
    auto folder = localAppData();
    if (!folder) {
        return false;
    }
    const auto size = std::filesystem::file_size(
        *folder / corvantis::kDataFolder / corvantis::kBridgeFile, error);
    // A missing file shows up as an error from file_size.
    return error || size == 0 || size > kLargestBridgeFile;
}

std::string WinePrefixFiles::hostPath(std::string_view windowsPath) const {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const char drive = windowsPath.empty() ? '\0' : lowerAscii(windowsPath[0]);
    // Needs at least "c:\": a drive-relative path such as "C:dir" is left as it is.
    if (windowsPath.size() < 3 || drive < 'a' || drive > 'z' || windowsPath[1] != ':' ||
        !separator(windowsPath[2])) {
        return std::string(windowsPath);
    }
    const std::filesystem::path driveRoot = prefix_ / "dosdevices" / (std::string(1, drive) + ":");
    // The components below the drive root, each as found on disk or, from the first one that
    // is missing, as written. ".." steps back lexically and, as on Windows, never above the
    // root: "C:\..\etc" is "C:\etc", not a folder beside the prefix.
    std::vector<std::string> components;
    // Never more than components.size(); when equal, the whole path so far exists and the next
    // component can be looked up.
    std::size_t found = 0;  // how many leading components were found on disk
    std::string_view rest = windowsPath.substr(3);
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !separator(rest[end])) {
            ++end;
        }
        const std::string component(rest.substr(0, end));
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        if (component.empty() || component == ".") {
            continue;
        }
        if (component == "..") {
            if (!components.empty()) {
                components.pop_back();
            }
            // After "Users\gone\..", with only Users on disk, one component is left and found is
            // 1, so looking up resumes.
            found = std::min(found, components.size());
            continue;
        }
        if (found == components.size()) {
            std::filesystem::path folder = driveRoot;
            for (const auto& each : components) {
                folder /= each;
            }
            std::error_code error;
            // The exact spelling is tried first, which saves listing the folder and prefers it
            // over entries in another case.
            if (std::filesystem::exists(folder / component, error)) {
                ++found;
            } else if (auto actual = entryIgnoringCase(folder, component)) {
                components.push_back(*actual);
                ++found;
                continue;
            }
        }
        // Reached with the exact name or a missing one; a missing one leaves found behind, so what
        // follows below it is taken as written.
        components.push_back(component);
    }
    std::filesystem::path host = driveRoot;
    for (const auto& component : components) {
        host /= component;
    }
    return host.string();
}

}  // namespace lumivox
