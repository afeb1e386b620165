#include "release/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/crypto.hpp"

namespace lumivox::release {
namespace {

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now, so that a failing close (a full disk on some file systems) is seen.
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

std::unexpected<Failure> systemError(std::string_view what, const std::string& path) {
    return inputError(std::string(what) + " " + path + ": " + std::strerror(errno));
}

// Reads up to `buffer.size()` bytes, retrying after signals; -1 on error.
ssize_t readSome(int fd, std::span<char> buffer) {
    while (true) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Moves `from` to `to` unless `to` exists. A rename that refuses to replace is atomic; where
// the file system cannot do that, a hard link gives the same guarantee.
int moveIntoPlace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return -1;
    }
    ::unlink(from.c_str());
    return 0;
}

void syncFolder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
        ::fsync(fd.get());
    }
}

}  // namespace

std::expected<std::string, Failure> readSmallFile(const std::string& path, std::size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return systemError("cannot open", path);
    }
    std::string content;
    std::array<char, 64 * 1024> buffer{};
    while (true) {
        ssize_t got = readSome(fd.get(), buffer);
        if (got < 0) {
            return systemError("cannot read", path);
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer.data(), static_cast<std::size_t>(got));
        if (content.size() > limit) {
            return inputError(path + " is larger than " + std::to_string(limit) + " bytes");
        }
    }
}

std::expected<FileDigest, Failure> digestFile(const std::string& path, std::int64_t largest) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return systemError("cannot open", path);
    }
    auto tooLarge = [&] {
        return inputError(path + " is larger than " + std::to_string(largest) + " bytes");
    };
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > largest) {
        return tooLarge();
    }
    Sha256 hash;
    FileDigest digest;
    std::array<char, 256 * 1024> buffer{};
    while (true) {
        ssize_t got = readSome(fd.get(), buffer);
        if (got < 0) {
            return systemError("cannot read", path);
        }
        if (got == 0) {
            break;
        }
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        digest.size += got;
        if (digest.size > largest) {
            return tooLarge();
        }
    }
    digest.sha256 = hash.finishHex();
    return digest;
}

std::expected<void, Failure> createNewPrivateFile(const std::string& path,
                                                  std::string_view content) {
    const std::filesystem::path target(path);
    if (target.filename().empty()) {
        return inputError(path + " names a folder, not a file");
    }
    // Checked first only to fail before any work; the final move is what guarantees it.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        errno = EEXIST;
        return systemError("refusing to overwrite", path);
    }
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // Appended piece by piece: GCC 12 warns (-Wrestrict, falsely) on "." + a temporary string.
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    std::string temporary = (folder / hidden).string();
    // mkostemp creates the file exclusively with mode 0600, so the content is never readable
    // by others, not even for a moment.
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return systemError("cannot create a file in", folder.string());
    }
    auto fail = [&](std::string_view what, const std::string& name) {
        auto failure = systemError(what, name);
        ::unlink(temporary.c_str());
        return failure;
    };
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) {
        return fail("cannot set permissions on", temporary);
    }
    if (!writeAll(fd.get(), content) || ::fsync(fd.get()) != 0) {
        return fail("cannot write", temporary);
    }
    if (!fd.close()) {
        return fail("cannot write", temporary);
    }
    if (moveIntoPlace(temporary, path) != 0) {
        return fail(errno == EEXIST ? "refusing to overwrite" : "cannot create", path);
    }
    syncFolder(folder);
    return {};
}

}  // namespace lumivox::release
