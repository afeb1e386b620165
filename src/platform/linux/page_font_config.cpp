/*
 * Builds a fontconfig file that extends the system's configuration with substitutes for one font
 * family, and puts such files on disk. pageFontConfig only composes text, with the path of the
 * system file, which systemFontConfig can supply, as its include. writeConfigFile knows nothing of
 * fonts: it compares the wanted text with the existing file, and if they differ writes a temporary
 * file beside it and renames that into place.
 */
#include "platform/linux/page_font_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/linux/unique_fd.hpp"

namespace lumivox {
namespace {

// Japanese sans-serif families of Linux distributions, the page's own design first.
constexpr std::string_view kJapaneseSansFamilies[] = {
    "Noto Sans CJK JP", "Source Han Sans JP", "IPAexGothic",
    "IPAPGothic",       "VL PGothic",         "TakaoPGothic",
};

// Escapes text for use between tags, one character at a time, so the ampersand of an inserted
// entity is not escaped again. Quotes pass unchanged, which makes the result unfit for attribute
// values.
std::string xmlText(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::unexpected<Error> fileError(std::string_view what, const std::filesystem::path& path,
                                 int code) {
    return failure(std::string(what) + " " + path.string() + ": " + std::strerror(code));
}

// A file that is missing or cannot be opened counts as different, so the caller goes on to write
// it.
bool holds(const std::filesystem::path& file, std::string_view text) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string held{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return held == text;
}

}  // namespace

std::string pageFontConfig(const std::filesystem::path& systemConfig) {
    std::string accepted;
    for (std::string_view family : kJapaneseSansFamilies) {
        accepted += "<family>" + xmlText(family) + "</family>";
    }
    // "accept" places the families after the page's own, so a system that has "Noto Sans JP"
    // keeps it; binding "same" keeps them as strong as the name the page gave.
    return "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
           "<fontconfig>\n"
           "  <include>" +
           xmlText(systemConfig.string()) +
           "</include>\n"
           "  <alias binding=\"same\">\n"
           "    <family>Noto Sans JP</family>\n"
           "    <accept>" +
           accepted +
           "</accept>\n"
           "  </alias>\n"
           "</fontconfig>\n";
}

// The folder is fixed when the launcher is built, through a macro.
std::filesystem::path systemFontConfig() {
    return std::filesystem::path(LUMIVOX_FONTCONFIG_CONFDIR) / "fonts.conf";
}

Result<std::filesystem::path> writeConfigFile(const std::filesystem::path& folder,
                                              std::string_view name, std::string_view text) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        return failure("cannot make " + folder.string() + ": " + made.message());
    }
    const std::filesystem::path file = folder / name;
    if (holds(file, text)) {
        return file;
    }
    // A name of this process's own, so that two launchers starting at once never write into
    // the same unfinished file.
    const std::filesystem::path part =
        folder / (std::string(name) + "." + std::to_string(::getpid()) + ".part");
    ::unlink(part.c_str());
    // With O_EXCL the file must be new, which is why a leftover under the same process id was
    // unlinked just before.
    UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        return fileError("cannot create", part, errno);
    }
    // A write may take only part of the text: if 100 of 250 bytes go out, the next round offers
    // the other 150.
    for (std::string_view rest = text; !rest.empty();) {
        const ssize_t written = ::write(out.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // The code is saved before unlink can overwrite errno. A write of zero bytes sets no
            // errno, so EIO stands in for it.
            const int code = written < 0 ? errno : EIO;
            ::unlink(part.c_str());
            return fileError("cannot write", part, code);
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // Closing comes first because a write error may surface only there, and it must prevent the
    // rename. release() gives the descriptor up, so out does not close it again.
    if (::close(out.release()) != 0 || ::rename(part.c_str(), file.c_str()) != 0) {
        const int code = errno;
        ::unlink(part.c_str());
        return fileError("cannot write", file, code);
    }
    return file;
}

}  // namespace lumivox
