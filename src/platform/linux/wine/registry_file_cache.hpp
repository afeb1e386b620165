#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/wine/wine_registry_file.hpp"

namespace lumivox {

// The keys of a prefix's registry files, each file read and each key looked up once per
// version of the file on disk. The page asks for the installed apps every few hundred
// milliseconds; without this, every ask read and scanned the whole of system.reg (well over a
// megabyte) once for every app that is not installed per user.
//
// A version is the file's identity and times as stat reports them: Wine writes a registry
// file whole under another name and renames it into place, so every write shows as a new one.
// Safe to use from several threads; no file is read under its lock.
class RegistryFileCache {
  public:
    // The key at `keyPath` of the registry file `file` (see readWineRegistryKey): the outer
    // optional is empty when the file cannot be read, the inner one when it has no such key.
    std::optional<std::optional<RegistryStrings>> key(const std::filesystem::path& file,
                                                      std::string_view keyPath);

  private:
    struct Version {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Version& other) const;
    };
    struct Entry {
        Version version;
        std::shared_ptr<const std::string> text;
        std::map<std::string, std::optional<RegistryStrings>, std::less<>> keys;
    };

    static std::optional<Version> versionOf(const std::filesystem::path& file);
    static Version versionFrom(const struct stat& status);

    std::mutex mutex_;
    std::map<std::filesystem::path, Entry> files_;
};

}  // namespace lumivox
