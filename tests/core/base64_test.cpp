/*
 * Checks the standard and the URL-safe Base64 codecs against fixed vectors, malformed text and a
 * round trip. The two differ in their last two characters and in padding: the standard form
 * requires it, the URL-safe form neither writes nor accepts it. Both decoders are strict, so
 * whitespace, characters of the other alphabet and non-zero leftover bits make them return no
 * value.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivox {
namespace {

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// One input with its expected text in both alphabets; `urlSafe` is `standard` without the padding
// and with '-' and '_' for '+' and '/'.
struct Vector {
    Bytes data;
    std::string standard;
    std::string urlSafe;
};

// RFC 4648 section 10, and the section 9 examples whose last characters differ between the
// two alphabets.
std::vector<Vector> publishedVectors() {
    return {
        {bytesOf(""), "", ""},
        {bytesOf("f"), "Zg==", "Zg"},
        {bytesOf("fo"), "Zm8=", "Zm8"},
        {bytesOf("foo"), "Zm9v", "Zm9v"},
        {bytesOf("foob"), "Zm9vYg==", "Zm9vYg"},
        {bytesOf("fooba"), "Zm9vYmE=", "Zm9vYmE"},
        {bytesOf("foobar"), "Zm9vYmFy", "Zm9vYmFy"},
        {{0x14, 0xfb, 0x9c, 0x03, 0xd9, 0x7e}, "FPucA9l+", "FPucA9l-"},
        {{0x14, 0xfb, 0x9c, 0x03, 0xd9}, "FPucA9k=", "FPucA9k"},
        {{0x14, 0xfb, 0x9c, 0x03}, "FPucAw==", "FPucAw"},
        {{0xfb, 0xff}, "+/8=", "-_8"},
    };
}

TEST(Base64, EncodesPublishedVectorsInBothAlphabets) {
    for (const Vector& v : publishedVectors()) {
        EXPECT_EQ(base64Encode(v.data), v.standard);
        EXPECT_EQ(base64UrlEncode(v.data), v.urlSafe);
    }
}

TEST(Base64, DecodesPublishedVectorsInBothAlphabets) {
    for (const Vector& v : publishedVectors()) {
        // The first vector also requires that empty text decodes to empty bytes and not to a
        // failure.
        EXPECT_EQ(base64Decode(v.standard), v.data) << v.standard;
        EXPECT_EQ(base64UrlDecode(v.urlSafe), v.data) << v.urlSafe;
    }
}

TEST(Base64, StandardDecoderRejectsMalformedText) {
    // "Zh==" carries the 12 bits 011001 100001: the first eight are 'f' and the remaining 0001
    // must be zero, as they are in "Zg==". Accepting it would give one byte two spellings. The NUL
    // case is eight characters long, so a check of the length alone would let it through.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"Zg", "missing padding"},
        {"Zm8", "missing padding"},
        {"Zg=", "length not a multiple of four"},
        {"Zm9vY", "length not a multiple of four"},
        {"Zm9v\n", "trailing newline"},
        {"Zm9v\r\n", "trailing CRLF"},
        {" Zm9v", "leading space"},
        {"Zm 9v", "inner space"},
        {"Zm9\tv", "tab"},
        {"-_8=", "URL-safe characters"},
        {"FPucA9l-", "URL-safe character"},
        {"Zg==Zg==", "padding in the middle"},
        {"=Zm9", "padding at the start"},
        {"Z=9v", "padding inside a group"},
        {"Zm=v", "padding before the last character"},
        {"Z===", "three padding characters"},
        {"====", "padding only"},
        {"Zh==", "unused bits set after one byte"},
        {"Zm9=", "unused bits set after two bytes"},
        {"Zm9v\xc3\xa9", "non-ASCII"},
        {std::string("Zm9v\0AAA", 8), "NUL byte"},
    };
    for (const auto& [text, why] : cases) {
        EXPECT_FALSE(base64Decode(text).has_value()) << why << ": " << text;
    }
}

TEST(Base64, UrlSafeDecoderRejectsMalformedText) {
    // Without padding, a length of 4n + 1 is impossible: the last character holds six bits, too
    // few for a byte. "Z" and "Zm9vY" are such lengths.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"Zg==", "padding"},
        {"Zm8=", "padding"},
        {"Zg=", "padding"},
        {"=", "padding only"},
        {"Zm=v", "padding inside a group"},
        {"+/8", "standard-alphabet characters"},
        {"FPucA9l+", "standard-alphabet character"},
        {"Z", "length leaving a single character"},
        {"Zm9vY", "length leaving a single character"},
        {"Zm9v\n", "trailing newline"},
        {"Zm 9v", "inner space"},
        {"\tZm9v", "tab"},
        {"Zh", "unused bits set after one byte"},
        {"Zm9", "unused bits set after two bytes"},
        {"Zm9v\xc3\xa9", "non-ASCII"},
    };
    for (const auto& [text, why] : cases) {
        EXPECT_FALSE(base64UrlDecode(text).has_value()) << why << ": " << text;
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLength) {
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Counts down from 255 to 0, so each byte value occurs once and a prefix of length n ends
        // with 256 - n.
        all[i] = static_cast<std::uint8_t>(255 - i);
    }
    // The upper bound is included: lengths 0 to 256 cover the empty input and each remainder
    // modulo 3, and so each amount of padding.
    for (std::size_t length = 0; length <= all.size(); ++length) {
        const Bytes data(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string standard = base64Encode(data);
        const std::string urlSafe = base64UrlEncode(data);
        EXPECT_EQ(standard.size() % 4, 0u);
        EXPECT_EQ(urlSafe.find('='), std::string::npos);
        EXPECT_EQ(base64Decode(standard), data) << "length " << length;
        EXPECT_EQ(base64UrlDecode(urlSafe), data) << "length " << length;
    }
}

}  // namespace
}  // namespace lumivox
