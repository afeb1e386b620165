#include "platform/windows/webview2_rules.hpp"

#include <algorithm>

#include "core/ascii_text.hpp"
#include "page/page_calls.hpp"

namespace lumivox::webview2 {
namespace {

// How the page hands a call's message to the launcher.
constexpr std::string_view kSendExpression = "(text) => window.chrome.webview.postMessage(text)";

std::wstring_view withoutFragment(std::wstring_view uri) {
    return uri.substr(0, uri.find(L'#'));
}

// UTF-16 from the runtime as UTF-8; unpaired surrogates become U+FFFD, as anywhere else text
// comes from Windows.
std::string utf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<char32_t>(text[i]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size()) {
            const auto low = static_cast<char32_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        const bool lone = (unit >= 0xD800 && unit < 0xE000) || unit > 0x10FFFF;
        appendUtf8(out, lone ? U'\uFFFD' : unit);
    }
    return out;
}

}  // namespace

void OwnDocument::expectLoad() {
    ++loadsExpected_;
}

void OwnDocument::loadNotStarted() {
    loadsExpected_ = std::max(0, loadsExpected_ - 1);
}

bool OwnDocument::admitNavigation(std::wstring_view uri) {
    if (loadsExpected_ > 0) {
        --loadsExpected_;
        // A new load replaces the document: names of the one before no longer count.
        names_.assign(1, std::wstring(withoutFragment(uri)));
        return true;
    }
    // A fragment of the document already shown loads nothing new.
    return uri.find(L'#') != std::wstring_view::npos && isOwn(uri);
}

void OwnDocument::committed(std::wstring_view source) {
    std::wstring name(withoutFragment(source));
    if (!names_.empty() && std::find(names_.begin(), names_.end(), name) == names_.end()) {
        names_.push_back(std::move(name));
    }
}

bool OwnDocument::isOwn(std::wstring_view source) const {
    const std::wstring_view name = withoutFragment(source);
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}

std::optional<std::string> pageCall(const OwnDocument& document, std::wstring_view source,
                                    const std::optional<std::wstring>& text) {
    if (!text || !document.isOwn(source)) {
        return std::nullopt;
    }
    return utf8(*text);
}

std::string callScript(std::span<const std::string> names) {
    return pageCallScript(names, kSendExpression);
}

Recovery CrashPolicy::onFailure(FailedProcess process) {
    if (process == FailedProcess::other) {
        return Recovery::none;
    }
    if (recovered_) {
        return Recovery::giveUp;
    }
    recovered_ = true;
    return process == FailedProcess::browser ? Recovery::restartBrowser : Recovery::reloadPage;
}

Recovery CrashPolicy::recoveryFailed() {
    recovered_ = true;
    return Recovery::giveUp;
}

}  // namespace lumivox::webview2
