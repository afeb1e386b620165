/*
 * Loads the page's generated font configuration and the system's own side by side in fontconfig,
 * and compares the font each one picks for the same family name. The page's file must lead "Noto
 * Sans JP" to the Japanese font and leave the other families tried here as the system has them.
 * Those lookups depend on installed fonts, so the test skips itself where they could prove
 * nothing. The remaining tests need no fonts: they check the generated text, and that the file
 * writer creates folders, replaces a file when its text changes and reports a folder it cannot
 * make.
 */
#include "platform/linux/page_font_config.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/scratch_directory.hpp"

namespace lumivox {
namespace {

// Releases the configuration on each way out, the early null return of loadConfig included.
struct ConfigRelease {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using Config = std::unique_ptr<FcConfig, ConfigRelease>;

// Serves both patterns in match(): the one built for the query and the one FcFontMatch returns,
// which the caller owns. unique_ptr skips the deleter for null, so a failed match needs no special
// care.
struct PatternRelease {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternRelease>;

// Begins with an empty configuration instead of the process's current one, so the result depends
// on this file and what it includes. Returns null when the file cannot be loaded or its fonts
// cannot be listed.
Config loadConfig(const std::filesystem::path& file) {
    Config config(FcConfigCreate());
    // FcTrue makes a missing or unreadable file an error. The fonts are built after parsing
    // because the folders to scan come from the parsed configuration.
    if (!FcConfigParseAndLoad(config.get(), reinterpret_cast<const FcChar8*>(file.c_str()),
                              FcTrue) ||
        !FcConfigBuildFonts(config.get())) {
        return nullptr;
    }
    return config;
}

// What fontconfig sets a family in, as WebKit asks for it: the font's file, face and family.
struct Match {
    std::string file;
    // One collection file can hold several faces, so the file name alone would not tell two
    // matches apart. It stays -1 when nothing was found.
    int index = -1;
    std::string family;
    bool japanese = false;  // it has hiragana and kanji
    bool operator==(const Match&) const = default;
};

// Follows the steps fontconfig requires before a match: the configuration's substitutions, then
// the defaults, then the search. The page's redirection of a family takes effect in the first of
// these.
Match match(FcConfig* config, const char* family) {
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result;
    Pattern font(FcFontMatch(config, pattern.get(), &result));
    Match found;
    if (!font) {
        return found;
    }
    FcChar8* text = nullptr;
    if (FcPatternGetString(font.get(), FC_FILE, 0, &text) == FcResultMatch) {
        // The text belongs to the font pattern, so it is copied before the pattern is released.
        found.file = reinterpret_cast<const char*>(text);
    }
    FcPatternGetInteger(font.get(), FC_INDEX, 0, &found.index);
    if (FcPatternGetString(font.get(), FC_FAMILY, 0, &text) == FcResultMatch) {
        found.family = reinterpret_cast<const char*>(text);
    }
    FcCharSet* characters = nullptr;
    // The character set is looked at when the pattern has one; otherwise the pointer is still null
    // and the check stops before using it.
    found.japanese = FcPatternGetCharSet(font.get(), FC_CHARSET, 0, &characters) == FcResultMatch &&
                     FcCharSetHasChar(characters, U'あ') && FcCharSetHasChar(characters, U'起');
    return found;
}

std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The expected font is whatever the system picks for "Noto Sans CJK JP", so no file path is fixed
// here. With "Noto Sans JP" installed, or no Japanese font at all, the redirection could not be
// observed and the test is skipped.
TEST(PageFontConfig, ThePagesFirstFamilyIsSetInAJapaneseFontAndNoOtherLookupChanges) {
    test_support::ScratchDirectory scratch;
    Result<std::filesystem::path> file =
        writeConfigFile(scratch.path(), "page-fonts.conf", pageFontConfig(systemFontConfig()));
    ASSERT_TRUE(file) << file.error().text();
    Config page = loadConfig(*file);
    Config system = loadConfig(systemFontConfig());
    ASSERT_TRUE(page);
    ASSERT_TRUE(system);

    const Match before = match(system.get(), "Noto Sans JP");
    if (before.family == "Noto Sans JP") {
        GTEST_SKIP() << "this system has Noto Sans JP itself";
    }
    const Match japanese = match(system.get(), "Noto Sans CJK JP");
    if (!japanese.japanese) {
        GTEST_SKIP() << "this system has no Japanese font (fonts-noto-cjk)";
    }
    // Fontconfig answers an unknown family with some fallback. That fallback must lack Japanese,
    // or the next check could pass without the page's configuration doing anything.
    EXPECT_FALSE(before.japanese) << before.family;
    EXPECT_EQ(match(page.get(), "Noto Sans JP"), japanese);

    // Includes the generic names and the redirection's own target: a rule that matched too widely
    // would change one of these.
    for (const char* other : {"sans-serif", "serif", "monospace", "system-ui", "Yu Gothic UI",
                              "Meiryo", "DejaVu Sans", "Noto Sans CJK JP"}) {
        EXPECT_EQ(match(page.get(), other), match(system.get(), other)) << other;
    }
}

TEST(PageFontConfig, NamesTheSystemConfigurationSoThatItIsReadThroughIt) {
    // The ampersand has to become &amp; or the XML would not parse. The path need not exist, since
    // only the text is examined.
    const std::string text = pageFontConfig("/etc/fonts & more/fonts.conf");
    EXPECT_NE(text.find("<include>/etc/fonts &amp; more/fonts.conf</include>"), std::string::npos)
        << text;
}

TEST(ConfigFile, IsWrittenWholeAndReplacedOnlyWhenItsTextChanged) {
    test_support::ScratchDirectory scratch;
    // Neither of the two levels exists yet, so the writer has to make the parent as well.
    const std::filesystem::path folder = scratch.path() / "runtime" / "launcher";

    Result<std::filesystem::path> first = writeConfigFile(folder, "fonts.conf", "one");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, folder / "fonts.conf");
    EXPECT_EQ(contentOf(*first), "one");

    // The inode number tells whether the file on disk is still the same one; a new file moved into
    // its place would normally carry another.
    struct stat written {};
    ASSERT_EQ(::stat(first->c_str(), &written), 0);
    ASSERT_TRUE(writeConfigFile(folder, "fonts.conf", "one"));
    struct stat kept {};
    ASSERT_EQ(::stat(first->c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, written.st_ino) << "the same text is not written again";

    ASSERT_TRUE(writeConfigFile(folder, "fonts.conf", "two, longer"));
    EXPECT_EQ(contentOf(*first), "two, longer");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1)
        << "no part file is left behind";
}

// "taken" is a plain file, so no folder can be made beneath it. The temporary stream closes at the
// end of its statement, which leaves the file in place for the call that follows.
TEST(ConfigFile, AFolderThatCannotBeMadeIsAnError) {
    test_support::ScratchDirectory scratch;
    std::ofstream(scratch.path() / "taken") << "a file";
    Result<std::filesystem::path> written =
        writeConfigFile(scratch.path() / "taken" / "launcher", "fonts.conf", "text");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().text().find("cannot make"), std::string::npos)
        << written.error().text();
}

}  // namespace
}  // namespace lumivox
