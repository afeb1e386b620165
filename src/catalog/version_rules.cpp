/*
 * Decides whether catalog texts have the required form, orders versions, and supplies the built-in
 * list of suite apps. One strict parser stands behind isVersion, isCorvantisVersion and
 * CompareVersions, so a text that counts as a version also compares by its numbers.
 * isExecutableName walks its text with nextCodePoint in order to count characters and not bytes.
 * The functions keep no state and can be called in any order.
 */
#include "catalog/version_rules.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace lumivox {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isUpperHex(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F');
}
bool isHex(char c) {
    return isUpperHex(c) || (c >= 'a' && c <= 'f');
}

// Three dot-separated parts, each "0" or 1 to `maxDigits` digits without a leading zero.
// `maxDigits` is at most 18, so that every part fits a signed 64-bit value.
std::optional<std::array<std::int64_t, 3>> parseStrictVersion(std::string_view text,
                                                              std::size_t maxDigits) {
    std::array<std::int64_t, 3> parts{};
    std::size_t at = 0;
    // `at` carries over from part to part. "1.20.3" yields 1, 20 and 3; "1.2" fails on the missing
    // second dot and "1.02.3" on the leading zero.
    for (std::size_t part = 0; part < 3; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') {
                return std::nullopt;
            }
            ++at;
        }
        std::size_t start = at;
        while (at < text.size() && isDigit(text[at])) {
            ++at;
        }
        std::size_t digits = at - start;
        if (digits == 0 || digits > maxDigits || (digits > 1 && text[start] == '0')) {
            return std::nullopt;
        }
        // Counted first, computed only once the count is known to be small: a part of 19 or
        // more digits would overflow before it could be refused.
        std::int64_t value = 0;
        for (std::size_t i = start; i < at; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        parts[part] = value;
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    return parts;
}

// Decodes one UTF-8 sequence at `at`; an invalid byte counts as one character of its own.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
    auto byte = static_cast<unsigned char>(text[at]);
    // The leading bits give the length: 110 means two bytes, 1110 three, 11110 four. A
    // continuation byte in first place matches none of them and gives 0.
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return 0xFFFD;
    }
    // The shifted mask strips the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // The bytes E3 81 82 start as 3, become 193 and end as 0x3042.
    char32_t value = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto continuation = static_cast<unsigned char>(text[at + i]);
        if ((continuation & 0xC0) != 0x80) {
            // Only the first byte is given up, so the byte that broke the sequence is decoded
            // afresh on the next call.
            ++at;
            return 0xFFFD;
        }
        value = (value << 6) | (continuation & 0x3F);
    }
    // Indexed by length, the smallest value that needs that many bytes. C0 AF spells 0x2F in two
    // bytes, which is below 0x80 and so refused.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;  // overlong forms and surrogates are invalid bytes too, not the characters they spell
        return 0xFFFD;
    }
    at += length;
    return value;
}

}  // namespace

bool isVersion(std::string_view text) {
    return parseStrictVersion(text, 9).has_value();
}

// Parts stop at five digits here and at nine in isVersion, so "100000.0.0" passes there but not
// here.
bool isCorvantisVersion(std::string_view text) {
    return parseStrictVersion(text, 5).has_value();
}

bool isDigest(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        if (!isHex(c)) {
            return false;
        }
    }
    return true;
}

// 1 to 32 characters, the first a lower-case letter. Digits and hyphens may follow, also at the
// end.
bool isCatalogId(std::string_view text) {
    if (text.empty() || text.size() > 32 || !(text[0] >= 'a' && text[0] <= 'z')) {
        return false;
    }
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || isDigit(c) || c == '-')) {
            return false;
        }
    }
    return true;
}

bool isInstallerAppId(std::string_view text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    constexpr std::string_view shape = "{00000000-0000-0000-0000-000000000000}";
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // A '0' in the shape stands for one upper-case hex digit; braces and hyphens must match as
        // they are. Lower-case hex is refused.
        bool ok = shape[i] == '0' ? isUpperHex(text[i]) : text[i] == shape[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool isExecutableName(std::string_view text) {
    constexpr std::string_view suffix = ".exe";
    // The suffix is compared with its case, so "a.EXE" fails, and ".exe" alone fails for having no
    // stem.
    if (text.size() <= suffix.size() || !text.ends_with(suffix)) {
        return false;
    }
    std::string_view stem = text.substr(0, text.size() - suffix.size());
    std::size_t count = 0;
    for (std::size_t at = 0; at < stem.size();) {
        char32_t c = nextCodePoint(stem, at);
        // Windows does not allow these characters in file names. Refusing separators and the colon
        // also keeps the text a bare name without a folder or drive.
        if (c < 0x20 || c == U'\\' || c == U'/' || c == U':' || c == U'*' || c == U'?' ||
            c == U'"' || c == U'<' || c == U'>' || c == U'|') {
            return false;
        }
        // The limit counts characters: 120 characters of three bytes each pass although the stem
        // is 360 bytes long.
        if (++count > 120) {
            return false;
        }
    }
    return count >= 1;
}

int CompareVersions(std::string_view a, std::string_view b) {
    // An unreadable version becomes -1 in each part, so it sorts below "0.0.0" and equals any
    // other unreadable one.
    constexpr std::array<std::int64_t, 3> invalid{-1, -1, -1};
    auto left = parseStrictVersion(a, 9).value_or(invalid);
    auto right = parseStrictVersion(b, 9).value_or(invalid);
    // Parts are compared as numbers from the left, so "1.10.0" is newer than "1.9.0" because 10
    // exceeds 9.
    for (std::size_t i = 0; i < 3; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

// Builds a new list on each call with only the identity fields set. Latest and the installer
// fields stay empty, and the companion product is not in it.
std::vector<App> suiteApps() {
    auto entry = [](const char* id, const char* name, const char* appId, const char* exe) {
        App app;
        app.ID = id;
        app.Name = name;
        app.AppID = appId;
        app.Executable = exe;
        return app;
    };
    return {
        entry("ovidra", "Lumivox Ovidra", "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}",
              "QuorvaleOvidra.exe"),
        entry("pellin", "Lumivox Pellin", "{9F21C6A4-7E03-4B5D-8C19-E4A70B3D62F5}",
              "QuorvalePellin.exe"),
        entry("mirelo", "Lumivox Mirelo", "{D45A08B1-2F96-4C7E-B3D0-68E1F9A24C7B}",
              "QuorvaleMirelo.exe"),
    };
}

}  // namespace lumivox
