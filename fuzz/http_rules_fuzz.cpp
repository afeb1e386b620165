// What both transports check before a request goes out, and how both read an answer's header
// lines. The oracle reads the grammar of RFC 9110 and RFC 9112 on its own: a token is one or
// more tchar, a value holds no CR, LF or NUL, and an answer line is a continuation (it starts
// with a blank) or a token right up to the first colon followed by the value.
//
// Input: the request's method, then header names and values, each field ended by 0x01, with the
// body after 0x02; then, after 0x03, the answer's header lines separated by LF.
#include <string>
#include <utility>
#include <vector>

#include "core/http_request_rules.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace lumivox;
using Headers = std::vector<std::pair<std::string, std::string>>;

bool oracleTchar(unsigned char c) {
    if (c >= 0x80 || c <= 0x20 || c == 0x7f) {
        return false;
    }
    // Visible ASCII but the delimiters of RFC 9110, section 5.6.2.
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) ==
           std::string_view::npos;
}

bool oracleToken(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!oracleTchar(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool oracleValue(std::string_view value) {
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            return false;
        }
    }
    return true;
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

std::string oracleTrim(std::string_view text) {
    std::size_t from = 0;
    std::size_t to = text.size();
    while (from < to && blank(text[from])) {
        ++from;
    }
    while (to > from && blank(text[to - 1])) {
        --to;
    }
    return std::string(text.substr(from, to - from));
}

// `joinable`: whether the last line that was not a continuation made a header.
void oracleAnswerLine(Headers& headers, bool& joinable, std::string_view line) {
    if (line.empty()) {
        return;
    }
    if (blank(line[0])) {
        if (joinable) {
            headers.back().second += " " + oracleTrim(line);
        }
        return;
    }
    const auto colon = line.find(':');
    joinable = colon != std::string_view::npos && oracleToken(line.substr(0, colon));
    if (joinable) {
        headers.emplace_back(std::string(line.substr(0, colon)),
                             oracleTrim(line.substr(colon + 1)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::asText(data, size);
    const auto answerAt = input.find('\x03');
    std::string_view requestPart = input.substr(0, answerAt);
    const std::string_view answerPart =
        answerAt == std::string_view::npos ? std::string_view() : input.substr(answerAt + 1);

    HttpRequest request;
    request.url = "http://127.0.0.1:1/";
    if (auto bodyAt = requestPart.find('\x02'); bodyAt != std::string_view::npos) {
        request.body = std::string(requestPart.substr(bodyAt + 1));
        requestPart = requestPart.substr(0, bodyAt);
    }
    fuzz::Fields fields(requestPart);
    request.method = std::string(fields.next());
    bool headersGood = true;
    while (!fields.empty()) {
        std::string name(fields.next());
        std::string value(fields.next());
        headersGood = headersGood && oracleToken(name) && oracleValue(value);
        request.headers.emplace_back(std::move(name), std::move(value));
    }
    const bool good = oracleToken(request.method) && headersGood &&
                      !(request.method == "HEAD" && !request.body.empty());
    FUZZ_CHECK(checkRequestShape(request).has_value() == good);

    AnswerHeaderLines read;
    Headers expected;
    bool joinable = false;
    fuzz::Fields lines(answerPart, '\n');
    while (!lines.empty()) {
        const std::string_view line = lines.next();
        read.add(line);
        oracleAnswerLine(expected, joinable, line);
        FUZZ_CHECK(read.fields() == expected);
    }
    for (const auto& header : read.fields()) {
        FUZZ_CHECK(oracleToken(header.first));
    }
    return 0;
}
