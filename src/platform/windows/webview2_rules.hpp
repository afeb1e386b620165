#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"

// What the WebView2 window decides on its own, apart from the runtime so that both builds test
// it: which document is the launcher's, which navigations may start, which page messages are
// calls, what the browser is allowed to do, and what a failed browser process leads to.
namespace lumivox::webview2 {

// Whether `uri` is an address a document loaded from a string can have: "about:blank" or a
// "data:text/html" address (with or without a fragment). Runtimes have named such a document
// either way; nothing else can be the launcher's page.
bool isStringDocumentAddress(std::wstring_view uri);

// The launcher's document as the runtime names it. The page is loaded from a string, which
// gives it no address of its own, so the name is not assumed but taken from the runtime itself,
// from the one navigation that the launcher started.
//
// A navigation may start only when the launcher asked for it (`expectLoad`, once per load) and
// its address is one a string-loaded document can have; that navigation's id is the launcher's
// load from then on. Every other navigation is refused, except a move to a fragment of the
// launcher's own document, which loads nothing. The names the runtime gives the document while
// that load commits (`sourceChanged`, `contentLoading`: before any of its scripts runs) count
// beside its starting address. Page messages count only when they come from that document.
class OwnDocument {
  public:
    // Called just before the launcher asks the runtime to show its page.
    void expectLoad();
    // The runtime refused the request; the load that was expected will not come.
    void loadNotStarted();

    // Whether a navigation of the top-level document to `uri` (NavigationStarting, with the
    // navigation's id) may go on.
    bool admitNavigation(std::wstring_view uri, std::uint64_t navigationId = 0);

    // SourceChanged, with the view's Source then: while the launcher's load is under way, the
    // name the runtime gives its document.
    void sourceChanged(std::wstring_view source);
    // ContentLoading of navigation `navigationId`, with the view's Source then.
    void contentLoading(std::uint64_t navigationId, std::wstring_view source);

    enum class Load {
        other,   // not the launcher's load (a cancelled navigation, a fragment, an older load)
        shown,   // the launcher's page is up
        failed,  // the launcher's page did not load: the runtime shows its error page instead
    };
    // NavigationCompleted of navigation `navigationId`, with the view's Source then.
    Load navigationCompleted(std::uint64_t navigationId, bool succeeded,
                             std::wstring_view source = {});

    // The runtime's name of the document once the launcher's load was committed (get_Source);
    // the same as `sourceChanged`.
    void committed(std::wstring_view source);

    // A new browser: no document of the one before is the launcher's, and no load is expected.
    void forget();

    // Whether a message whose source is `source` comes from the launcher's document: one of
    // its names, with or without a fragment; nothing before the launcher's load started.
    bool isOwn(std::wstring_view source) const;

  private:
    void learn(std::wstring_view source);

    int loadsExpected_ = 0;
    // The launcher's load, from its NavigationStarting until its NavigationCompleted.
    std::optional<std::uint64_t> loading_;
    std::optional<std::uint64_t> lastLoad_;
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

// What the browser may do beyond showing the page. The page needs none of it, and each is a way
// around the page's own rules: a reload or print by key, a download the launcher never checked,
// a site asking for the camera, a native object handed to scripts.
struct BrowserSettings {
    bool defaultContextMenus = false;
    bool devTools = false;
    bool browserAcceleratorKeys = false;  // print, find, reload, zoom keys
    bool hostObjects = false;
    bool statusBar = false;
    bool externalDrop = false;
    bool downloads = false;           // DownloadStarting is cancelled
    bool permissionRequests = false;  // PermissionRequested is denied
};
BrowserSettings browserSettings();

// The browser processes whose failure matters to the launcher.
enum class FailedProcess {
    browser,               // the runtime's main process: the view and its controller are gone
    renderer,              // the page's own process: the view shows an error instead of the page
    unresponsiveRenderer,  // the page's process hangs; reported again every few seconds
    other,                 // frames, GPU, utilities: the runtime recovers by itself
};

// COREWEBVIEW2_PROCESS_FAILED_KIND's values, as the SDK numbers them (the engine checks them).
FailedProcess failedProcess(int processFailedKind);

enum class Recovery {
    none,            // nothing to do
    reloadPage,      // load the page again in the same view
    restartBrowser,  // make a new environment and view in the same window, then load the page
    giveUp,          // tell the user the runtime is missing and end
};

// The page comes back after a failure. A failure while it is coming back, a second one soon
// after it came back, or a recovery that did not bring it back gives up rather than leave a
// blank window for good; after a healthy while the page may come back again. A renderer that
// stops answering is reloaded once it has not answered for a while, as if it had died.
class CrashPolicy {
  public:
    // How long the page must have been back before a new failure may bring it back again.
    static constexpr std::chrono::minutes kHealthyWhile{10};
    // How long a renderer may stay unresponsive before its page is reloaded.
    static constexpr std::chrono::seconds kHangPatience{10};
    // Reports further apart than this belong to different hangs.
    static constexpr std::chrono::seconds kHangReportGap{20};
    // How long a recovery may take to bring the page back while its renderer still hangs.
    static constexpr std::chrono::seconds kRecoveryTimeout{30};

    CrashPolicy();
    explicit CrashPolicy(std::shared_ptr<const Clock> clock);

    Recovery onFailure(FailedProcess process);
    // The launcher's page is up (the first load, or the one a recovery asked for).
    void pageShown();
    // The restart or reload asked for did not bring the page back, or the page did not load.
    Recovery recoveryFailed();

  private:
    using Time = std::chrono::steady_clock::time_point;

    Recovery recover(Recovery how);

    std::shared_ptr<const Clock> clock_;
    bool gaveUp_ = false;
    bool recovered_ = false;
    std::optional<Time> recovering_;  // since when a recovery is under way
    std::optional<Time> shown_;       // when the page last came up
    std::optional<Time> hangSince_;
    std::optional<Time> lastHangReport_;
};

}  // namespace lumivox::webview2
