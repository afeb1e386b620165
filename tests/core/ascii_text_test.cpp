/*
 * Runs the two ASCII case helpers over tables of cases that mix ordinary folding with bytes that
 * must stay as they are.
 */
#include "core/ascii_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivox {
namespace {

TEST(AsciiText, LowerAsciiFoldsOnlyTheLettersAToZ) {
    struct Case {
        std::string text;
        std::string lowered;
    };
    // The explicit length 3 keeps the NUL and the letter behind it; built from the literal alone,
    // the text would end at the NUL.
    const Case cases[] = {
        {"", ""},
        {"CorvantisDesktop.EXE", "corvantisdesktop.exe"},
        {"AZaz09", "azaz09"},
        // The bytes next to each letter range, which a bit-flipping fold would change.
        {"@[`{", "@[`{"},
        {std::string("A\0B", 3), std::string("a\0b", 3)},
        // UTF-8 letters, upper-case ones included, stay as they are, byte for byte.
        {"\xc3\x84\xc3\x80X", "\xc3\x84\xc3\x80x"},
        {"くおるべV4 Agent.exe", "くおるべv4 agent.exe"},
        {"\xda\xff\x80", "\xda\xff\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lowerAscii(c.text), c.lowered) << c.text;
    }
}

TEST(AsciiText, EqualIgnoringAsciiCaseFoldsAsciiOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // '@' (0x40) and '`' (0x60) differ only in bit 0x20, just as 'A' and 'a' do, and so do '[' and
    // '{'. A comparison that ignored that bit without checking for a letter would call them equal.
    const Case cases[] = {
        {"Example.COM:443", "example.com:443", true},
        {"Content-Type", "content-type", true},
        {"", "", true},
        {"example.com", "example.co", false},
        {"a", "\xc3\x81", false},
        {"\xc3\x84", "\xc3\xa4", false},
        {"@", "`", false},
        {"[", "{", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equalIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equalIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace lumivox
