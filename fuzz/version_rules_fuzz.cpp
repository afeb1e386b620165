// The validation patterns and the version order, each against a second implementation that
// is plainly the rule as written: the patterns as regular expressions, the comparison as
// "%d.%d.%d" over texts that match.
//
// Input: two texts separated by a 0x01 byte.
#include <cstdio>
#include <regex>
#include <string>

#include "catalog/version_rules.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace lumivox;

// The whole text has to match, so a valid version with anything before or after it, even a
// newline, is rejected.
bool matches(std::string_view text, const std::regex& pattern) {
    return std::regex_match(text.begin(), text.end(), pattern);
}

// Each part is a lone 0 or up to nine digits without a leading zero. The largest, 999999999, fits
// a 32-bit int, which the sscanf in referenceCompare relies on.
const std::regex& versionPattern() {
    static const std::regex pattern(
        R"((0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8}))");
    return pattern;
}

const std::regex& companionVersionPattern() {
    static const std::regex pattern(
        R"((0|[1-9][0-9]{0,4})\.(0|[1-9][0-9]{0,4})\.(0|[1-9][0-9]{0,4}))");
    return pattern;
}

// Text that is not a version keeps -1 in all three parts, so it sorts below 0.0.0 and equals any
// other such text. Parts compare as numbers: 1.2.10 against 1.2.9 gives 1.
int referenceCompare(std::string_view a, std::string_view b) {
    auto parts = [](std::string_view text) {
        std::array<int, 3> out{-1, -1, -1};
        if (matches(text, versionPattern())) {
            // A string_view need not end in a null character, which sscanf requires.
            std::string copy(text);
            FUZZ_CHECK(std::sscanf(copy.c_str(), "%d.%d.%d", &out[0], &out[1], &out[2]) == 3);
        }
        return out;
    };
    auto left = parts(a);
    auto right = parts(b);
    for (int i = 0; i < 3; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

// Well-formed UTF-8 decoded to code points; nothing for any other text.
std::optional<std::u32string> decodeUtf8(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms,
        // and 0xF5 upwards would pass U+10FFFF, so these get length 0.
        int length = lead < 0x80   ? 1
                     : lead < 0xC2 ? 0
                     : lead < 0xE0 ? 2
                     : lead < 0xF0 ? 3
                     : lead < 0xF5 ? 4
                                   : 0;
        if (length == 0 || i + length > text.size()) {
            return std::nullopt;
        }
        // Drops the length marker from the lead byte: for length 3 the mask is 0x0F, so 0xE3
        // contributes 3.
        char32_t value = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            value = (value << 6) | (next & 0x3F);
        }
        // Indexed by length, to reject overlong forms: E0 80 80 decodes to 0, below the 0x800 that
        // three bytes must reach. The surrogate test catches ED A0 80, which decodes to 0xD800.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return std::nullopt;
        }
        out.push_back(value);
        i += length;
    }
    return out;
}

bool forbiddenInFileName(char32_t c) {
    return c < 0x20 || std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos;
}

void checkPatterns(std::string_view text) {
    static const std::regex digest("[a-fA-F0-9]{64}");
    static const std::regex catalogId("[a-z][a-z0-9-]{0,31}");
    static const std::regex appId(
        R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
    FUZZ_CHECK(isVersion(text) == matches(text, versionPattern()));
    FUZZ_CHECK(isCorvantisVersion(text) == matches(text, companionVersionPattern()));
    FUZZ_CHECK(isDigest(text) == matches(text, digest));
    FUZZ_CHECK(isCatalogId(text) == matches(text, catalogId));
    FUZZ_CHECK(isInstallerAppId(text) == matches(text, appId));

    const bool executable = isExecutableName(text);
    if (auto decoded = decodeUtf8(text)) {
        // Lengths count code points, not bytes: 120 three-byte characters before ".exe" are
        // accepted, 121 are not, and ".exe" alone is too short.
        bool expected =
            decoded->size() > 4 && decoded->ends_with(U".exe") && decoded->size() - 4 <= 120;
        for (std::size_t i = 0; expected && i + 4 < decoded->size(); ++i) {
            expected = !forbiddenInFileName((*decoded)[i]);
        }
        FUZZ_CHECK(executable == expected);
    } else if (executable) {
        // Whatever a malformed byte counts as, it never lets a separator or a control in.
        FUZZ_CHECK(text.ends_with(".exe"));
        for (char c : text.substr(0, text.size() - 4)) {
            auto byte = static_cast<unsigned char>(c);
            FUZZ_CHECK(byte >= 0x20 &&
                       std::string_view("\\/:*?\"<>|").find(c) == std::string_view::npos);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Fields fields(fuzz::asText(data, size));
    const std::string_view a = fields.next();
    const std::string_view b = fields.rest();
    checkPatterns(a);
    checkPatterns(b);
    const int order = CompareVersions(a, b);
    FUZZ_CHECK(order == referenceCompare(a, b));
    // referenceCompare returns only -1, 0 or 1 and order has just been held to it, so swapping the
    // texts must give the exact negation.
    FUZZ_CHECK(CompareVersions(b, a) == -order);
    // This holds for text that is no version too, since it ties with itself.
    FUZZ_CHECK(CompareVersions(a, a) == 0);
    return 0;
}
