/*
 * Checks how JSON text becomes a typed record and which documents are refused. decode parses the
 * text and hands the value to readSample, whose ObjectReader fills a Sample; an error from either
 * step becomes the error of the result. The JsonRead tests go this whole way, while the JsonParse
 * and JsonMember tests call parse and member directly to look at trailing text, truncation,
 * nesting and key lookup.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivox::json {
namespace {

struct Sample {
    std::string name;
    // Optional, so that a missing or null flag can be told from false.
    std::optional<bool> flag;
    std::int64_t size = 0;
    std::vector<std::string> tags;
};

// The calls on the reader are not checked one by one: a failure is kept in the reader and comes
// out of status() at the end.
Status readSample(const Value& value, Sample& out) {
    ObjectReader reader(value, "Sample");
    reader.string("name", out.name);
    reader.boolean("flag", out.flag);
    reader.integer("size", out.size);
    reader.array("tags", [&](const Value& element) -> Status {
        ObjectReader tag(element, "Tag");
        std::string text;
        tag.string("text", text);
        // Pushed before the element's status is known, so a null element adds an empty string. A
        // bad element fails the whole read, and decode then drops the sample.
        out.tags.push_back(text);
        return tag.status();
    });
    return reader.status();
}

Result<Sample> decode(std::string_view text) {
    auto value = parse(text, Trailing::whitespaceOnly);
    if (!value) {
        return std::unexpected(value.error());
    }
    Sample sample;
    if (auto status = readSample(*value, sample); !status) {
        return std::unexpected(status.error());
    }
    return sample;
}

TEST(JsonRead, ExactKeyWinsOverCaseInsensitiveOne) {
    // The folded key stands first, so a lookup that took the first match of either kind would give
    // "folded".
    auto sample = decode(R"({"NAME": "folded", "name": "exact"})");
    ASSERT_TRUE(sample) << sample.error().text();
    EXPECT_EQ(sample->name, "exact");
}

TEST(JsonRead, KeyMatchesWithoutRegardToCase) {
    auto sample = decode(R"({"Name": "a", "FLAG": true, "sIzE": 7})");
    ASSERT_TRUE(sample) << sample.error().text();
    EXPECT_EQ(sample->name, "a");
    EXPECT_EQ(sample->flag, true);
    EXPECT_EQ(sample->size, 7);
}

TEST(JsonRead, MissingAndNullLeaveFieldsEmpty) {
    auto sample = decode(R"({"name": null, "tags": null, "other": [1, 2]})");
    ASSERT_TRUE(sample) << sample.error().text();
    EXPECT_EQ(sample->name, "");
    EXPECT_FALSE(sample->flag.has_value());
    EXPECT_EQ(sample->size, 0);
    EXPECT_TRUE(sample->tags.empty());
}

TEST(JsonRead, NullDocumentIsAnEmptyRecord) {
    auto sample = decode("null");
    ASSERT_TRUE(sample) << sample.error().text();
    EXPECT_EQ(sample->name, "");
}

TEST(JsonRead, NullArrayElementIsAnEmptyRecord) {
    auto sample = decode(R"({"tags": [null, {"text": "b"}]})");
    ASSERT_TRUE(sample) << sample.error().text();
    EXPECT_EQ(sample->tags, (std::vector<std::string>{"", "b"}));
}

TEST(JsonRead, WrongTypeFailsTheWholeDocument) {
    // No value is converted to fit: 1 and "true" are not booleans, an object is not a list of one,
    // and the outermost value must be an object or null.
    const char* cases[] = {
        R"({"name": 5})",
        R"({"name": ["a"]})",
        R"({"flag": "true"})",
        R"({"flag": 1})",
        R"({"tags": {"text": "a"}})",
        R"({"tags": [{"text": 1}]})",
        R"({"tags": ["a"]})",
        R"([])",
        R"("text")",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(decode(text)) << text;
    }
}

TEST(JsonRead, IntegersMustBeWholeAndFitSigned64Bits) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    // The limits are 2^63 - 1 and -2^63; one more than the upper limit is refused, not wrapped.
    // 1.0 and 1e3 stand for whole numbers but are refused for the way they are written.
    const Case cases[] = {
        {R"({"size": 9223372036854775807})", true, 9223372036854775807},
        {R"({"size": -9223372036854775808})", true, INT64_MIN},
        {R"({"size": 0})", true, 0},
        {R"({"size": 9223372036854775808})", false, 0},
        {R"({"size": 1.0})", false, 0},
        {R"({"size": 1e3})", false, 0},
        {R"({"size": 1.5})", false, 0},
        {R"({"size": "1"})", false, 0},
    };
    for (const auto& c : cases) {
        auto sample = decode(c.text);
        EXPECT_EQ(sample.has_value(), c.ok) << c.text;
        if (sample && c.ok) {
            EXPECT_EQ(sample->size, c.value) << c.text;
        }
    }
}

TEST(JsonParse, WholeDocumentAllowsOnlyTrailingWhiteSpace) {
    EXPECT_TRUE(parse("{\"a\": 1} \n\t", Trailing::whitespaceOnly));
    EXPECT_FALSE(parse("{\"a\": 1} x", Trailing::whitespaceOnly));
    EXPECT_FALSE(parse("{\"a\": 1}{}", Trailing::whitespaceOnly));
}

TEST(JsonParse, FirstValueIgnoresWhatFollows) {
    auto value = parse("{\"a\": 1}garbage that is not json", Trailing::ignored);
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_EQ((*value)["a"], 1);
}

TEST(JsonParse, TruncatedDocumentSaysSo) {
    // Ignoring what follows a value does not excuse a value that is itself cut short, so both
    // modes give the same error.
    for (auto trailing : {Trailing::whitespaceOnly, Trailing::ignored}) {
        auto value = parse("{\"apps\": [{\"id\": \"ovi", trailing);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().text(), "unexpected end of JSON input");
        EXPECT_FALSE(parse("", trailing));
    }
}

TEST(JsonParse, HostileNestingFailsInsteadOfCrashing) {
    std::string deep(100000, '[');
    auto value = parse(deep, Trailing::ignored);
    ASSERT_FALSE(value);
    // Ordinary nesting must still be read, so that refusing every nested document would not pass.
    std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(parse(fine, Trailing::whitespaceOnly));
}

TEST(JsonParse, InvalidSyntaxFails) {
    EXPECT_FALSE(parse("{'a': 1}", Trailing::ignored));
    EXPECT_FALSE(parse("{\"a\" 1}", Trailing::whitespaceOnly));
}

TEST(JsonMember, FindsExactThenFolded) {
    auto value = parse(R"({"Id": 1, "ID": 2})", Trailing::whitespaceOnly).value();
    ASSERT_NE(member(value, "ID"), nullptr);
    EXPECT_EQ(*member(value, "ID"), 2);
    // Neither key is spelled this way, so folding has to find one of them; which one is left open.
    ASSERT_NE(member(value, "iD"), nullptr);
    EXPECT_EQ(member(value, "nothing"), nullptr);
    EXPECT_EQ(member(Value::array(), "id"), nullptr);
}

}  // namespace
}  // namespace lumivox::json
