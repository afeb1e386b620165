#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the WebView2 window decides on its own, apart from the runtime so that both builds test
// it: which document is the launcher's, which navigations may start, which page messages are
// calls, and what a failed browser process leads to.
namespace lumivox::webview2 {

// The launcher's document as the runtime names it. The page is loaded from a string, which
// gives it no address of its own, and runtimes have named such a document differently
// ("about:blank", a data: address); so the name is not assumed but taken from the runtime
// itself, from the one navigation that the launcher started.
//
// A navigation may start only when the launcher asked for it (`expectLoad`, once per load);
// every other one is refused, except a move to a fragment of the launcher's own document, which
// loads nothing. Page messages count only when they come from exactly that document.
class OwnDocument {
  public:
    // Called just before the launcher asks the runtime to show its page.
    void expectLoad();
    // The runtime refused the request; the load that was expected will not come.
    void loadNotStarted();

    // Whether a navigation of the top-level document to `uri` may go on. The first one after
    // `expectLoad` is the launcher's own load, and its address becomes the document's name.
    bool admitNavigation(std::wstring_view uri);

    // The runtime's name of the document once it was committed (ICoreWebView2::get_Source
    // after the launcher's navigation completed), which may differ from the address the
    // navigation started with.
    void committed(std::wstring_view source);

    // Whether a message whose source is `source` comes from the launcher's document: one of
    // its names, with or without a fragment; nothing before the launcher's load started.
    bool isOwn(std::wstring_view source) const;

  private:
    int loadsExpected_ = 0;
    std::vector<std::wstring> names_;
};

// A page message that is a call to serve: from the launcher's document, and a string (the page
// calls with a JSON text; anything else a page could post is not a call of ours). The call as
// UTF-8, or nothing.
std::optional<std::string> pageCall(const OwnDocument& document, std::wstring_view source,
                                    const std::optional<std::wstring>& text);

// The script, added before every document, that defines the page's functions `names` and hands
// their calls to the launcher as web messages (window.chrome.webview.postMessage).
std::string callScript(std::span<const std::string> names);

// The browser processes whose failure matters to the launcher.
enum class FailedProcess {
    browser,   // the runtime's main process: the view and its controller are gone
    renderer,  // the page's own process: the view shows an error instead of the page
    other,     // frames, GPU, utilities: the runtime recovers by itself
};

enum class Recovery {
    none,            // nothing to do
    reloadPage,      // load the page again in the same view
    restartBrowser,  // make a new environment and view in the same window, then load the page
    giveUp,          // tell the user the runtime is missing and end
};

// The page comes back once after a failure; after a second failure, or when coming back did not
// work, the launcher gives up rather than leave a blank window for good.
class CrashPolicy {
  public:
    Recovery onFailure(FailedProcess process);
    // The restart or reload asked for did not bring the page back.
    Recovery recoveryFailed();

  private:
    bool recovered_ = false;
};

}  // namespace lumivox::webview2
