/*
 * Answers look-ups of registry keys from memory for as long as the file on disk stays the same.
 * Each call stats the file, and comparing that version with the stored one decides between a
 * remembered answer, a fresh scan of the remembered text and a fresh read. Reading and scanning
 * happen between two short holds of the lock, so the entry is checked again before the result is
 * stored.
 */
#include "platform/linux/wine/registry_file_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/unique_fd.hpp"

namespace lumivox {

namespace {

// Registry files are small; one far larger than this is not the prefix's.
constexpr off_t kLargestRegistryFile = 256 * 1024 * 1024;

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The whole file, read through one descriptor, with the version it was read at: a rename
// between a stat by name and the read would pair one file's text with another's version.
std::optional<std::pair<struct stat, std::string>> readVersioned(
    const std::filesystem::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > kLargestRegistryFile) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t got = 0;
    // One read may return less than was asked for, so it repeats until the size fstat gave is
    // filled; an empty file skips the loop.
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A file that shrank while it was read is not the version stat described.
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    return std::pair{status, std::move(text)};
}

}  // namespace

bool RegistryFileCache::Version::operator==(const Version& other) const {
    // The change time also catches a rewrite in place that keeps the size and sets the old
    // modification time back.
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

std::optional<RegistryFileCache::Version> RegistryFileCache::versionOf(
    const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return versionFrom(status);
}

RegistryFileCache::Version RegistryFileCache::versionFrom(const struct stat& status) {
    return Version{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

std::optional<std::optional<RegistryStrings>> RegistryFileCache::key(
    const std::filesystem::path& file, std::string_view keyPath) {
    const std::optional<Version> current = versionOf(file);
    if (!current) {
        return std::nullopt;
    }
    std::shared_ptr<const std::string> text;
    {
        std::lock_guard lock(mutex_);
        auto found = files_.find(file);
        if (found != files_.end() && found->second.version == *current) {
            // A key known to be absent is stored as an empty value, so it too is answered here
            // without a scan.
            if (auto known = found->second.keys.find(keyPath); known != found->second.keys.end()) {
                return known->second;
            }
            text = found->second.text;
        }
    }
    Version version = *current;
    if (!text) {
        auto read = readVersioned(file);
        if (!read) {
            return std::nullopt;
        }
        // The file may have been replaced since the stat above, so the text is filed under the
        // version it was read at.
        version = versionFrom(read->first);
        text = std::make_shared<const std::string>(std::move(read->second));
    }
    std::optional<RegistryStrings> values = readWineRegistryKey(*text, keyPath);

    std::lock_guard lock(mutex_);
    Entry& entry = files_[file];
    // Another thread may have changed the entry meanwhile, and a new entry has no text yet.
    // Replacing it whole drops the answers that belong to another version.
    if (!(entry.version == version) || !entry.text) {
        entry = Entry{version, text, {}};
    }
    entry.keys.emplace(std::string(keyPath), values);
    return values;
}

}  // namespace lumivox
