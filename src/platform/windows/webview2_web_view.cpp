// The launcher's window with Microsoft Edge WebView2 over its whole client area. Compiled
// whenever the build has the WebView2 SDK (cmake/WebView2Sdk.cmake); webview2_unavailable.cpp
// stands in without it. The runtime is reached through WebView2Loader.dll beside the program
// (webview2_loader.hpp); without a usable loader or runtime no window is returned.
//
// The page's calls arrive as web messages, are served one at a time on the window thread
// through the posted-task queue, and their settlements go back as scripts, queued behind the
// call that produced them.
//
// The bound functions install and start programs, so only the launcher's own document may have
// them: the view never navigates away from it (a link dropped on the window, a script setting
// location), frames never load anything, no other window opens, and messages from any other
// document are dropped (webview2_rules.hpp says how the document is recognised).
//
// A browser process that dies brings the page back once, in a new browser if need be; when that
// fails too, the loop ends with `browserLost`, and the shell tells the user as it does when the
// runtime is missing, rather than leave a blank window.

#include <WebView2.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "page/page_calls.hpp"
#include "page/web_view.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "platform/windows/webview2_rules.hpp"
#include "platform/windows/win32_window.hpp"
#include "platform/windows/winsys/utf16.hpp"

namespace lumivox {
namespace {

using webview2::CrashPolicy;
using webview2::FailedProcess;
using webview2::Recovery;

using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);

// A string WebView2 hands out, freed with CoTaskMemFree.
struct CoTaskString {
    LPWSTR chars = nullptr;
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { CoTaskMemFree(chars); }
};

// One COM reference, released once.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    ComRef(const ComRef& other) : pointer_(other.pointer_) {
        if (pointer_ != nullptr) {
            pointer_->AddRef();
        }
    }
    ComRef& operator=(ComRef other) {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComRef() { reset(); }

    // Takes over a reference the caller already holds.
    static ComRef adopt(T* pointer) {
        ComRef owned;
        owned.pointer_ = pointer;
        return owned;
    }
    // Adds a reference of its own to one the caller only borrows.
    static ComRef share(T* pointer) {
        if (pointer != nullptr) {
            pointer->AddRef();
        }
        return adopt(pointer);
    }

    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For calls that hand out a new reference through an out parameter.
    T** put() {
        reset();
        return &pointer_;
    }
    void reset() {
        if (pointer_ != nullptr) {
            std::exchange(pointer_, nullptr)->Release();
        }
    }

  private:
    T* pointer_ = nullptr;
};

// A WebView2 completion or event handler that calls a function. COM objects end themselves
// when the last reference goes, so the object is handed out with its first reference and owns
// itself from then on.
template <typename Interface, typename... Arguments>
class Handler final : public Interface {
  public:
    using Function = std::function<HRESULT(Arguments...)>;

    static ComRef<Interface> make(const IID& interfaceId, Function function) {
        auto handler = std::make_unique<Handler>(interfaceId, std::move(function));
        return ComRef<Interface>::adopt(handler.release());
    }

    Handler(const IID& interfaceId, Function function)
        : interfaceId_(interfaceId), function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(requested, IID_IUnknown) || IsEqualIID(requested, interfaceId_)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            std::unique_ptr<Handler> last(this);
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
        return function_ ? function_(arguments...) : S_OK;
    }

  private:
    IID interfaceId_;
    std::atomic<ULONG> references_{1};
    Function function_;
};

using EnvironmentCreated = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   HRESULT, ICoreWebView2Environment*>;
using ControllerCreated = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  HRESULT, ICoreWebView2Controller*>;
using MessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using ScriptAdded =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptExecuted = Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using NavigationCompleted = Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NavigationCompletedEventArgs*>;
using SourceChanged = Handler<ICoreWebView2SourceChangedEventHandler, ICoreWebView2*,
                              ICoreWebView2SourceChangedEventArgs*>;
using ContentLoading = Handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                               ICoreWebView2ContentLoadingEventArgs*>;
using DownloadStarting = Handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                                 ICoreWebView2DownloadStartingEventArgs*>;
using PermissionRequested = Handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2PermissionRequestedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                              ICoreWebView2ProcessFailedEventArgs*>;

// The rules read the runtime's process kinds by number.
static_assert(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED == 0);
static_assert(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED == 1);
static_assert(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE == 2);

// The window thread is a single-threaded COM apartment, as WebView2 requires.
class ComApartment {
  public:
    ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComApartment() {
        if (initialised_) {
            CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    bool initialised_;
};

// The browser in the window. Callbacks from WebView2 and posted tasks hold it weakly, so one
// that arrives after the window was destroyed finds nothing to do.
struct Browser : std::enable_shared_from_this<Browser> {
    webview2::Loader loader;
    std::unique_ptr<Win32Window> window;
    std::wstring dataFolder;
    ComRef<ICoreWebView2Controller> controller;
    ComRef<ICoreWebView2> view;
    EventRegistrationToken messages{};
    EventRegistrationToken navigations{};
    EventRegistrationToken completions{};
    EventRegistrationToken frameNavigations{};
    EventRegistrationToken newWindows{};
    EventRegistrationToken failures{};
    EventRegistrationToken sourceChanges{};
    EventRegistrationToken contentLoadings{};
    EventRegistrationToken downloads{};
    EventRegistrationToken permissions{};
    // The view's later interface, for the events only it has (downloads).
    ComRef<ICoreWebView2_4> view4;
    PageCallRouter router;
    bool callScriptAdded = false;
    webview2::OwnDocument document;
    // The page as last loaded, to bring it back after a browser process died.
    std::optional<std::wstring> page;
    CrashPolicy crashes;
    bool lost = false;

    explicit Browser(webview2::Loader loaded) : loader(std::move(loaded)) {}

    void fitToWindow(const RECT& client) {
        if (controller) {
            controller->put_Bounds(client);
        }
    }

    void focusPage() {
        if (controller) {
            controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
    }

    // Popups the browser draws (a select's list) are placed from the window's position.
    void windowMoved() {
        if (controller) {
            controller->NotifyParentWindowPositionChanged();
        }
    }

    // A message from the page: served behind the calls already waiting.
    void receive(ICoreWebView2WebMessageReceivedEventArgs* message) {
        CoTaskString source;
        if (FAILED(message->get_Source(&source.chars)) || source.chars == nullptr) {
            return;
        }
        CoTaskString text;
        std::optional<std::wstring> asString;
        if (SUCCEEDED(message->TryGetWebMessageAsString(&text.chars)) && text.chars != nullptr) {
            asString.emplace(text.chars);
        }
        std::optional<std::string> call = webview2::pageCall(document, source.chars, asString);
        if (!call) {
            return;
        }
        window->post([weak = weak_from_this(), call = std::move(*call)] {
            if (auto self = weak.lock()) {
                self->serve(call);
            }
        });
    }

    void serve(const std::string& call) {
        std::optional<std::string> settle = router.handle(call);
        if (!settle) {
            return;
        }
        // After the function returned, as a task of its own.
        window->post([weak = weak_from_this(), settle = std::move(*settle)] {
            if (auto self = weak.lock()) {
                self->execute(settle);
            }
        });
    }

    void execute(const std::string& script) {
        Result<std::wstring> wide = winsys::toUtf16(script);
        if (!view || !wide) {
            return;
        }
        view->ExecuteScript(
            wide->c_str(),
            ScriptExecuted::make(IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT,
                                                                                    LPCWSTR) {
                return S_OK;
            }).get());
    }

    void decideNavigation(ICoreWebView2NavigationStartingEventArgs* navigation) {
        CoTaskString uri;
        UINT64 id = 0;
        const bool named = SUCCEEDED(navigation->get_Uri(&uri.chars)) && uri.chars != nullptr &&
                           SUCCEEDED(navigation->get_NavigationId(&id));
        if (!named || !document.admitNavigation(uri.chars, id)) {
            navigation->put_Cancel(TRUE);
        }
    }

    // The view's address now, or empty.
    std::wstring source() const {
        CoTaskString current;
        if (view && SUCCEEDED(view->get_Source(&current.chars)) && current.chars != nullptr) {
            return current.chars;
        }
        return {};
    }

    // The runtime names the launcher's document while its load commits, before the page's
    // first script runs: its calls from the first line on are answered.
    void contentLoading(ICoreWebView2ContentLoadingEventArgs* loading) {
        UINT64 id = 0;
        if (SUCCEEDED(loading->get_NavigationId(&id))) {
            document.contentLoading(id, source());
        }
    }

    void navigationCompleted(ICoreWebView2NavigationCompletedEventArgs* completed) {
        UINT64 id = 0;
        BOOL succeeded = FALSE;
        if (FAILED(completed->get_NavigationId(&id)) ||
            FAILED(completed->get_IsSuccess(&succeeded))) {
            return;
        }
        switch (document.navigationCompleted(id, succeeded != FALSE, source())) {
            case webview2::OwnDocument::Load::other:
                return;
            case webview2::OwnDocument::Load::shown:
                crashes.pageShown();
                return;
            case webview2::OwnDocument::Load::failed:
                // The runtime's error page in place of the launcher's, for good otherwise.
                crashes.recoveryFailed();
                giveUp();
                return;
        }
    }

    bool show(const std::wstring& html) {
        document.expectLoad();
        if (FAILED(view->NavigateToString(html.c_str()))) {
            document.loadNotStarted();
            return false;
        }
        return true;
    }

    // The page's functions are defined by one script, added before the first document and
    // applying to every later one.
    void load(std::wstring html) {
        page = html;
        if (!view) {
            return;
        }
        if (callScriptAdded) {
            show(html);
            return;
        }
        Result<std::wstring> script = winsys::toUtf16(webview2::callScript(router.names()));
        if (!script) {
            return;
        }
        callScriptAdded = true;
        // Navigating only once the script is in place: the page's own script needs the
        // functions from its first line on. A script the runtime would not take leaves no page
        // to show: the launcher gives up rather than leave the window blank.
        const HRESULT asked = view->AddScriptToExecuteOnDocumentCreated(
            script->c_str(),
            ScriptAdded::make(
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                [weak = weak_from_this(), html = std::move(html)](HRESULT added, LPCWSTR) {
                    auto self = weak.lock();
                    if (!self || !self->view) {
                        return S_OK;
                    }
                    if (FAILED(added) || !self->show(html)) {
                        self->giveUp();
                    }
                    return S_OK;
                })
                .get());
        if (FAILED(asked)) {
            giveUp();
        }
    }

    // The page's browser process died: the page comes back once (webview2_rules.hpp).
    void processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        switch (crashes.onFailure(webview2::failedProcess(static_cast<int>(kind)))) {
            case Recovery::none:
                return;
            case Recovery::reloadPage:
                if (!view || !page || !show(*page)) {
                    giveUp();
                }
                return;
            case Recovery::restartBrowser:
                restart();
                return;
            case Recovery::giveUp:
                giveUp();
                return;
        }
    }

    // A new browser in the same window, with the page loaded again.
    void restart() {
        detachBrowser();
        begin([weak = weak_from_this()](bool started) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (!started || !self->page) {
                self->crashes.recoveryFailed();
                self->giveUp();
                return;
            }
            self->load(*self->page);
        });
    }

    // The window stays as it is, empty, for the shell's message; the loop ends.
    void giveUp() {
        if (lost) {
            return;
        }
        lost = true;
        window->endLoop();
    }

    // Starts a new environment and controller in the window; `done` is told on the window thread
    // whether the browser came up (both report back through the message loop).
    void begin(std::function<void(bool started)> done) {
        auto finished = std::make_shared<bool>(false);
        auto report = [finished, done](bool started) {
            if (!*finished) {
                *finished = true;
                done(started);
            }
        };
        auto controllerCreated = ControllerCreated::make(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [report, weak = weak_from_this()](HRESULT result, ICoreWebView2Controller* created) {
                auto self = weak.lock();
                if (!self) {
                    report(false);
                    return S_OK;
                }
                if (SUCCEEDED(result) && created != nullptr) {
                    self->attach(created);
                }
                report(static_cast<bool>(self->view));
                return S_OK;
            });
        HWND parent = window->handle();
        auto environmentCreated = EnvironmentCreated::make(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [report, parent, controllerCreated](HRESULT result,
                                                ICoreWebView2Environment* environment) {
                if (FAILED(result) || environment == nullptr || parent == nullptr ||
                    FAILED(environment->CreateCoreWebView2Controller(parent,
                                                                     controllerCreated.get()))) {
                    report(false);
                }
                return S_OK;
            });
        // Through void(*)(), the one function type a cast may pass without a warning.
        auto create = reinterpret_cast<CreateEnvironment>(
            reinterpret_cast<void (*)()>(loader.createEnvironment()));
        if (FAILED(create(nullptr, dataFolder.empty() ? nullptr : dataFolder.c_str(), nullptr,
                          environmentCreated.get()))) {
            report(false);
        }
    }

    // What the browser may do beyond showing the page (webview2_rules.hpp): as little as the
    // runtime lets the launcher switch off. What an older runtime does not offer it cannot do
    // either, except downloads and external drops, which the navigation guard refuses.
    bool applySettings() {
        const webview2::BrowserSettings wanted = webview2::browserSettings();
        ComRef<ICoreWebView2Settings> settings;
        if (FAILED(view->get_Settings(settings.put())) || !settings ||
            FAILED(settings->put_AreDefaultContextMenusEnabled(wanted.defaultContextMenus)) ||
            FAILED(settings->put_AreDevToolsEnabled(wanted.devTools)) ||
            FAILED(settings->put_AreHostObjectsAllowed(wanted.hostObjects)) ||
            FAILED(settings->put_IsStatusBarEnabled(wanted.statusBar))) {
            return false;
        }
        ComRef<ICoreWebView2Settings3> keys;
        if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                               reinterpret_cast<void**>(keys.put()))) &&
            keys &&
            FAILED(keys->put_AreBrowserAcceleratorKeysEnabled(wanted.browserAcceleratorKeys))) {
            return false;
        }
        // A dropped link or file would be a navigation; refused here already when the runtime
        // knows how, and by decideNavigation otherwise.
        ComRef<ICoreWebView2Controller4> dropTarget;
        if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller4,
                                                 reinterpret_cast<void**>(dropTarget.put()))) &&
            dropTarget && FAILED(dropTarget->put_AllowExternalDrop(wanted.externalDrop))) {
            return false;
        }
        return true;
    }

    // The events the page's guards and the launcher's recovery hang on; every one must be in
    // place.
    bool addEvents() {
        bool ok = true;
        ok = ok &&
             SUCCEEDED(view->add_NavigationStarting(
                 NavigationStarting::make(
                     IID_ICoreWebView2NavigationStartingEventHandler,
                     [weak = weak_from_this()](
                         ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* navigation) {
                         if (navigation == nullptr) {
                             return S_OK;
                         }
                         if (auto self = weak.lock()) {
                             self->decideNavigation(navigation);
                         } else {
                             navigation->put_Cancel(TRUE);
                         }
                         return S_OK;
                     })
                     .get(),
                 &navigations));
        ok = ok &&
             SUCCEEDED(view->add_NavigationCompleted(
                 NavigationCompleted::make(
                     IID_ICoreWebView2NavigationCompletedEventHandler,
                     [weak = weak_from_this()](
                         ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* completed) {
                         if (auto self = weak.lock(); self && completed != nullptr) {
                             self->navigationCompleted(completed);
                         }
                         return S_OK;
                     })
                     .get(),
                 &completions));
        // The page has no frames, so nothing a frame would load is the launcher's.
        ok =
            ok && SUCCEEDED(view->add_FrameNavigationStarting(
                      NavigationStarting::make(
                          IID_ICoreWebView2NavigationStartingEventHandler,
                          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* navigation) {
                              if (navigation != nullptr) {
                                  navigation->put_Cancel(TRUE);
                              }
                              return S_OK;
                          })
                          .get(),
                      &frameNavigations));
        // Handled without a new window: window.open() gets null and a link's target is ignored.
        ok = ok && SUCCEEDED(view->add_NewWindowRequested(
                       NewWindowRequested::make(
                           IID_ICoreWebView2NewWindowRequestedEventHandler,
                           [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* request) {
                               if (request != nullptr) {
                                   request->put_Handled(TRUE);
                               }
                               return S_OK;
                           })
                           .get(),
                       &newWindows));
        ok = ok && SUCCEEDED(view->add_WebMessageReceived(
                       MessageReceived::make(
                           IID_ICoreWebView2WebMessageReceivedEventHandler,
                           [weak = weak_from_this()](
                               ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* message) {
                               if (auto self = weak.lock(); self && message != nullptr) {
                                   self->receive(message);
                               }
                               return S_OK;
                           })
                           .get(),
                       &messages));
        ok = ok && SUCCEEDED(view->add_ProcessFailed(
                       ProcessFailed::make(
                           IID_ICoreWebView2ProcessFailedEventHandler,
                           [weak = weak_from_this()](ICoreWebView2*,
                                                     ICoreWebView2ProcessFailedEventArgs* failure) {
                               COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                               auto self = weak.lock();
                               if (self && failure != nullptr &&
                                   SUCCEEDED(failure->get_ProcessFailedKind(&kind))) {
                                   // Not from inside the runtime's own callback: a restart
                                   // closes the controller that is calling.
                                   self->window->post([weak, kind] {
                                       if (auto current = weak.lock()) {
                                           current->processFailed(kind);
                                       }
                                   });
                               }
                               return S_OK;
                           })
                           .get(),
                       &failures));
        ok = ok &&
             SUCCEEDED(view->add_SourceChanged(
                 SourceChanged::make(IID_ICoreWebView2SourceChangedEventHandler,
                                     [weak = weak_from_this()](
                                         ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*) {
                                         if (auto self = weak.lock()) {
                                             self->document.sourceChanged(self->source());
                                         }
                                         return S_OK;
                                     })
                     .get(),
                 &sourceChanges));
        ok = ok && SUCCEEDED(view->add_ContentLoading(
                       ContentLoading::make(
                           IID_ICoreWebView2ContentLoadingEventHandler,
                           [weak = weak_from_this()](
                               ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* loading) {
                               if (auto self = weak.lock(); self && loading != nullptr) {
                                   self->contentLoading(loading);
                               }
                               return S_OK;
                           })
                           .get(),
                       &contentLoadings));
        // Nothing the page does asks for the camera, the location or the like.
        ok = ok && SUCCEEDED(view->add_PermissionRequested(
                       PermissionRequested::make(
                           IID_ICoreWebView2PermissionRequestedEventHandler,
                           [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* request) {
                               if (request != nullptr) {
                                   request->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                               }
                               return S_OK;
                           })
                           .get(),
                       &permissions));
        // Installers come through the launcher's own checked downloads, never the browser's.
        if (SUCCEEDED(
                view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.put()))) &&
            view4) {
            ok =
                ok && SUCCEEDED(view4->add_DownloadStarting(
                          DownloadStarting::make(
                              IID_ICoreWebView2DownloadStartingEventHandler,
                              [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* download) {
                                  if (download != nullptr) {
                                      download->put_Cancel(TRUE);
                                      download->put_Handled(TRUE);
                                  }
                                  return S_OK;
                              })
                              .get(),
                          &downloads));
        }
        return ok;
    }

    // Settings and events of a browser that has just come up.
    void attach(ICoreWebView2Controller* created) {
        controller = ComRef<ICoreWebView2Controller>::share(created);
        if (FAILED(controller->get_CoreWebView2(view.put())) || !view) {
            controller.reset();
            return;
        }
        // A browser whose guards could not all be set is no browser for the page: the window
        // never shows an unguarded page, and the start (or the recovery) fails.
        if (!applySettings() || !addEvents()) {
            detachBrowser();
            return;
        }
        window->onResized([weak = weak_from_this()](const RECT& client) {
            if (auto self = weak.lock()) {
                self->fitToWindow(client);
            }
        });
        window->onMoved([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->windowMoved();
            }
        });
        window->onActivated([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->focusPage();
            }
        });
        RECT client{};
        GetClientRect(window->handle(), &client);
        fitToWindow(client);
        controller->put_IsVisible(TRUE);
        focusPage();
    }

    // Lets go of the browser, keeping the window.
    void detachBrowser() {
        if (view) {
            view->remove_WebMessageReceived(messages);
            view->remove_NavigationStarting(navigations);
            view->remove_NavigationCompleted(completions);
            view->remove_FrameNavigationStarting(frameNavigations);
            view->remove_NewWindowRequested(newWindows);
            view->remove_ProcessFailed(failures);
            view->remove_SourceChanged(sourceChanges);
            view->remove_ContentLoading(contentLoadings);
            view->remove_PermissionRequested(permissions);
        }
        if (view4) {
            view4->remove_DownloadStarting(downloads);
        }
        view4.reset();
        view.reset();
        if (controller) {
            controller->Close();
        }
        controller.reset();
        callScriptAdded = false;
        // The new browser's first document is not the launcher's until the launcher loads it.
        document.forget();
    }

    void close() {
        detachBrowser();
        window->destroy();
    }
};

class WebView2Window final : public WebViewWindow {
  public:
    WebView2Window(std::unique_ptr<ComApartment> apartment, std::shared_ptr<Browser> browser)
        : apartment_(std::move(apartment)), browser_(std::move(browser)) {}
    ~WebView2Window() override { destroy(); }

    void setMinimumSize(int width, int height) override {
        browser_->window->setMinimumSize(width, height);
    }
    Status bind(const std::string& name,
                std::function<Settlement(const json::Value& arguments)> call) override {
        return browser_->router.bind(name, std::move(call));
    }
    void loadHtml(const std::string& html) override {
        if (Result<std::wstring> wide = winsys::toUtf16(html)) {
            browser_->load(std::move(*wide));
        }
    }
    void run() override { browser_->window->run(); }
    void post(std::function<void()> task) override { browser_->window->post(std::move(task)); }
    void endLoop() override { browser_->window->endLoop(); }
    void* nativeHandle() override { return browser_->window->handle(); }
    bool browserLost() const override { return browser_->lost; }
    void destroy() override { browser_->close(); }

  private:
    std::unique_ptr<ComApartment> apartment_;  // outlives the browser
    std::shared_ptr<Browser> browser_;
};

enum class StartState { waiting, ready, failed, windowClosed };

// Starts the browser and waits for it, serving the window's messages meanwhile.
StartState startBrowser(Browser& browser) {
    auto state = std::make_shared<StartState>(StartState::waiting);
    browser.begin([state](bool started) {
        if (*state == StartState::waiting) {
            *state = started ? StartState::ready : StartState::failed;
        }
    });
    MSG message;
    while (*state == StartState::waiting) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            // The window was closed while the browser started: the launcher's loop must see the
            // quit message too.
            PostQuitMessage(got == 0 ? static_cast<int>(message.wParam) : 0);
            *state = StartState::windowClosed;
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return *state;
}

}  // namespace

std::unique_ptr<WebViewWindow> createWebViewWindow(const WindowOptions& options) {
    auto apartment = std::make_unique<ComApartment>();
    Result<std::unique_ptr<Win32Window>> window = Win32Window::create(options);
    if (!window) {
        return nullptr;
    }
    // A missing, unreadable or foreign loader is a missing runtime, as is a path that cannot
    // cross to Windows.
    Result<webview2::Loader> loader = webview2::Loader::fromProgramFolder();
    Result<std::wstring> dataFolder = winsys::toUtf16(options.userDataFolder);
    if (!loader || !dataFolder) {
        // The empty window stays on screen while the start-up reports the missing runtime.
        (*window)->leaveOnScreen();
        return nullptr;
    }
    auto browser = std::make_shared<Browser>(std::move(*loader));
    browser->window = std::move(*window);
    browser->dataFolder = std::move(*dataFolder);
    if (startBrowser(*browser) == StartState::failed) {
        browser->detachBrowser();
        browser->window->leaveOnScreen();
        return nullptr;
    }
    // Ready, or closed by the user while starting: then the loop ends at once.
    return std::make_unique<WebView2Window>(std::move(apartment), std::move(browser));
}

}  // namespace lumivox
