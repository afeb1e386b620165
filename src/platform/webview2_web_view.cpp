// The launcher's window with Microsoft Edge WebView2 over its whole client area. Compiled only
// when the build is given the WebView2 SDK (LUMIVOX_WEBVIEW2_SDK); webview2_unavailable.cpp
// stands in without it.
//
// The page's calls arrive as web messages, are served one at a time on the window thread
// through the posted-task queue, and their settlements go back as scripts, queued behind the
// call that produced them.
//
// The bound functions install and start programs, so only the launcher's own document may have
// them: the view never navigates away from it (a link dropped on the window, a script setting
// location), frames never load anything, no other window opens, and messages from any other
// document are dropped.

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

#include "platform/web_view.hpp"
#include "platform/win32_window.hpp"
#include "shell/page_calls.hpp"
#include "winsys/utf16.hpp"

namespace lumivox {
namespace {

// How the page hands a call's message to the launcher.
constexpr std::string_view kSendExpression = "(text) => window.chrome.webview.postMessage(text)";
// NavigateToString gives the document no address of its own, so it is this one.
constexpr std::wstring_view kDocumentUri = L"about:blank";

// The launcher's document, also after an in-page link added a fragment.
bool isLauncherDocument(std::wstring_view uri) {
    return uri.starts_with(kDocumentUri) &&
           (uri.size() == kDocumentUri.size() || uri[kDocumentUri.size()] == L'#');
}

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
    std::unique_ptr<Win32Window> window;
    ComRef<ICoreWebView2Controller> controller;
    ComRef<ICoreWebView2> view;
    EventRegistrationToken messages{};
    EventRegistrationToken navigations{};
    EventRegistrationToken frameNavigations{};
    EventRegistrationToken newWindows{};
    PageCallRouter router;
    bool callScriptAdded = false;
    // Loads of the launcher's document that were started and have not reached
    // NavigationStarting yet. That event is the only one let through: its address is not one the
    // API promises, so the load is recognised by having been started here.
    int ownLoadsPending = 0;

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

    // A message from the page: served behind the calls already waiting.
    void receive(ICoreWebView2WebMessageReceivedEventArgs* message) {
        CoTaskString source;
        if (FAILED(message->get_Source(&source.chars)) || source.chars == nullptr ||
            !isLauncherDocument(source.chars)) {
            return;
        }
        CoTaskString text;
        // Anything but a string is not a call of ours.
        if (FAILED(message->TryGetWebMessageAsString(&text.chars)) || text.chars == nullptr) {
            return;
        }
        std::string call = winsys::toUtf8(text.chars);
        window->post([weak = weak_from_this(), call = std::move(call)] {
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

    // The top-level document only ever becomes the launcher's own. Moving to a fragment of it
    // needs no new document, so such an address is let through should it come here at all.
    void decideNavigation(ICoreWebView2NavigationStartingEventArgs* navigation) {
        if (ownLoadsPending > 0) {
            --ownLoadsPending;
            return;
        }
        CoTaskString uri;
        if (SUCCEEDED(navigation->get_Uri(&uri.chars)) && uri.chars != nullptr) {
            const std::wstring_view target(uri.chars);
            if (target != kDocumentUri && isLauncherDocument(target)) {
                return;
            }
        }
        navigation->put_Cancel(TRUE);
    }

    void show(const std::wstring& html) {
        ++ownLoadsPending;
        if (FAILED(view->NavigateToString(html.c_str()))) {
            --ownLoadsPending;
        }
    }

    // The page's functions are defined by one script, added before the first document and
    // applying to every later one.
    void load(std::wstring html) {
        if (!view) {
            return;
        }
        if (callScriptAdded) {
            show(html);
            return;
        }
        Result<std::wstring> script =
            winsys::toUtf16(pageCallScript(router.names(), kSendExpression));
        if (!script) {
            return;
        }
        callScriptAdded = true;
        // Navigating only once the script is in place: the page's own script needs the
        // functions from its first line on.
        view->AddScriptToExecuteOnDocumentCreated(
            script->c_str(),
            ScriptAdded::make(IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                              [weak = weak_from_this(), html = std::move(html)](HRESULT, LPCWSTR) {
                                  if (auto self = weak.lock(); self && self->view) {
                                      self->show(html);
                                  }
                                  return S_OK;
                              })
                .get());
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
        window->onResized([weak = weak_from_this()](const RECT& client) {
            if (auto self = weak.lock()) {
                self->fitToWindow(client);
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

    void close() {
        if (view) {
            view->remove_WebMessageReceived(messages);
            view->remove_NavigationStarting(navigations);
            view->remove_FrameNavigationStarting(frameNavigations);
            view->remove_NewWindowRequested(newWindows);
        }
        view.reset();
        if (controller) {
            controller->Close();
        }
        controller.reset();
        window->destroy();
    }
};

enum class StartState { waiting, ready, failed, windowClosed };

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
    void destroy() override { browser_->close(); }

  private:
    std::unique_ptr<ComApartment> apartment_;  // outlives the browser
    std::shared_ptr<Browser> browser_;
};

// Starts the environment and the controller and waits for them, serving the window's messages
// meanwhile (both report back through the message loop).
StartState startBrowser(const std::shared_ptr<Browser>& browser, const std::wstring& dataFolder) {
    auto state = std::make_shared<StartState>(StartState::waiting);
    HWND parent = browser->window->handle();
    auto controllerCreated =
        ControllerCreated::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                [state, weak = std::weak_ptr<Browser>(browser)](
                                    HRESULT result, ICoreWebView2Controller* controller) {
                                    auto self = weak.lock();
                                    if (*state != StartState::waiting || !self) {
                                        return S_OK;
                                    }
                                    if (FAILED(result) || controller == nullptr) {
                                        *state = StartState::failed;
                                        return S_OK;
                                    }
                                    self->attach(controller);
                                    *state = self->view ? StartState::ready : StartState::failed;
                                    return S_OK;
                                });
    auto environmentCreated = EnvironmentCreated::make(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [state, parent, controllerCreated](HRESULT result, ICoreWebView2Environment* environment) {
            if (*state != StartState::waiting) {
                return S_OK;
            }
            if (FAILED(result) || environment == nullptr ||
                FAILED(
                    environment->CreateCoreWebView2Controller(parent, controllerCreated.get()))) {
                *state = StartState::failed;
            }
            return S_OK;
        });
    if (FAILED(CreateCoreWebView2EnvironmentWithOptions(
            nullptr, dataFolder.empty() ? nullptr : dataFolder.c_str(), nullptr,
            environmentCreated.get()))) {
        return StartState::failed;
    }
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
    Result<std::wstring> dataFolder = winsys::toUtf16(options.userDataFolder);
    auto browser = std::make_shared<Browser>();
    browser->window = std::move(*window);
    StartState started = dataFolder ? startBrowser(browser, *dataFolder) : StartState::failed;
    if (started == StartState::failed) {
        // The empty window stays on screen while the start-up reports the missing runtime.
        browser->window->leaveOnScreen();
        return nullptr;
    }
    // Ready, or closed by the user while starting: then the loop ends at once.
    return std::make_unique<WebView2Window>(std::move(apartment), std::move(browser));
}

}  // namespace lumivox
