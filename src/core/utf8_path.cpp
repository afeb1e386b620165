#include "core/utf8_path.hpp"

#include <type_traits>

namespace lumivox {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence that `text` begins with; 0 when it begins with
// none (a stray byte, an overlong form, a surrogate, a code point above U+10FFFF, a cut-off end).
std::size_t sequenceLength(std::string_view text) {
    const auto at = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (text.size() < length || at(1) < low || at(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// The text with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::u8string wellFormed(std::string_view text) {
    std::u8string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = sequenceLength(text);
        const std::string_view piece = length == 0 ? kReplacement : text.substr(0, length);
        out.append(piece.begin(), piece.end());
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return out;
}

}  // namespace

std::filesystem::path utf8Path(std::string_view text) {
    if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
        // The conversion to UTF-16 throws on text that is not UTF-8; a name that cannot exist
        // fails where it is used, as an error of that operation.
        return std::filesystem::path(wellFormed(text));
    } else {
        // The native form is bytes: any name the file system holds is kept as it is.
        return std::filesystem::path(std::u8string(text.begin(), text.end()));
    }
}

std::string utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace lumivox
