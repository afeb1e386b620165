#include "headless/world_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace lumivox::headless {

namespace {

Error fileError(std::string_view action, const std::filesystem::path& file, int code) {
    return Error("cannot " + std::string(action) + " " + utf8FromPath(file) + ": " +
                 std::strerror(code));
}

// Writes all of `content` to `descriptor`, resuming after short writes.
bool writeAll(int descriptor, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(descriptor, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

class Descriptor {
  public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }
    // Closes now and reports whether the data reached the file system.
    bool close() {
        int descriptor = descriptor_;
        descriptor_ = -1;
        return ::close(descriptor) == 0;
    }

  private:
    int descriptor_;
};

}  // namespace

std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

Result<std::optional<std::string>> readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        int code = errno;
        std::error_code ignored;
        if (!std::filesystem::exists(file, ignored)) {
            return std::optional<std::string>();
        }
        return std::unexpected(fileError("read", file, code));
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        return std::unexpected(fileError("read", file, errno));
    }
    return std::optional<std::string>(content.str());
}

Result<json::Value> readJsonFile(const std::filesystem::path& file, json::Value absent) {
    auto content = readWholeFile(file);
    if (!content) {
        return std::unexpected(content.error());
    }
    if (!*content) {
        return absent;
    }
    auto document = json::parse(**content, json::Trailing::whitespaceOnly);
    if (!document) {
        return failure(utf8FromPath(file) + ": " + document.error().text());
    }
    return std::move(*document);
}

Status replaceFile(const std::filesystem::path& file, std::string_view content) {
    std::error_code error;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) {
            return failure("cannot create " + utf8FromPath(file.parent_path()) + ": " +
                           error.message());
        }
    }
    std::string pattern = file.string() + ".tmp-XXXXXX";
    Descriptor out(::mkostemp(pattern.data(), O_CLOEXEC));
    std::filesystem::path temporary = pattern;
    if (out.get() < 0) {
        return std::unexpected(fileError("create", temporary, errno));
    }
    if (::fchmod(out.get(), 0644) != 0 || !writeAll(out.get(), content) || !out.close()) {
        int code = errno;
        std::filesystem::remove(temporary, error);
        return std::unexpected(fileError("write", temporary, code));
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        int code = errno;
        std::filesystem::remove(temporary, error);
        return std::unexpected(fileError("replace", file, code));
    }
    return {};
}

Status appendLine(const std::filesystem::path& file, std::string_view line) {
    Descriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (out.get() < 0) {
        return std::unexpected(fileError("open", file, errno));
    }
    std::string whole(line);
    whole += '\n';
    if (!writeAll(out.get(), whole) || !out.close()) {
        return std::unexpected(fileError("append to", file, errno));
    }
    return {};
}

}  // namespace lumivox::headless
