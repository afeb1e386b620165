#include "core/base64.hpp"

#include <array>

namespace lumivox {
namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kNotInAlphabet = 0xff;
using DecodeTable = std::array<std::uint8_t, 256>;

// Everything outside the alphabet, "=" and white space included, maps to kNotInAlphabet, so
// the decoder needs no separate rule for stray characters.
constexpr DecodeTable makeDecodeTable(const char* alphabet) {
    DecodeTable table{};
    table.fill(kNotInAlphabet);
    for (std::uint8_t value = 0; value < 64; ++value) {
        table[static_cast<unsigned char>(alphabet[value])] = value;
    }
    return table;
}

constexpr DecodeTable kStandardTable = makeDecodeTable(kStandardAlphabet);
constexpr DecodeTable kUrlTable = makeDecodeTable(kUrlAlphabet);

std::string encode(std::span<const std::uint8_t> data, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t group =
            std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
        out += alphabet[group >> 18];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        out += alphabet[group & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t{data[i]} << 16;
        out += alphabet[group >> 18];
        out += alphabet[group >> 12 & 63];
        if (pad) {
            out += "==";
        }
    } else if (rest == 2) {
        const std::uint32_t group = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8;
        out += alphabet[group >> 18];
        out += alphabet[group >> 12 & 63];
        out += alphabet[group >> 6 & 63];
        if (pad) {
            out += '=';
        }
    }
    return out;
}

// Decodes text that carries no padding. The bits that a short final group leaves over must be
// zero: otherwise several texts would stand for the same bytes, and a signed text could be
// altered without touching what it decodes to.
std::optional<Bytes> decodeUnpadded(std::string_view text, const DecodeTable& table) {
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int sextets = 0;
    for (const char c : text) {
        const std::uint8_t value = table[static_cast<unsigned char>(c)];
        if (value == kNotInAlphabet) {
            return std::nullopt;
        }
        group = group << 6 | value;
        if (++sextets == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            sextets = 0;
        }
    }
    if (sextets == 2) {
        if ((group & 0x0f) != 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (sextets == 3) {
        if ((group & 0x03) != 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return out;
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> data) {
    return encode(data, kStandardAlphabet, true);
}

std::string base64UrlEncode(std::span<const std::uint8_t> data) {
    return encode(data, kUrlAlphabet, false);
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // Only the last one or two characters may be "="; any other "=" is left in the body,
    // where the alphabet refuses it.
    std::size_t padding = 0;
    if (text.ends_with("==")) {
        padding = 2;
    } else if (text.ends_with('=')) {
        padding = 1;
    }
    return decodeUnpadded(text.substr(0, text.size() - padding), kStandardTable);
}

std::optional<Bytes> base64UrlDecode(std::string_view text) {
    return decodeUnpadded(text, kUrlTable);
}

}  // namespace lumivox
