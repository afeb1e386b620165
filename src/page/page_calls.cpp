/*
 * Carries calls between the page and the launcher as text. The script from pageCallScript gives
 * each call a sequence number, stores its promise under that number and sends a JSON message;
 * PageCallRouter::handle parses the message, runs the bound function and returns a
 * pageSettleScript that settles the promise with the same number. The sequence is the only link
 * between a call and its answer. Functions must be bound before names() is read for the script,
 * since later ones would not be defined in the page.
 */
#include "page/page_calls.hpp"

#include <cstdint>
#include <exception>
#include <utility>

namespace lumivox {
namespace {

// The page-side function that settles a promise; defined by pageCallScript, not writable by the
// page's own script.
constexpr std::string_view kSettleFunction = "__lumivoxSettle";

void appendEscaped(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // U+2028 and U+2029 end a line in older script engines; "<" keeps "</script>" inert if
        // the script ever ends up inside a document.
        if (text[i] == '<') {
            out += "\\u003c";
        } else if (text.substr(i, 3) == "\xE2\x80\xA8") {
            out += "\\u2028";
            // The separator takes three bytes in UTF-8; skipping two here and one in the loop
            // header passes over the whole sequence.
            i += 2;
        } else if (text.substr(i, 3) == "\xE2\x80\xA9") {
            out += "\\u2029";
            i += 2;
        } else {
            out += text[i];
        }
    }
}

// `text` as a JSON string literal that is also safe inside any script. Bytes that are not UTF-8
// become U+FFFD rather than failing.
std::string scriptString(std::string_view text) {
    std::string dumped =
        json::Value(std::string(text)).dump(-1, ' ', false, json::Value::error_handler_t::replace);
    std::string escaped;
    appendEscaped(escaped, dumped);
    return escaped;
}

}  // namespace

// The names go in as an escaped JSON array, but sendExpression is inserted verbatim as code, so it
// must be a complete JavaScript expression supplied by the host.
std::string pageCallScript(std::span<const std::string> names, std::string_view sendExpression) {
    json::Value list = json::Value::array();
    for (const std::string& name : names) {
        list.push_back(name);
    }
    std::string nameList;
    appendEscaped(nameList, list.dump(-1, ' ', false, json::Value::error_handler_t::replace));

    std::string script;
    script += "(function () {\n";
    script += "  'use strict';\n";
    // A second run in the same document stops here. Otherwise redefining the non-configurable
    // settle function would throw.
    script += "  if (Object.prototype.hasOwnProperty.call(window, '";
    script += kSettleFunction;
    script += "')) { return; }\n";
    script += "  const send = ";
    script += sendExpression;
    script += ";\n";
    // The map and the counter live in the closure, out of reach of the page's script. An entry is
    // removed before its promise is settled, so a second answer for the same sequence, or one for
    // an unknown sequence, is ignored. Text that is not valid JSON rejects the promise instead of
    // leaving it pending.
    script += R"(  const pending = new Map();
  let last = 0;
  Object.defineProperty(window, ')";
    script += kSettleFunction;
    script += R"(', {
    value: function (sequence, ok, text) {
      const waiting = pending.get(sequence);
      if (waiting === undefined) { return; }
      pending.delete(sequence);
      if (!ok) { waiting.reject(text); return; }
      let value;
      try { value = JSON.parse(text); } catch (failure) { waiting.reject(String(failure)); return; }
      waiting.resolve(value);
    },
    writable: false, configurable: false, enumerable: false
  });
  for (const name of )";
    script += nameList;
    // Numbering starts at 1, so the first call may send
    // {"name":"launcherState","sequence":1,"arguments":[]}. The promise is stored before sending,
    // so an answer finds it however soon it comes; if sending throws, the entry is removed again
    // and the promise rejected.
    script += R"() {
    window[name] = function (...args) {
      last += 1;
      const sequence = last;
      return new Promise(function (resolve, reject) {
        pending.set(sequence, { resolve: resolve, reject: reject });
        try {
          const values = args.map(function (value) { return value === undefined ? null : value; });
          send(JSON.stringify({ name: name, sequence: sequence, arguments: values }));
        } catch (failure) {
          pending.delete(sequence);
          reject(String(failure));
        }
      });
    };
  }
})();
)";
    return script;
}

std::optional<PageCall> parsePageCall(std::string_view message) {
    Result<json::Value> parsed = json::parse(message, json::Trailing::whitespaceOnly);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    auto sequence = parsed->find("sequence");
    // A number written with a fraction, even 1.0, is parsed as floating point and fails this test,
    // so the message is dropped.
    if (sequence == parsed->end() || !sequence->is_number_integer()) {
        return std::nullopt;
    }
    // The sequence member has no initial value; both branches below set it before the call is
    // returned.
    PageCall call;
    if (sequence->is_number_unsigned()) {
        std::uint64_t value = sequence->get<std::uint64_t>();
        // Non-negative integers are stored as unsigned, so they can exceed the signed range:
        // 9223372036854775808 would turn negative in the cast and name a different promise.
        if (value > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        call.sequence = static_cast<std::int64_t>(value);
    } else {
        call.sequence = sequence->get<std::int64_t>();
    }
    // A missing or non-string name stays empty rather than dropping the message. Since bind
    // refuses an empty name, handle then rejects the promise and the page gets an answer.
    if (auto name = parsed->find("name"); name != parsed->end() && name->is_string()) {
        call.name = name->get<std::string>();
    }
    // When absent, the arguments stay JSON null, which a function made by bindFunction rejects as
    // an arguments mismatch.
    if (auto arguments = parsed->find("arguments"); arguments != parsed->end()) {
        call.arguments = std::move(*arguments);
    }
    return call;
}

// The value is JSON text carried inside a string literal, which the page parses again. Resolving
// call 7 with true gives window.__lumivoxSettle(7, true, "true");
std::string pageSettleScript(std::int64_t sequence, const Settlement& settlement) {
    std::string script = "window.";
    script += kSettleFunction;
    script += "(";
    script += std::to_string(sequence);
    script += settlement.ok ? ", true, " : ", false, ";
    script += scriptString(settlement.ok ? settlement.value : settlement.error);
    script += ");";
    return script;
}

bool isPageFunctionName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        bool digit = c >= '0' && c <= '9';
        // A digit is accepted anywhere but first: a1 passes, 1a does not. Bytes outside ASCII
        // match neither range and are refused.
        if (!letter && !(digit && i > 0)) {
            return false;
        }
    }
    return true;
}

// All checks come before the first change, so a refused name leaves the router as it was. The list
// keeps the binding order, which the sorted map would lose, and the two must hold the same names.
Status PageCallRouter::bind(const std::string& name, Call call) {
    if (!isPageFunctionName(name)) {
        return failure("cannot bind \"" + name + "\": not a function name");
    }
    if (calls_.contains(name)) {
        return failure("cannot bind \"" + name + "\": bound already");
    }
    // Refusing an empty function here means handle never finds one to call.
    if (!call) {
        return failure("cannot bind \"" + name + "\": no function");
    }
    names_.push_back(name);
    calls_.emplace(name, std::move(call));
    return {};
}

// Runs the bound function synchronously and only returns the settling script; evaluating it in the
// page is left to the caller.
std::optional<std::string> PageCallRouter::handle(std::string_view message) const {
    std::optional<PageCall> call = parsePageCall(message);
    if (!call) {
        return std::nullopt;
    }
    auto found = calls_.find(call->name);
    if (found == calls_.end()) {
        return pageSettleScript(call->sequence,
                                Settlement::rejected("no such function: " + call->name));
    }
    Settlement settlement;
    try {
        settlement = found->second(call->arguments);
    } catch (...) {
        // The engine's callbacks must not unwind; guarded functions never get here.
        settlement = Settlement::rejected(std::string(kInternalError));
    }
    return pageSettleScript(call->sequence, settlement);
}

}  // namespace lumivox
