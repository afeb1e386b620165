// Base64, both alphabets: the input is taken as bytes to encode and as text to decode. The
// oracle is a Base64 of its own, working bit by bit: a text is good exactly when the bytes it
// spells encode back to that very text (so no stray character, no "=" out of place, no missing
// padding in the standard form and no stray bits in a short last group).
//
// Input: anything.
#include <optional>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace lumivox;

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string oracleEncode(const Bytes& bytes, std::string_view alphabet, bool padded) {
    std::vector<bool> bits;
    for (std::uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            bits.push_back((byte >> bit & 1) != 0);
        }
    }
    while (bits.size() % 6 != 0) {
        bits.push_back(false);
    }
    std::string text;
    for (std::size_t at = 0; at < bits.size(); at += 6) {
        unsigned value = 0;
        for (std::size_t bit = 0; bit < 6; ++bit) {
            value = value * 2 + (bits[at + bit] ? 1 : 0);
        }
        text += alphabet[value];
    }
    while (padded && text.size() % 4 != 0) {
        text += '=';
    }
    return text;
}

std::optional<Bytes> oracleDecode(std::string_view text, std::string_view alphabet, bool padded) {
    std::string_view body = text;
    for (int strip = 0; padded && strip < 2 && body.ends_with('='); ++strip) {
        body.remove_suffix(1);
    }
    std::vector<bool> bits;
    for (char c : body) {
        const auto value = alphabet.find(c);
        if (value == std::string_view::npos) {
            return std::nullopt;
        }
        for (int bit = 5; bit >= 0; --bit) {
            bits.push_back((value >> bit & 1) != 0);
        }
    }
    Bytes bytes;
    for (std::size_t at = 0; at + 8 <= bits.size(); at += 8) {
        std::uint8_t byte = 0;
        for (std::size_t bit = 0; bit < 8; ++bit) {
            byte = static_cast<std::uint8_t>(byte * 2 + (bits[at + bit] ? 1 : 0));
        }
        bytes.push_back(byte);
    }
    if (oracleEncode(bytes, alphabet, padded) != text) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    const std::string_view text = fuzz::asText(data, size);

    const std::string standard = base64Encode(bytes);
    const std::string url = base64UrlEncode(bytes);
    FUZZ_CHECK(standard == oracleEncode(bytes, kStandard, true));
    FUZZ_CHECK(url == oracleEncode(bytes, kUrl, false));
    FUZZ_CHECK(base64Decode(standard) == bytes);
    FUZZ_CHECK(base64UrlDecode(url) == bytes);

    FUZZ_CHECK(base64Decode(text) == oracleDecode(text, kStandard, true));
    FUZZ_CHECK(base64UrlDecode(text) == oracleDecode(text, kUrl, false));
    return 0;
}
