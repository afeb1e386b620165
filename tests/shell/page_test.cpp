/*
 * Compares the web files built into the program with those in the source tree, then takes the
 * document from page() apart to see that each one landed whole in its place. Expected bytes come
 * from disk through sourceFile, while between cuts attribute values and element texts out of the
 * document. Images go one step further, through base64Decode and pngHeader, so the check reaches
 * the decoded pixel format and not just the text. The last test needs no web files: it feeds
 * assemblePage small parts to pin down the replacement order.
 */
#include "page/page.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "page/embedded_files.hpp"

namespace lumivox {
namespace {

constexpr std::array<std::string_view, 4> placeholders = {"/*CSS*/", "/*LOGO*/", "/*APP_ICONS*/",
                                                          "/*JS*/"};
constexpr std::string_view dataUriPrefix = "data:image/png;base64,";

// Binary mode keeps line endings as they are, so the result can be compared byte for byte. A file
// that cannot be opened records a failure but does not end the test, as an ASSERT cannot be used
// in a function that returns a value; the caller then gets an empty string.
std::string sourceFile(std::string_view relative) {
    const std::string path = std::string(LUMIVOX_SOURCE_DIR) + "/" + std::string(relative);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes above 0x7F survive where char is signed: the first byte of a PNG, 0x89, is -119 as a char
// and becomes 137 again.
Bytes bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// Moves on by one character after each hit, so overlapping matches count: "aa" is found twice in
// "aaa". An empty needle matches at every position and once more at the end, which gives the
// length plus one.
std::size_t countOf(std::string_view haystack, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// The text between `open` and the next `close` after it.
std::optional<std::string> between(std::string_view text, std::string_view open,
                                   std::string_view close) {
    const std::size_t start = text.find(open);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t from = start + open.size();
    // The search begins behind `open`, as `open` may contain `close` itself: the logo's opening
    // text holds quotes, and its closing text is a quote.
    const std::size_t end = text.find(close, from);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(text.substr(from, end - from));
}

std::string withoutWhitespace(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            out += c;
        }
    }
    return out;
}

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
};

// Reads the fixed start of a PNG: 8 signature bytes, 4 of chunk length, the type at 12, 13 bytes
// of data from 16 and a 4-byte checksum, together 33. The size test comes first because the later
// conditions and reads rely on it. The checksum is not verified.
std::optional<PngHeader> pngHeader(const Bytes& png) {
    constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 33 || !std::equal(signature.begin(), signature.end(), png.begin()) ||
        std::string_view(reinterpret_cast<const char*>(png.data()) + 12, 4) != "IHDR") {
        return std::nullopt;
    }
    // PNG numbers are big-endian: the bytes 0, 0, 1, 0 give 256. Each byte is widened to 32
    // unsigned bits before the shift, so a high first byte does not run into a sign bit.
    auto big = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
               std::uint32_t{png[at + 2]} << 8 | std::uint32_t{png[at + 3]};
    };
    return PngHeader{big(16), big(20), png[24], png[25]};
}

// In PNG, type 6 is truecolour with an alpha channel.
constexpr int rgbaColourType = 6;

TEST(PageTest, EmbedsTheWebFilesAsTheyStandInTheSourceTree) {
    for (std::string_view name :
         {"web/index.html", "web/app.css", "web/app.js", "web/app-icons.json", "web/logo.png"}) {
        const std::span<const std::uint8_t> embedded = embeddedWebFile(name);
        const std::string onDisk = sourceFile(name);
        // Without this, an unreadable file and an empty embedded one would compare as equal.
        ASSERT_FALSE(onDisk.empty()) << name;
        EXPECT_EQ(Bytes(embedded.begin(), embedded.end()), bytesOf(onDisk)) << name;
    }
    EXPECT_TRUE(embeddedWebFile("web/missing.txt").empty());
}

// The whole document is searched, inserted files included, so a stylesheet or script that contains
// one of these texts itself fails here too.
TEST(PageTest, LeavesNoPlaceholderInTheDocument) {
    const std::string document = page();
    for (std::string_view placeholder : placeholders) {
        EXPECT_EQ(document.find(placeholder), std::string::npos) << placeholder;
    }
}

TEST(PageTest, HoldsTheScriptOnceAtTheEndOfTheBody) {
    const std::string document = page();
    const std::string script = sourceFile("web/app.js");
    // An empty script text cannot pass for a single hit, since countOf finds it at every position
    // of a non-empty document.
    ASSERT_EQ(countOf(document, script), 1u);

    const std::size_t at = document.find(script);
    const std::string_view before = std::string_view(document).substr(0, at);
    EXPECT_TRUE(before.ends_with("<script>"));
    // The last opening tag before the script has to start exactly 8 characters ahead of it, the
    // length of "<script>", so nothing stands between the tag and the script.
    EXPECT_EQ(before.rfind("<script"), at - std::string_view("<script>").size())
        << "the script must sit in the last script element";
    // Whitespace is dropped so that the skeleton's indentation and line breaks do not matter;
    // another element after the script would still show up.
    EXPECT_EQ(withoutWhitespace(std::string_view(document).substr(at + script.size())),
              "</script></body></html>");
}

TEST(PageTest, InlinesTheStylesheetUnchangedInTheHead) {
    const std::string document = page();
    const std::string stylesheet = sourceFile("web/app.css");
    // One search for tags and content together proves that nothing was added, escaped or trimmed
    // at either end.
    const std::size_t at = document.find("<style>" + stylesheet + "</style>");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(at, document.find("</head>"));
}

TEST(PageTest, LogoDataUriDecodesToTheLogoFile) {
    const std::string document = page();
    const std::optional<std::string> src = between(document, "<img class=\"logo\" src=\"", "\"");
    ASSERT_TRUE(src.has_value());
    ASSERT_TRUE(src->starts_with(dataUriPrefix)) << src->substr(0, 40);

    // The prefix has to be cut off first, as its colon, semicolon and comma are not Base64
    // characters.
    const std::optional<Bytes> decoded = base64Decode(src->substr(dataUriPrefix.size()));
    ASSERT_TRUE(decoded.has_value()) << "the logo's data URI is not standard Base64";
    EXPECT_EQ(*decoded, bytesOf(sourceFile("web/logo.png")));

    const std::optional<PngHeader> header = pngHeader(*decoded);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, 256u);
    EXPECT_EQ(header->height, 256u);
    EXPECT_EQ(header->colourType, rgbaColourType);
}

TEST(PageTest, IconElementParsesAsTheIconMap) {
    const std::string document = page();
    const std::optional<std::string> text =
        between(document, "<script id=\"appIcons\" type=\"application/json\">", "</script>");
    ASSERT_TRUE(text.has_value());
    // The element's text ends at the first "</script>", so this equality also shows that the icon
    // map contains no such text that would close the element early.
    EXPECT_EQ(*text, sourceFile("web/app-icons.json"));

    // The ordered variant keeps the file's key order, which the comparison of ids at the end
    // depends on; the default json type would sort the keys and put corvantis first. With
    // exceptions off, a syntax error gives a discarded value, which the next check turns into a
    // plain test failure.
    const auto icons = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(icons.is_object());
    std::vector<std::string> ids;
    for (const auto& [id, uri] : icons.items()) {
        ids.push_back(id);
        ASSERT_TRUE(uri.is_string()) << id;
        const std::string value = uri.get<std::string>();
        ASSERT_TRUE(value.starts_with(dataUriPrefix)) << id;
        const std::optional<Bytes> png = base64Decode(value.substr(dataUriPrefix.size()));
        ASSERT_TRUE(png.has_value()) << id;
        const std::optional<PngHeader> header = pngHeader(*png);
        ASSERT_TRUE(header.has_value()) << id;
        EXPECT_EQ(header->width, 192u) << id;
        EXPECT_EQ(header->height, 192u) << id;
        EXPECT_EQ(header->bitDepth, 8) << id;
        EXPECT_EQ(header->colourType, rgbaColourType) << id;
    }
    // Compares order as well as content, so moving an entry in the JSON file fails here even if
    // all icons are valid.
    EXPECT_EQ(ids, (std::vector<std::string>{"ovidra", "pellin", "mirelo", "corvantis"}));
}

// Assembly rules shown on small fixtures: the steps run in a fixed order, each replaces only
// the first occurrence in what the earlier steps produced, and the script is never searched.
TEST(PageTest, AssemblyReplacesFirstOccurrencesInOrder) {
    const Bytes logo = {'P', 'N', 'G'};  // "UE5H" in Base64
    const std::string skeleton =
        "<style>/*CSS*/</style><img src=\"/*LOGO*/\">"
        "<script>/*APP_ICONS*/</script><script>/*JS*/</script>";
    struct Case {
        const char* name;
        PageParts parts;
        std::string expected;
    };
    // Parts are listed as skeleton, stylesheet, logo bytes, icon map and script. In the second
    // case the stylesheet goes in first and brings its own logo placeholder, which now stands
    // ahead of the skeleton's and takes the data URI. In the third the script goes in last, so no
    // later step touches the placeholders it carries. An empty logo still leaves the data URI
    // prefix, with nothing behind it.
    const std::vector<Case> cases = {
        {"plain parts",
         {skeleton, "a{}", logo, "{}", "go()"},
         "<style>a{}</style><img src=\"data:image/png;base64,UE5H\">"
         "<script>{}</script><script>go()</script>"},
        {"a later placeholder inside the stylesheet is hit instead of the skeleton's",
         {skeleton, "/*LOGO*/", logo, "{}", "go()"},
         "<style>data:image/png;base64,UE5H</style><img src=\"/*LOGO*/\">"
         "<script>{}</script><script>go()</script>"},
        {"an earlier placeholder inside the script stays as it is",
         {skeleton, "a{}", logo, "{}", "/*CSS*/ /*JS*/"},
         "<style>a{}</style><img src=\"data:image/png;base64,UE5H\">"
         "<script>{}</script><script>/*CSS*/ /*JS*/</script>"},
        {"only the first of two occurrences is replaced",
         {"/*JS*/|/*JS*/", "", {}, "", "x"},
         "x|/*JS*/"},
        {"missing parts give empty insertions",
         {skeleton, "", {}, "", ""},
         "<style></style><img src=\"data:image/png;base64,\"><script></script><script></script>"},
        {"a skeleton without placeholders is returned unchanged",
         {"<p>plain</p>", "a{}", logo, "{}", "go()"},
         "<p>plain</p>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(assemblePage(c.parts), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace lumivox
