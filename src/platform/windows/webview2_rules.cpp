/*
 * Decides which document counts as the launcher's, which page messages become calls, and how to
 * answer a failed browser process; it works on plain values and calls no WebView2 function.
 * OwnDocument follows a load from expectLoad through admitNavigation to navigationCompleted and
 * collects the addresses the document goes by, and pageCall takes text only from one of those.
 * CrashPolicy turns failure reports into a Recovery and relies on pageShown to learn that a
 * recovery worked.
 */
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

wchar_t asciiLower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Whether `text` begins with `prefix` (lower case ASCII), in any case.
bool startsWithIgnoringAsciiCase(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](wchar_t expected, wchar_t got) { return asciiLower(got) == expected; });
}

// `lower` must already be lower case, since only `text` is folded.
bool equalsIgnoringAsciiCase(std::wstring_view text, std::wstring_view lower) {
    return text.size() == lower.size() && startsWithIgnoringAsciiCase(text, lower);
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
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra
                // step of i then skips the low half.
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

// The data: form is matched by its beginning alone, because the rest of such an address carries
// the document itself.
bool isStringDocumentAddress(std::wstring_view uri) {
    const std::wstring_view address = withoutFragment(uri);
    return equalsIgnoringAsciiCase(address, L"about:blank") ||
           startsWithIgnoringAsciiCase(address, L"data:text/html");
}

void OwnDocument::expectLoad() {
    ++loadsExpected_;
}

// Takes back one expectLoad, so that a later navigation is not admitted in place of a load that
// never began; the count stops at zero.
void OwnDocument::loadNotStarted() {
    loadsExpected_ = std::max(0, loadsExpected_ - 1);
}

// One expected load admits one navigation, and only to a string document's address. The id kept
// here ties the later events to that load.
bool OwnDocument::admitNavigation(std::wstring_view uri, std::uint64_t navigationId) {
    if (loadsExpected_ > 0 && isStringDocumentAddress(uri)) {
        --loadsExpected_;
        loading_ = navigationId;
        // A new load replaces the document: names of the one before no longer count.
        names_.assign(1, std::wstring(withoutFragment(uri)));
        return true;
    }
    // A fragment of the document already shown loads nothing new.
    return uri.find(L'#') != std::wstring_view::npos && isOwn(uri);
}

// Adds another address for the current document. With no names yet nothing is learned, so a source
// cannot become the launcher's own before a load was admitted or after one failed.
void OwnDocument::learn(std::wstring_view source) {
    std::wstring name(withoutFragment(source));
    if (!names_.empty() && isStringDocumentAddress(name) &&
        std::find(names_.begin(), names_.end(), name) == names_.end()) {
        names_.push_back(std::move(name));
    }
}

void OwnDocument::sourceChanged(std::wstring_view source) {
    if (loading_) {
        learn(source);
    }
}

// An empty loading_ equals no id, so events outside a load are ignored.
void OwnDocument::contentLoading(std::uint64_t navigationId, std::wstring_view source) {
    if (loading_ == navigationId) {
        learn(source);
    }
}

// Only the admitted load's id ends the load; other navigations change nothing. After a failure no
// name is left, so pageCall refuses every message until another load is admitted.
OwnDocument::Load OwnDocument::navigationCompleted(std::uint64_t navigationId, bool succeeded,
                                                   std::wstring_view source) {
    if (loading_ != navigationId) {
        return Load::other;
    }
    loading_.reset();
    if (!succeeded) {
        // What is shown now is the runtime's error page, not the launcher's.
        names_.clear();
        return Load::failed;
    }
    learn(source);
    return Load::shown;
}

void OwnDocument::committed(std::wstring_view source) {
    learn(source);
}

void OwnDocument::forget() {
    *this = OwnDocument();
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

BrowserSettings browserSettings() {
    return BrowserSettings{};
}

// Kinds without a case of their own become `other`, which CrashPolicy leaves alone.
FailedProcess failedProcess(int processFailedKind) {
    switch (processFailedKind) {
        case 0:  // COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
            return FailedProcess::browser;
        case 1:  // COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
            return FailedProcess::renderer;
        case 2:  // COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
            return FailedProcess::unresponsiveRenderer;
        default:
            return FailedProcess::other;
    }
}

CrashPolicy::CrashPolicy() : CrashPolicy(std::make_shared<SystemClock>()) {}

CrashPolicy::CrashPolicy(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

// The first failure that needs action gets a recovery, and another one too soon after it makes the
// policy give up for good.
Recovery CrashPolicy::onFailure(FailedProcess process) {
    if (process == FailedProcess::other) {
        return Recovery::none;
    }
    if (gaveUp_) {
        return Recovery::giveUp;
    }
    const Time now = clock_->steadyNow();
    if (process == FailedProcess::unresponsiveRenderer) {
        if (recovering_) {
            // The reload is under way and the old renderer is still reported: wait for it.
            return now - *recovering_ < kRecoveryTimeout ? Recovery::none : recoveryFailed();
        }
        // Reports close together count as one hang, and a longer pause starts a new one. If the
        // patience were 10 s, reports at 0 and 5 s would return none and one at 10 s would go on
        // to recovery, provided the gap allows 5 s.
        if (!lastHangReport_ || now - *lastHangReport_ > kHangReportGap) {
            hangSince_ = now;
        }
        lastHangReport_ = now;
        if (now - *hangSince_ < kHangPatience) {
            return Recovery::none;
        }
    }
    // Gives up when the process fails during a recovery, or after one before the page has been up
    // for kHealthyWhile. Without an earlier recovery the time since pageShown does not matter.
    if (recovering_ || (recovered_ && (!shown_ || now - *shown_ < kHealthyWhile))) {
        return recoveryFailed();
    }
    return recover(process == FailedProcess::browser ? Recovery::restartBrowser
                                                     : Recovery::reloadPage);
}

// Clearing the hang times means that a hang after the recovery must last the full patience again.
Recovery CrashPolicy::recover(Recovery how) {
    recovered_ = true;
    recovering_ = clock_->steadyNow();
    hangSince_.reset();
    lastHangReport_.reset();
    return how;
}

// Ends the recovery under way and starts the healthy period anew. It cannot undo giving up.
void CrashPolicy::pageShown() {
    if (gaveUp_) {
        return;
    }
    recovering_.reset();
    shown_ = clock_->steadyNow();
}

Recovery CrashPolicy::recoveryFailed() {
    gaveUp_ = true;
    recovering_.reset();
    return Recovery::giveUp;
}

}  // namespace lumivox::webview2
