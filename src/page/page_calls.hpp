#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "page/bindings.hpp"

// How the page's calls of the bound functions reach the launcher and how their promises are
// settled, independent of the browser engine. The engine only moves strings: the page sends
// one JSON message per call, and the launcher answers with a script that the engine evaluates
// in the page.
namespace lumivox {

// One call as the page sent it.
struct PageCall {
    std::string name;       // empty when the message named none
    std::int64_t sequence;  // the promise to settle
    json::Value arguments;  // the JSON array of the arguments; may be anything in a bad message
};

// The script that defines each of `names` as a global function returning a promise. A call
// sends {"name", "sequence", "arguments"} as JSON text through `sendExpression`, a JavaScript
// expression that evaluates to a function taking that one string (for example
// "(text) => window.webkit.messageHandlers.lumivoxCall.postMessage(text)"). Meant to run at
// document start, before the page's own script.
std::string pageCallScript(std::span<const std::string> names, std::string_view sendExpression);

// The call in a message from the page, or nothing when the message cannot be settled because
// it carries no whole-number sequence (it is then dropped). Never throws, whatever the text.
std::optional<PageCall> parsePageCall(std::string_view message);

// The script that settles promise `sequence`: resolved with the JSON value of the settlement,
// or rejected with its error as a plain string. Any text is carried as a JSON string literal,
// so nothing in a value or an error can end the script early.
std::string pageSettleScript(std::int64_t sequence, const Settlement& settlement);

// Whether `name` can be a global function of the page (an ASCII JavaScript identifier).
bool isPageFunctionName(std::string_view name);

// The bound functions of one window and the dispatch of the page's messages to them. Used on
// the window thread only.
class PageCallRouter {
  public:
    using Call = std::function<Settlement(const json::Value& arguments)>;

    // Adds a function; fails for a name that is not an identifier or that is bound already.
    Status bind(const std::string& name, Call call);

    // The bound names in the order they were bound, for pageCallScript.
    std::span<const std::string> names() const { return names_; }

    // Runs the call in `message` and returns the script that settles its promise; nothing for a
    // message that cannot be settled. A name that is not bound is rejected without running
    // anything.
    std::optional<std::string> handle(std::string_view message) const;

  private:
    std::vector<std::string> names_;
    std::map<std::string, Call, std::less<>> calls_;
};

}  // namespace lumivox
