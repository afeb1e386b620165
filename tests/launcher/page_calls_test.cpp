// The page-call plumbing without a browser: reading the page's messages and the scripts that
// settle its promises. tests/launcher/web_view_test.cpp runs the same scripts in WebKitGTK.

#include "page/page_calls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivox {
namespace {

// The name, the sequence and the arguments are read from one JSON object; the arguments stay a
// JSON value, so the string and the boolean keep their types.
TEST(ParsePageCall, ReadsNameSequenceAndArguments) {
    auto call =
        parsePageCall(R"({"name":"launcherInstall","sequence":7,"arguments":["ovidra",true]})");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->name, "launcherInstall");
    EXPECT_EQ(call->sequence, 7);
    EXPECT_EQ(call->arguments, json::Value::parse(R"(["ovidra",true])"));
}

// A call is settled by its sequence, so a message without a usable one is dropped whole, even when
// its name is fine. That covers a sequence that is absent, a string, a fraction or null, and
// 18446744073709551615 (2^64 - 1), which is valid JSON but still refused. The last entry nests
// 20000 arrays: the parser has to turn it down, not fail on the depth.
TEST(ParsePageCall, DropsMessagesThatCannotBeSettled) {
    const std::vector<std::string> unsettleable = {
        "",
        "not json",
        "[1,2,3]",
        R"("text")",
        R"({"name":"launcherState","arguments":[]})",
        R"({"name":"launcherState","sequence":"3","arguments":[]})",
        R"({"name":"launcherState","sequence":1.5,"arguments":[]})",
        R"({"name":"launcherState","sequence":null,"arguments":[]})",
        R"({"name":"launcherState","sequence":18446744073709551615,"arguments":[]})",
        R"({"name":"launcherState","sequence":1,"arguments":[]} trailing)",
        std::string(20000, '[') + std::string(20000, ']'),
    };
    for (const std::string& message : unsettleable) {
        // Only the first 80 characters go into the failure message, because the nested entry is
        // 40000 characters long.
        EXPECT_FALSE(parsePageCall(message).has_value()) << message.substr(0, 80);
    }
}

// The sequence alone is enough to answer the page, so bad companions do not drop the call: a name
// that is not a string becomes the empty name, and arguments that are not an array are handed on
// as they came.
TEST(ParsePageCall, KeepsASettleableCallWhoseOtherFieldsAreWrong) {
    auto call = parsePageCall(R"({"name":42,"sequence":3,"arguments":{"a":1}})");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->sequence, 3);
    EXPECT_EQ(call->name, "");
    EXPECT_TRUE(call->arguments.is_object());
}

// The settle script carries its text as one JSON string literal: whatever the text, the script
// holds no line terminator, no "<" and no unescaped quote that could end the literal.
TEST(PageSettleScript, CarriesAnyTextAsOneStringLiteral) {
    const std::vector<std::string> texts = {
        "plain",
        "</script><script>alert(1)</script>",
        "quote \" and ' and `backtick` ${x}",
        "back\\slash\\",
        "line\nbreak\r\u2028\u2029end",
        "日本語のメッセージ",
        std::string("nul\0byte", 8),
        "bad utf8 \xff\xfe",
    };
    for (const std::string& text : texts) {
        // Both outcomes are tried for each text, since both put it into the script in the same
        // way.
        for (const Settlement& settlement :
             {Settlement::rejected(text), Settlement::resolved(text)}) {
            std::string script = pageSettleScript(12, settlement);
            const std::string prefix = settlement.ok ? "window.__lumivoxSettle(12, true, "
                                                     : "window.__lumivoxSettle(12, false, ";
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. It and the next check must stop the test on failure, because the cut below
            // counts on both ends.
            ASSERT_EQ(script.rfind(prefix, 0), 0u) << script;
            ASSERT_EQ(script.substr(script.size() - 2), ");") << script;
            // What is left is the argument with its quotes: from window.__lumivoxSettle(12, true,
            // "plain"); it is "plain", ready to be parsed as JSON.
            std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - 2);
            EXPECT_EQ(literal.find('<'), std::string::npos) << literal;
            EXPECT_EQ(literal.find('\n'), std::string::npos) << literal;
            EXPECT_EQ(literal.find("\u2028"), std::string::npos) << literal;
            EXPECT_EQ(literal.find("\u2029"), std::string::npos) << literal;
            // Read back as JSON, the literal is exactly the text (invalid UTF-8 aside).
            auto decoded = json::Value::parse(literal);
            ASSERT_TRUE(decoded.is_string()) << literal;
            // The byte 0xFF never occurs in valid UTF-8, so it picks out the one malformed text.
            if (text.find('\xff') == std::string::npos) {
                EXPECT_EQ(decoded.get<std::string>(), text);
            } else {
                // The two bad bytes are replaced one by one, each by its own U+FFFD, rather than
                // making the settlement fail.
                EXPECT_EQ(decoded.get<std::string>(), "bad utf8 \uFFFD\uFFFD");
            }
        }
    }
}

// The accepted names are ASCII only: 名前 would be a valid JavaScript identifier, yet it is refused.
// So is a'];alert(1);//, whose quote could end a string literal in a script that holds the name.
TEST(PageFunctionName, AcceptsOnlyIdentifiers) {
    struct Case {
        std::string name;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"launcherState", true},
        {"_private", true},
        {"$x1", true},
        {"a", true},
        {"", false},
        {"1abc", false},
        {"a-b", false},
        {"a b", false},
        {"a'];alert(1);//", false},
        {"名前", false},
        {"a.b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPageFunctionName(c.name), c.accepted) << c.name;
    }
}

TEST(PageCallRouter, RunsTheNamedCallAndSettlesItsSequence) {
    PageCallRouter router;
    json::Value seen;
    ASSERT_TRUE(router.bind("echo", [&seen](const json::Value& arguments) {
        seen = arguments;
        return Settlement::resolved(arguments.dump());
    }));
    // The bound function runs inside handle(), so seen is already filled when the script comes
    // back.
    auto script = router.handle(R"({"name":"echo","sequence":5,"arguments":["a",null]})");
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(seen, json::Value::parse(R"(["a",null])"));
    EXPECT_EQ(*script, pageSettleScript(5, Settlement::resolved(R"(["a",null])")));
}

// An unknown name still has a sequence, so its promise is rejected; without a sequence there is no
// script, and the function does not run although its name is bound.
TEST(PageCallRouter, RejectsUnknownNamesAndDropsUnsettleableMessages) {
    PageCallRouter router;
    int runs = 0;
    ASSERT_TRUE(router.bind("count", [&runs](const json::Value&) {
        ++runs;
        return Settlement::resolved("null");
    }));
    EXPECT_EQ(router.handle(R"({"name":"other","sequence":2,"arguments":[]})"),
              pageSettleScript(2, Settlement::rejected("no such function: other")));
    EXPECT_FALSE(router.handle(R"({"name":"count","arguments":[]})").has_value());
    EXPECT_FALSE(router.handle("garbage").has_value());
    EXPECT_EQ(runs, 0);
}

TEST(PageCallRouter, TurnsAnEscapingExceptionIntoTheInternalError) {
    PageCallRouter router;
    // The lambda only throws, so its return type must be spelled out; it would otherwise be
    // deduced as void.
    ASSERT_TRUE(router.bind(
        "boom", [](const json::Value&) -> Settlement { throw std::runtime_error("unexpected"); }));
    // The page gets the fixed internal error under its own sequence, not the exception's text.
    EXPECT_EQ(router.handle(R"({"name":"boom","sequence":9,"arguments":[]})"),
              pageSettleScript(9, Settlement::rejected(std::string(kInternalError))));
}

// A refused bind leaves no trace: afterwards names() lists just the first one, whether the refusal
// was for a repeat, a bad name or an empty function.
TEST(PageCallRouter, RefusesBadAndRepeatedNames) {
    PageCallRouter router;
    auto call = [](const json::Value&) { return Settlement::resolved("null"); };
    EXPECT_TRUE(router.bind("first", call));
    EXPECT_FALSE(router.bind("first", call));
    EXPECT_FALSE(router.bind("not a name", call));
    EXPECT_FALSE(router.bind("second", nullptr));
    EXPECT_EQ(std::vector<std::string>(router.names().begin(), router.names().end()),
              std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace lumivox
