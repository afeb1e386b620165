/*
 * Implements new files and held files on bare descriptors. The two functions at the end open the
 * path with the flags that set its rules, then hand the descriptor to a PosixNewFile or
 * PosixHeldFile, which works on that descriptor and never looks the path up again. Both keep it in
 * a Descriptor, so it is closed on early returns as well.
 */
#include "platform/linux/posix_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace lumivox {

namespace {

std::unexpected<Error> systemFailure(std::string what, int code) {
    return failure(what + ": " + std::generic_category().message(code));
}

// Owns one descriptor and closes it once.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }

    int get() const { return fd_; }
    // The member becomes -1 before the result is known, so a failed close is not repeated on a
    // number that may already belong to another file. Closing again returns true.
    bool close() {
        if (fd_ < 0) {
            return true;
        }
        return ::close(std::exchange(fd_, -1)) == 0;
    }

  private:
    int fd_;
};

class PosixNewFile final : public NewFile {
  public:
    explicit PosixNewFile(int fd) : fd_(fd) {}

    // Returns true only once the whole span is written, and at once for an empty one. After false,
    // a first part of the bytes may already be in the file.
    bool write(std::span<const char> bytes) override {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return true;
    }

    bool close() override { return fd_.close(); }

  private:
    Descriptor fd_;
};

class PosixHeldFile final : public HeldFile {
  public:
    explicit PosixHeldFile(int fd) : fd_(fd) {}

    // One read may fill less than the span, so callers repeat it; zero for a span that is not
    // empty means the end of the file.
    Result<std::size_t> read(std::span<char> into) override {
        for (;;) {
            const ssize_t got = ::read(fd_.get(), into.data(), into.size());
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR) {
                return systemFailure("cannot read the held file", errno);
            }
        }
    }

  private:
    Descriptor fd_;
};

}  // namespace

Result<std::unique_ptr<NewFile>> createNewPosixFile(std::string_view path) {
    const std::string name(path);
    // The umask reduces mode 0666 as for ordinary files.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return systemFailure("cannot create " + name, errno);
    }
    return std::make_unique<PosixNewFile>(fd);
}

Result<std::unique_ptr<HeldFile>> holdPosixFile(std::string_view path) {
    const std::string name(path);
    // Not blocked by a pipe planted at the name: it is refused below like any other non-file.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return systemFailure("cannot open " + name, errno);
    }
    // Takes the descriptor before the checks, so each refusal below closes it.
    auto held = std::make_unique<PosixHeldFile>(fd);
    struct stat status {};
    // Examines the open descriptor instead of the path, so the file checked is the one read later.
    if (::fstat(fd, &status) != 0) {
        return systemFailure("cannot examine " + name, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return failure(name + " is not a regular file");
    }
    return held;
}

}  // namespace lumivox
