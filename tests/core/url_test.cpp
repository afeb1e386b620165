#include "core/url.hpp"

#include <gtest/gtest.h>

namespace lumivox {
namespace {

TEST(Url, SplitsAnAbsoluteUrl) {
    auto url = parseUrl("HTTPS://Catalog.Example:8443/a%20b/c?x=1#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "Catalog.Example");
    EXPECT_TRUE(url->hasPort);
    EXPECT_EQ(url->port, "8443");
    EXPECT_EQ(url->hostAndPort(), "Catalog.Example:8443");
    EXPECT_EQ(url->path, "/a%20b/c");
    EXPECT_TRUE(url->hasQuery);
    EXPECT_EQ(url->query, "x=1");
    EXPECT_TRUE(url->hasFragment);
    EXPECT_EQ(url->fragment, "frag");
    EXPECT_FALSE(url->hasUserInfo);
}

TEST(Url, SeesUserInfoAndEmptyParts) {
    auto url = parseUrl("https://user:pw@example.com/");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->hasUserInfo);
    EXPECT_EQ(url->host, "example.com");

    auto bare = parseUrl("https://example.com?#");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->hasQuery);
    EXPECT_TRUE(bare->hasFragment);
    EXPECT_EQ(bare->fragment, "");
    EXPECT_FALSE(bare->hasPort);
    EXPECT_EQ(bare->hostAndPort(), "example.com");
}

TEST(Url, RejectsWhatIsNotAnAbsoluteUrlWithHost) {
    for (const char* text : {"", "/relative/path", "example.com/x", "mailto:a@example.com",
                             "https://exa mple.com/", "https://example.com/\n", "://x",
                             // a host or port running on into what would be read as the path
                             "https://10.0.0.5.evil.example/a.exe", "https://10.0.0.5x/",
                             "https://h.example:8443x/a"}) {
        EXPECT_FALSE(parseUrl(text)) << text;
    }
}

TEST(Url, ASchemeFollowedByOneCharacterThatCannotStartAPath) {
    // An empty path right before "?" or "#" trips a wrong assertion in Boost.URL 1.81 (any
    // build without NDEBUG aborts); these must come back as answers in every build.
    for (const char* text : {"https:?", "https:#", "a:?", "a:#", "a: ", "a:[", "a:\"", "a:%"}) {
        EXPECT_FALSE(parseUrl(text)) << text;  // no host, so never an absolute URL with one
    }
    for (const char* text : {"https:?", "https:#", "a:?", "a:#"}) {
        auto reference = parseUrlReference(text);
        ASSERT_TRUE(reference) << text;
        EXPECT_TRUE(reference->hasScheme);
        EXPECT_FALSE(reference->hasAuthority);
        EXPECT_EQ(reference->path, "");
    }
    for (const char* text : {"a: ", "a:[", "a:\"", "a:%", "a:<"}) {
        EXPECT_FALSE(parseUrlReference(text)) << text;
    }
    // Neighbours that never reached the fault still read as before.
    auto withPath = parseUrlReference("a:b?");
    ASSERT_TRUE(withPath);
    EXPECT_EQ(withPath->path, "b");
    auto rooted = parseUrlReference("a:/#");
    ASSERT_TRUE(rooted);
    EXPECT_EQ(rooted->path, "/");
    EXPECT_TRUE(parseUrlReference("?"));
    EXPECT_TRUE(parseUrl("https://example.com?"));
}

}  // namespace
}  // namespace lumivox
