/*
 * Feeds the header lines of an HTTP answer one at a time to AnswerHeaderLines and compares the
 * name and value pairs gathered. The first test gives each line to a fresh collector. The other
 * two give several lines to one collector, where a line that begins with a blank belongs to the
 * line before it, so the order of the add calls matters.
 */
#include "core/http_request_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace lumivox {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(AnswerHeaderLine, TakesATokenNameRightUpToTheColonAndNothingElse) {
    struct Case {
        std::string line;
        // An empty list means the line was refused; refusal shows here as a field that is absent.
        Headers expected;
    };
    const Case cases[] = {
        {"Content-Type: text/plain", {{"Content-Type", "text/plain"}}},
        {"X-Odd.Name_1!#$%&'*+^`|~:\t  spaced value \t",
         {{"X-Odd.Name_1!#$%&'*+^`|~", "spaced value"}}},
        {"Empty:", {{"Empty", ""}}},
        {"Ratio: a:b", {{"Ratio", "a:b"}}},
        // A blank before the colon: RFC 9112 gives such a line no meaning a client may rely on.
        {"Content-Length : 5", {}},
        {"Content-Length\t: 5", {}},
        {" Content-Length: 5", {}},  // a continuation, with no header before it
        {"Bad Name: x", {}},
        {": nameless", {}},
        {"(comment): x", {}},
        {"Na\xc3\xafve: x", {}},
        {std::string("Nul\0: x", 7), {}},
        {"no colon at all", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        AnswerHeaderLines headers;
        headers.add(c.line);
        EXPECT_EQ(headers.fields(), c.expected) << "\"" << c.line << "\"";
    }
}

TEST(AnswerHeaderLine, FoldedLinesContinueThePreviousHeader) {
    AnswerHeaderLines headers;
    for (const char* line : {"Set-Note: first", " second", "\t third  ", "Other: x"}) {
        headers.add(line);
    }
    EXPECT_EQ(headers.fields(), (Headers{{"Set-Note", "first second third"}, {"Other", "x"}}));
}

TEST(AnswerHeaderLine, AFoldedLineGoesWithARefusedLineNotOntoTheFieldBeforeIt) {
    AnswerHeaderLines headers;
    for (const char* line : {"Content-Length: 5", "Bad Name: x", " 12", "no colon", "\t34",
                             "Location: /next", " more"}) {
        headers.add(line);
    }
    // Had " 12" been joined to the last accepted field, the length would read "5 12". The next
    // good line starts a field that can be folded again.
    EXPECT_EQ(headers.fields(), (Headers{{"Content-Length", "5"}, {"Location", "/next more"}}));
}

}  // namespace
}  // namespace lumivox
