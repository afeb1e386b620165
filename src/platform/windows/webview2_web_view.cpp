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
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                              ICoreWebView2ProcessFailedEventArgs*>;

FailedProcess failedProcess(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            return FailedProcess::browser;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            return FailedProcess::renderer;
        default:
            return FailedProcess::other;
    }
}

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
        const bool named = SUCCEEDED(navigation->get_Uri(&uri.chars)) && uri.chars != nullptr;
        if (!document.admitNavigation(named ? std::wstring_view(uri.chars) : std::wstring_view())) {
            navigation->put_Cancel(TRUE);
        }
    }

    // The runtime's own name of the document, once the launcher's load has been committed.
    void navigationCompleted() {
        CoTaskString source;
        if (view && SUCCEEDED(view->get_Source(&source.chars)) && source.chars != nullptr) {
            document.committed(source.chars);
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
        // functions from its first line on.
        view->AddScriptToExecuteOnDocumentCreated(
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
    }

    // The page's browser process died: the page comes back once (webview2_rules.hpp).
    void processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        switch (crashes.onFailure(failedProcess(kind))) {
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

    // Settings and events of a browser that has just come up.
    void attach(ICoreWebView2Controller* created) {
        controller = ComRef<ICoreWebView2Controller>::share(created);
        if (FAILED(controller->get_CoreWebView2(view.put())) || !view) {
            controller.reset();
            return;
        }
        ComRef<ICoreWebView2Settings> settings;
        if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
            settings->put_AreDefaultContextMenusEnabled(FALSE);
            settings->put_AreDevToolsEnabled(FALSE);
        }
        // A dropped link or file would be a navigation; refused here already when the runtime
        // knows how, and by decideNavigation otherwise.
        ComRef<ICoreWebView2Controller4> dropTarget;
        if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller4,
                                                 reinterpret_cast<void**>(dropTarget.put()))) &&
            dropTarget) {
            dropTarget->put_AllowExternalDrop(FALSE);
        }
        view->add_NavigationStarting(
            NavigationStarting::make(
                IID_ICoreWebView2NavigationStartingEventHandler,
                [weak = weak_from_this()](ICoreWebView2*,
                                          ICoreWebView2NavigationStartingEventArgs* navigation) {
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
            &navigations);
        view->add_NavigationCompleted(
            NavigationCompleted::make(
                IID_ICoreWebView2NavigationCompletedEventHandler,
                [weak = weak_from_this()](ICoreWebView2*,
                                          ICoreWebView2NavigationCompletedEventArgs* completed) {
                    BOOL succeeded = FALSE;
                    auto self = weak.lock();
                    if (self && completed != nullptr &&
                        SUCCEEDED(completed->get_IsSuccess(&succeeded)) && succeeded) {
                        self->navigationCompleted();
                    }
                    return S_OK;
                })
                .get(),
            &completions);
        // The page has no frames, so nothing a frame would load is the launcher's.
        view->add_FrameNavigationStarting(
            NavigationStarting::make(
                IID_ICoreWebView2NavigationStartingEventHandler,
                [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* navigation) {
                    if (navigation != nullptr) {
                        navigation->put_Cancel(TRUE);
                    }
                    return S_OK;
                })
                .get(),
            &frameNavigations);
        // Handled without a new window: window.open() gets null and a link's target is ignored.
        view->add_NewWindowRequested(
            NewWindowRequested::make(
                IID_ICoreWebView2NewWindowRequestedEventHandler,
                [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* request) {
                    if (request != nullptr) {
                        request->put_Handled(TRUE);
                    }
                    return S_OK;
                })
                .get(),
            &newWindows);
        view->add_WebMessageReceived(
            MessageReceived::make(
                IID_ICoreWebView2WebMessageReceivedEventHandler,
                [weak = weak_from_this()](ICoreWebView2*,
                                          ICoreWebView2WebMessageReceivedEventArgs* message) {
                    if (auto self = weak.lock(); self && message != nullptr) {
                        self->receive(message);
                    }
                    return S_OK;
                })
                .get(),
            &messages);
        view->add_ProcessFailed(
            ProcessFailed::make(IID_ICoreWebView2ProcessFailedEventHandler,
                                [weak = weak_from_this()](
                                    ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* failure) {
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
            &failures);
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
        }
        view.reset();
        if (controller) {
            controller->Close();
        }
        controller.reset();
        callScriptAdded = false;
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
