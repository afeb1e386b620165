// The companion's install profile: the settings file its installer leaves in the install
// folder, from which the launcher builds the installer's switches for an update. Whatever the
// file holds, the switches name only known components, always keep the agent, and carry the
// folder unchanged. For plain ASCII files the reading is compared with a second, plain reading
// of the "[Install]" section.
//
// Input: the file's bytes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "manager/manager.hpp"

namespace {

using namespace lumivox;
namespace fs = std::filesystem;

// A scratch install folder for the whole run, removed when the run ends.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "lumivox-fuzz-profile-XXXXXX").string();
        // mkdtemp writes the generated name over the X's in place, so it needs the string's own
        // buffer, and path_ can be set only afterwards.
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        path_ = pattern;
    }
    ~ScratchFolder() {
        // The error_code overload keeps a filesystem error from being thrown out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

const fs::path& installFolder() {
    // Built on the first call and reused, so each input overwrites the profile of the one before.
    static const ScratchFolder folder;
    return folder.path();
}

std::string_view trim(std::string_view text) {
    // The range from tab to carriage return takes in CR, so lines ending in CRLF lose it here.
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool ascii(std::string_view text) {
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // pass as ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// The components an ASCII profile names, or nothing when it is not a valid profile.
std::optional<std::string> plainReading(std::string_view text) {
    std::map<std::string, std::string> keys;
    bool inSection = false;
    std::size_t start = 0;
    // A last line without a newline sets end to the text's size and start one past it, which ends
    // the loop; empty text is read as one empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = trim(text.substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line[0] == '[') {
            // Any line opening with a bracket switches the section on or off, and a second
            // [Install] section adds to the same keys.
            inSection = fuzz::lowerAscii(line) == "[install]";
        } else if (inSection && line.find('=') != std::string_view::npos) {
            const std::size_t equals = line.find('=');
            // The key is folded to lower case and the value is not; a repeated key takes its last
            // value. "Components = manager,codex" is stored as "components" with "manager,codex".
            keys[fuzz::lowerAscii(trim(line.substr(0, equals)))] =
                std::string(trim(line.substr(equals + 1)));
        }
    }
    // A missing key reads as an empty string through operator[], so a profile without an AppId is
    // refused here.
    if (keys["appid"] != "5E0A7C93-2B4D-4F61-8A3E-91C7D2B60F14") {
        return std::nullopt;
    }
    const std::string list = keys["components"];
    std::set<std::string> seen;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        // For "manager,codex" the first comma is at 7, giving "manager" and then from = 8; with no
        // comma left, substr clamps the huge count and takes the rest.
        const std::string item = list.substr(from, comma - from);
        // An empty item matches no name, so an absent list or a doubled comma is refused, as is a
        // name given twice.
        if (!(item == "manager" || item == "desktop" || item == "codex" || item == "claude") ||
            !seen.insert(item).second) {
            return std::nullopt;
        }
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    if (!seen.contains("manager")) {
        return std::nullopt;
    }
    return list;
}

// Keeps empty items: an empty list gives one empty string, so a stray comma shows up in the checks
// that use this.
std::vector<std::string> split(std::string_view list) {
    std::vector<std::string> items;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        items.emplace_back(list.substr(from, comma - from));
        if (comma == std::string_view::npos) {
            return items;
        }
        from = comma + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::asText(data, size);
    {
        // The enclosing block closes the stream, and so flushes it, before the launcher reads the
        // file; truncation stops a shorter input from keeping the tail of a longer one.
        std::ofstream file(installFolder() / "corvantis-install.ini",
                           std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const Installed installed{.Version = "1.0.0", .Location = installFolder().string()};

    auto components = corvantisComponents(installed);
    auto arguments = corvantisInstallerArguments(installed, true);
    // Both calls read the same file and must agree on whether it is valid; this also lets the code
    // below dereference arguments once components is known to be set.
    FUZZ_CHECK(components.has_value() == arguments.has_value());
    if (size > 8192) {
        FUZZ_CHECK(!components.has_value());
    }
    const bool plain = ascii(bytes) && !bytes.starts_with("\xFF\xFE");
    if (plain) {
        auto expected = plainReading(bytes);
        // plainReading has no size limit, so files over 8192 bytes are left to the check above.
        FUZZ_CHECK(size > 8192 || expected.has_value() == components.has_value());
        if (components && expected) {
            // Compares the text itself, so the order of the components counts as well.
            FUZZ_CHECK(*components == *expected);
        }
    }
    if (!components) {
        return 0;
    }
    // From here on the checks hold for non-ASCII profiles too, which have no second reading to
    // compare with.
    std::set<std::string> named;
    for (const std::string& item : split(*components)) {
        FUZZ_CHECK(item == "manager" || item == "desktop" || item == "codex" || item == "claude");
        FUZZ_CHECK(named.insert(item).second);
    }
    FUZZ_CHECK(named.contains("manager"));

    FUZZ_CHECK(arguments->size() == 3);
    FUZZ_CHECK((*arguments)[0] == "/TYPE=custom");
    FUZZ_CHECK((*arguments)[1] == "/DIR=" + installed.Location);
    const std::string& switchText = (*arguments)[2];
    FUZZ_CHECK(switchText.starts_with("/COMPONENTS="));
    // 12 is the length of "/COMPONENTS=".
    const auto passed = split(std::string_view(switchText).substr(12));
    std::set<std::string> passedSet(passed.begin(), passed.end());
    // A set smaller than the list would mean a component was passed twice.
    FUZZ_CHECK(passedSet.size() == passed.size());
    FUZZ_CHECK(passedSet.contains("desktop"));
    // The switch must carry desktop even when the profile does not name it, so it is dropped from
    // both sides before comparing. A profile of "manager,codex" with a switch of
    // "manager,codex,desktop" leaves manager and codex in each set.
    passedSet.erase("desktop");
    named.erase("desktop");
    FUZZ_CHECK(passedSet == named);
    return 0;
}
