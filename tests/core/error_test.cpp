/*
 * Checks how wrapping builds an error's text from a pattern while the inner error's identity stays
 * discoverable through the chain.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include "core/context.hpp"

namespace lumivox {
namespace {

TEST(Error, WrapKeepsOuterTextAndInnerIdentity) {
    Error unreachable("更新ファイルの配信先に接続できません", ErrorIdentity::unreachable);
    Error wrapped = Error::wrap(unreachable, "%w。ダウンロードが途中で止まりました");

    EXPECT_EQ(wrapped.text(),
              "更新ファイルの配信先に接続できません。ダウンロードが途中で止まりました");
    // identity() gives the outer error's own identity alone, while is() also looks through what it
    // wraps.
    EXPECT_EQ(wrapped.identity(), ErrorIdentity::none);
    EXPECT_TRUE(wrapped.is(ErrorIdentity::unreachable));
    EXPECT_FALSE(wrapped.is(ErrorIdentity::cancelled));
    // ASSERT ends the test here on null, before the next line dereferences the pointer.
    ASSERT_NE(wrapped.wrapped(), nullptr);
    EXPECT_EQ(wrapped.wrapped()->text(), unreachable.text());
}

TEST(Error, IdentitySurvivesSeveralWrappings) {
    Error inner = Error::wrap(Error::wrap(cancelledError(), "a: %w"), "b: %w");
    // The inner wrap runs first, giving "a: 中止しました", which then replaces %w in "b: %w".
    EXPECT_EQ(inner.text(), "b: a: 中止しました");
    EXPECT_TRUE(inner.is(ErrorIdentity::cancelled));
    EXPECT_TRUE(inner.isContextEnd());
    EXPECT_FALSE(inner.is(ErrorIdentity::deadline));
}

TEST(Error, WrapWithoutPlaceholderKeepsPatternAsText) {
    Error outer = Error::wrap(deadlineError(), "時間内に応答がありませんでした");
    // Without %w the inner text is lost from the message, yet is() still finds the inner identity.
    EXPECT_EQ(outer.text(), "時間内に応答がありませんでした");
    EXPECT_TRUE(outer.is(ErrorIdentity::deadline));
}

TEST(Error, PlainErrorIsNothingElse) {
    Error plain("x");
    EXPECT_FALSE(plain.is(ErrorIdentity::unreachable));
    EXPECT_FALSE(plain.isContextEnd());
    EXPECT_EQ(plain.wrapped(), nullptr);
}

}  // namespace
}  // namespace lumivox
