// The page-call protocol: messages from the page, however malformed, and the scripts that
// settle their promises. A settlement must reach the page as one JSON string literal that
// carries the value or the error unchanged and that nothing in it can end early.
//
// Input: the page's message.
#include <stdexcept>
#include <string>

#include "fuzz_support.hpp"
#include "page/page_calls.hpp"

namespace {

using namespace lumivox;

constexpr std::string_view kSettle = "window.__lumivoxSettle(";

// The text a settle script carries, checked for shape; nothing when the literal is not JSON.
std::string settledText(const std::string& script, std::int64_t sequence, bool ok) {
    const std::string head =
        std::string(kSettle) + std::to_string(sequence) + (ok ? ", true, " : ", false, ");
    FUZZ_CHECK(script.starts_with(head));
    FUZZ_CHECK(script.ends_with(");"));
    const std::string literal = script.substr(head.size(), script.size() - head.size() - 2);
    // Nothing in the literal can close a script element or end a line in an older engine.
    FUZZ_CHECK(literal.find('<') == std::string::npos);
    FUZZ_CHECK(literal.find("\xE2\x80\xA8") == std::string::npos);
    FUZZ_CHECK(literal.find("\xE2\x80\xA9") == std::string::npos);
    FUZZ_CHECK(literal.find('\n') == std::string::npos);
    auto parsed = json::Value::parse(literal, nullptr, false);
    FUZZ_CHECK(parsed.is_string());
    return parsed.get<std::string>();
}

bool validUtf8(const std::string& text) {
    try {
        (void)json::Value(text).dump();
        return true;
    } catch (const json::Value::exception&) {
        return false;
    }
}

const PageCallRouter& router() {
    static const PageCallRouter bound = [] {
        PageCallRouter calls;
        FUZZ_CHECK(calls.bind("echo", [](const json::Value& arguments) {
            return Settlement::resolved(arguments.dump());
        }));
        FUZZ_CHECK(calls.bind("refuse", [](const json::Value& arguments) {
            return Settlement::rejected(
                arguments.dump(-1, ' ', false, json::Value::error_handler_t::replace));
        }));
        FUZZ_CHECK(calls.bind(
            "fail", [](const json::Value&) -> Settlement { throw std::runtime_error("escaped"); }));
        FUZZ_CHECK(!calls.bind("echo", [](const json::Value&) { return Settlement{}; }));
        FUZZ_CHECK(!calls.bind("1st", [](const json::Value&) { return Settlement{}; }));
        return calls;
    }();
    return bound;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message = fuzz::asText(data, size);

    std::optional<PageCall> call;
    std::optional<std::string> script;
    try {
        call = parsePageCall(message);
        script = router().handle(message);
    } catch (...) {
        FUZZ_CHECK(!"a page message made the launcher throw");
    }
    FUZZ_CHECK(call.has_value() == script.has_value());

    // The reading of a message, against the same document read without the launcher's rules.
    auto document = json::Value::parse(message, nullptr, false);
    if (!call) {
        if (document.is_object()) {
            auto sequence = document.find("sequence");
            FUZZ_CHECK(sequence == document.end() || !sequence->is_number_integer() ||
                       (sequence->is_number_unsigned() &&
                        sequence->get<std::uint64_t>() > std::uint64_t{INT64_MAX}) ||
                       json::parse(message, json::Trailing::whitespaceOnly).has_value() == false);
        }
        return 0;
    }
    FUZZ_CHECK(document.is_object());
    FUZZ_CHECK(document.at("sequence").is_number_integer());
    if (document.at("sequence").is_number_unsigned()) {
        FUZZ_CHECK(document.at("sequence").get<std::uint64_t>() ==
                   static_cast<std::uint64_t>(call->sequence));
    } else {
        FUZZ_CHECK(document.at("sequence").get<std::int64_t>() == call->sequence);
    }

    const bool echoed = call->name == "echo";
    const std::string text = settledText(*script, call->sequence, echoed);
    if (echoed) {
        // The value arrives as the JSON the function returned.
        FUZZ_CHECK(json::Value::parse(text) == call->arguments);
    } else if (call->name == "fail") {
        FUZZ_CHECK(text == kInternalError);
    } else if (call->name != "refuse") {
        FUZZ_CHECK(text.starts_with("no such function: "));
        if (validUtf8(call->name)) {
            FUZZ_CHECK(text == "no such function: " + call->name);
        }
    }

    // Any error text crosses unchanged when it is UTF-8.
    const std::string error(message);
    const std::string rejected = settledText(
        pageSettleScript(call->sequence, Settlement::rejected(error)), call->sequence, false);
    if (validUtf8(error)) {
        FUZZ_CHECK(rejected == error);
    }
    return 0;
}
