// Paths made from the launcher's UTF-8 text and read back: every character survives, and on
// Windows the path holds the same text in UTF-16, whatever the ANSI code page.
#include "core/utf8_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivox {
namespace {

struct Case {
    std::string utf8;
    std::wstring utf16;
};

TEST(Utf8Path, KeepsEveryCharacterBothWays) {
    for (const Case& path : {
             Case{"C:\\Users\\ren\\downloads", L"C:\\Users\\ren\\downloads"},
             // ユーザー: three bytes each in UTF-8, two in code page 932
             Case{"C:\\Users\\\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6\xE3\x83\xBC\\AppData",
                  L"C:\\Users\\\u30e6\u30fc\u30b6\u30fc\\AppData"},
             // é (two bytes) and U+1F600 (four bytes, a surrogate pair in UTF-16)
             Case{"C:\\caf\xC3\xA9\\\xF0\x9F\x98\x80.exe", L"C:\\caf\u00e9\\\U0001F600.exe"},
             Case{"", L""},
         }) {
        const std::filesystem::path made = utf8Path(path.utf8);
        EXPECT_EQ(utf8Text(made), path.utf8);
#ifdef _WIN32
        EXPECT_EQ(made.wstring(), path.utf16) << path.utf8;
#else
        EXPECT_EQ(made.native(), path.utf8);
#endif
    }
}

TEST(Utf8Path, TextThatIsNotUtf8NeverThrows) {
    // "ユーザー" in code page 932, a stray continuation byte, a cut-off sequence, an overlong
    // "/", a surrogate.
    for (std::string_view text :
         {"C:\\\x83\x86\x81[\x83U\x81[", "a\x80z", "a\xE3\x83", "\xC0\xAF", "\xED\xA0\x80"}) {
        std::filesystem::path made;
        EXPECT_NO_THROW(made = utf8Path(text));
#ifdef _WIN32
        EXPECT_NE(made.wstring().find(L'\uFFFD'), std::wstring::npos);
        EXPECT_NO_THROW(utf8Text(made));
#else
        EXPECT_EQ(made.native(), text);
#endif
    }
}

}  // namespace
}  // namespace lumivox
