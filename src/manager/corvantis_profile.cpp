/*
 * Reads the Corvantis profile in its install folder, turns it into installer switches and checks
 * the result of an install against the signed release. corvantisComponents is the gate: it limits
 * the size, decodes the text, parses the "[Install]" section and returns the component list once
 * the app id and the list are accepted. corvantisInstallerArguments and verifyCorvantisInstalled
 * call it first and pass its error on. corvantisNeedsDesktop expects a list that has already been
 * through it. Nothing is cached, so each call sees the profile as it is on disk.
 */
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "catalog/corvantis_identity.hpp"
#include "core/ascii_text.hpp"
#include "core/crypto.hpp"
#include "core/utf8_path.hpp"
#include "manager/manager.hpp"

namespace lumivox {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProfileFile = "corvantis-install.ini";
constexpr std::size_t kMaxProfileBytes = 8'192;
// This is 512 MiB plus one byte. fileDigest stops there, which bounds the reading however large
// the file is.
constexpr std::uint64_t kMaxProgramBytes = 536'870'913;

constexpr std::string_view kBadProfile =
    "Corvantisのインストール構成を確認できません。公式インストーラーで修復してください。";
constexpr std::string_view kNoAgent = "インストール後にCorvantisのエージェントを確認できません";
constexpr std::string_view kNoProgram = "更新後のCorvantis本体を確認できません";
constexpr std::string_view kProgramMismatch =
    "更新後のCorvantis本体が署名付き更新情報と一致しません";

// Names are matched exactly, so "Manager" or " manager" is refused. The views point at string
// literals and stay valid for the whole run.
const std::set<std::string_view> kComponentNames = {"manager", "desktop", "codex", "claude"};

std::unexpected<Error> refuse(std::string_view message) {
    return failure(std::string(message));
}

// An absolute folder that is not the root of its volume.
bool usableFolder(const fs::path& location) {
    // Normalising first catches a path that only looks deeper: "C:\Apps\.." becomes "C:\", which
    // has no relative part and is refused. An empty location is not absolute, so it fails as well.
    return location.is_absolute() && location.lexically_normal().has_relative_path();
}

// Little-endian UTF-16 (an even number of bytes) to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16leToUtf8(std::string_view bytes) {
    std::vector<char16_t> units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The casts to unsigned char stop bytes from 0x80 up being sign-extended into the other
        // half. The bytes 42 30 give 0x3042.
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Each half of the pair carries ten bits above 0x10000. D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600. The extra step of i then skips the low half, which
            // would otherwise be reported as unpaired.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

// The length of the Unicode white space character that `text` starts with, or 0.
std::size_t leadingSpace(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        return 1;
    }
    static constexpr std::string_view kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                                 "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                                 "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                                 "\u2029", "\u202F", "\u205F", "\u3000"};
    for (std::string_view space : kWide) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::size_t trailingSpace(std::string_view text) {
    // White space here is one to three bytes long in UTF-8, so suffixes of those lengths are
    // tried, shortest first. The match must cover the whole suffix. For text ending in U+3000 (E3
    // 80 80), lengths 1 and 2 begin inside the character and give 0, and length 3 matches.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        std::string_view tail = text.substr(text.size() - length);
        if (leadingSpace(tail) == length) {
            return length;
        }
    }
    return 0;
}

// The result is a view into the caller's text, so that text must outlive it. Input that is all
// white space gives an empty view.
std::string_view trimSpace(std::string_view text) {
    while (std::size_t n = leadingSpace(text)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = trailingSpace(text)) {
        text.remove_suffix(n);
    }
    return text;
}

// The keys of the "[Install]" section, lower-cased, with their values; a later line wins.
std::map<std::string, std::string> installSection(std::string_view text) {
    std::map<std::string, std::string> keys;
    bool inSection = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // Trimming also drops the '\r' of a CRLF line ending. On a last line without '\n', end is
        // npos and substr takes the rest.
        std::string_view line = trimSpace(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with('[')) {
            // Any other line that starts with '[' closes the section. If "[Install]" appears
            // twice, the keys of both parts go into the same map.
            inSection = equalIgnoringAsciiCase(line, "[Install]");
            continue;
        }
        // The first '=' splits the line, so a value may itself contain '='.
        std::size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos) {
            continue;
        }
        keys[lowerAscii(trimSpace(line.substr(0, equals)))] =
            std::string(trimSpace(line.substr(equals + 1)));
    }
    return keys;
}

// Accepts a comma-separated list of known names, without repeats, that includes "manager".
// "manager,codex" passes. "desktop,codex" lacks the manager, "manager,manager" repeats a name, and
// "manager," ends in an empty item, so all three fail. An empty list fails for the same reason as
// the last.
bool validComponents(std::string_view list) {
    std::set<std::string_view> seen;
    for (;;) {
        std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        if (!kComponentNames.contains(item) || !seen.insert(item).second) {
            return false;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return seen.contains("manager");
}

bool listsDesktop(std::string_view components) {
    std::string framed;
    framed.reserve(components.size() + 2);
    // With a comma at both ends, one search finds the name at the start, middle or end of the list
    // and never as part of a longer name: "manager,desktop" becomes ",manager,desktop,".
    framed.append(1, ',').append(components).append(1, ',');
    return framed.find(",desktop,") != std::string::npos;
}

// The lower-case hexadecimal SHA-256 of at most `limit` bytes of the file, or nothing when it
// cannot be read.
std::optional<std::string> fileDigest(std::ifstream& file, std::uint64_t limit) {
    Sha256 hash;
    std::vector<char> buffer(256 * 1024);
    std::uint64_t total = 0;
    while (total < limit) {
        auto want =
            static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), limit - total));
        file.read(buffer.data(), want);
        std::streamsize got = file.gcount();
        // Only bad() is treated as a read error. Reaching the end of the file sets the eof and
        // fail bits too, and the bytes of that last short read still have to be hashed.
        if (file.bad()) {
            return std::nullopt;
        }
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        total += static_cast<std::uint64_t>(got);
        if (got < want) {
            break;
        }
    }
    return hash.finishHex();
}

}  // namespace

// Returns the component list exactly as the profile spells it. Each refusal carries the same
// message, which asks the user to repair the installation.
Result<std::string> corvantisComponents(const Installed& installed) {
    const fs::path location = utf8Path(installed.Location);
    if (!usableFolder(location)) {
        return refuse(kBadProfile);
    }
    std::ifstream file(location / utf8Path(kProfileFile), std::ios::binary);
    if (!file.is_open()) {
        return refuse(kBadProfile);
    }
    // The one extra byte tells a profile of exactly 8192 bytes, which is accepted, from a longer
    // one, without asking for the file size.
    std::string bytes(kMaxProfileBytes + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file.bad()) {
        return refuse(kBadProfile);
    }
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    if (bytes.size() > kMaxProfileBytes) {
        return refuse(kBadProfile);
    }

    std::string text;
    if (bytes.starts_with("\xFF\xFE")) {
        // The byte order mark takes two bytes and each unit two more, so an odd size means a unit
        // was cut in half.
        if (bytes.size() % 2 != 0) {
            return refuse(kBadProfile);
        }
        text = utf16leToUtf8(std::string_view(bytes).substr(2));
    } else {
        text = std::move(bytes);
    }
    std::string_view content = text;
    // With the mark left in place, a "[Install]" on the first line would not start with '[' and
    // its keys would be ignored.
    if (content.starts_with("\xEF\xBB\xBF")) {
        content.remove_prefix(3);
    }

    auto keys = installSection(content);
    // Keys were stored in lower case, so they are looked up that way. A key that is absent reads
    // as an empty string, which validComponents below refuses for the components.
    if (keys["appid"] != corvantis::kBareInstallerAppId) {
        return refuse(kBadProfile);
    }
    const std::string& components = keys["components"];
    if (!validComponents(components)) {
        return refuse(kBadProfile);
    }
    return components;
}

bool corvantisNeedsDesktop(const Installed& installed, std::string_view components) {
    if (!listsDesktop(components)) {
        return true;
    }
    std::error_code error;
    // A path that cannot be examined counts as a missing agent, so doubt leads to installing it
    // again.
    bool present = fs::is_regular_file(
        utf8Path(installed.Location) / utf8Path(corvantis::kDesktopProgram), error);
    return error || !present;
}

Result<std::vector<std::string>> corvantisInstallerArguments(const Installed& installed,
                                                             bool found) {
    std::vector<std::string> arguments = {"/TYPE=custom"};
    // A first install has no profile to read and names no folder, so installed is not used on this
    // path.
    if (!found) {
        arguments.push_back("/COMPONENTS=manager,desktop");
        return arguments;
    }
    // An existing install with an unusable profile stops here instead of falling back to the
    // default components. Success also means that Location is an absolute folder below a root,
    // before it goes into /DIR.
    auto components = corvantisComponents(installed);
    if (!components) {
        return std::unexpected(components.error());
    }
    // Keep every component the user chose, and bring the agent back if it was left out.
    std::string list = *components;
    if (!listsDesktop(list)) {
        // The new name goes at the end: "manager,codex" becomes "manager,codex,desktop".
        list += ",desktop";
    }
    arguments.push_back("/DIR=" + installed.Location);
    arguments.push_back("/COMPONENTS=" + list);
    return arguments;
}

Status verifyCorvantisInstalled(const Installed& installed, const CorvantisRelease& release) {
    auto components = corvantisComponents(installed);
    if (!components) {
        return std::unexpected(components.error());
    }
    // A missing agent is reported before any hashing, with a message of its own.
    if (corvantisNeedsDesktop(installed, *components)) {
        return refuse(kNoAgent);
    }
    // The feed signs one digest for the agent program, and both files must carry it.
    for (std::string_view program : {corvantis::kDesktopProgram, corvantis::kSetupProgram}) {
        std::ifstream file(utf8Path(installed.Location) / utf8Path(program), std::ios::binary);
        if (!file.is_open()) {
            return refuse(kNoProgram);
        }
        auto digest = fileDigest(file, kMaxProgramBytes);
        // The comparison is exact and the computed digest is in lower case, so the release must
        // give its digest in lower case too. A read error is reported as a mismatch.
        if (!digest || *digest != release.AppSHA256) {
            return refuse(kProgramMismatch);
        }
    }
    return {};
}

}  // namespace lumivox
