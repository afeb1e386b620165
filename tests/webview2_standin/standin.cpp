// A stand-in WebView2 runtime, for tests only: a WebView2Loader.dll whose
// CreateCoreWebView2EnvironmentWithOptions hands out an environment, controller, web view and
// settings that behave as the SDK documents them, without any browser. Completion handlers and
// events arrive later, on the thread that created the environment (the window thread), through
// its message queue; event tokens add and remove; NavigateToString raises NavigationStarting
// (with a data: address), SourceChanged (the document then named "about:blank"), ContentLoading
// and NavigationCompleted in that order; ExecuteScript completes; Close ends the browser. What
// the launcher does not need answers E_NOTIMPL (stubs.hpp, generated from the SDK's header).
//
// With LUMIVOX_WEBVIEW2_STANDIN_BROWSER set, each web view shows its document in the real browser
// on the Linux side (browser_link.hpp): the document and the scripts added before it, scripts to
// execute and the bounds go there; what the page posts, the navigations and windows it starts
// and its load come back as the events the engine expects.
//
// Every call is written, one line each, to the file LUMIVOX_WEBVIEW2_STANDIN_LOG names, for the
// tests to check. LUMIVOX_WEBVIEW2_STANDIN_SCENARIO (words separated by commas) makes the page
// and the runtime do what a test needs: see `Scenario`.

// First: Winsock must come before windows.h.
#include "browser_link.hpp"
#include "platform/windows/winsys/utf16.hpp"
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stubs.hpp"

namespace lumivox::webview2_standin {
namespace {

// Returns an empty string for a variable that is not set: the call then gives 0, and the resize
// cuts the buffer to nothing. Otherwise the call gives the length without the closing null, so the
// string ends exactly where the value does.
std::wstring environment(const wchar_t* name) {
    std::wstring value(32767, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

std::string utf8(std::wstring_view text) {
    return lumivox::winsys::toUtf8(text);
}

// One line of the record, written at once: the test reads it while the launcher runs.
void record(const std::string& line) {
    const std::wstring path = environment(L"LUMIVOX_WEBVIEW2_STANDIN_LOG");
    if (path.empty()) {
        return;
    }
    // Opened anew for each line and shared for reading and writing, so that the test can read
    // meanwhile. With append access alone, the write lands at the file's end, wherever that is by
    // then. OPEN_ALWAYS creates the file at the first line.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A record that cannot be opened loses the line and nothing else: the caller is not told.
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    // One call, one line: line breaks in scripts are written as \n.
    std::string text;
    for (char c : line) {
        text += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    }
    text += "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// What the test asks of the page and the runtime, e.g. "early-call,crash-browser:2":
//   foreign-call      the page's document posts a call claiming another document as its source
//   early-call        the page calls launcherState while it loads, before NavigationCompleted
//   navigate-away     once shown, the page sets location, opens a window and loads a frame
//   crash-browser:N   the browser process dies after each of the first N loads
//   crash-renderer:N  the renderer dies after each of the first N loads
//   fail-load:N       the N-th load completes with IsSuccess false
//   refuse-script     AddScriptToExecuteOnDocumentCreated fails
//   refuse-EVENT      add_EVENT fails (new-window, frame-navigation, ...)
class Scenario {
  public:
    // Splits the words at commas into counts_. In "early-call,crash-browser:2" (26 characters) the
    // first comma is at 10, and "early-call" has no colon, so it counts 1. From 11 on no comma is
    // left, so the end is 26 and "crash-browser" gets 2. start then becomes 27 and the loop stops.
    Scenario() {
        const std::string words = utf8(environment(L"LUMIVOX_WEBVIEW2_STANDIN_SCENARIO"));
        std::size_t start = 0;
        while (start <= words.size()) {
            const std::size_t end = std::min(words.find(',', start), words.size());
            const std::string word = words.substr(start, end - start);
            const std::size_t colon = word.find(':');
            // Skips the empty words that an unset variable, a doubled comma or a comma at the end
            // gives.
            if (!word.empty()) {
                // A word given twice keeps its last count.
                counts_[word.substr(0, colon)] =
                    colon == std::string::npos ? 1 : std::stoi(word.substr(colon + 1));
            }
            start = end + 1;
        }
    }
    // A word not asked for counts 0, so has is false for it and a test such as crashes < count
    // fails at once.
    int count(const std::string& word) const {
        auto found = counts_.find(word);
        return found == counts_.end() ? 0 : found->second;
    }
    bool has(const std::string& word) const { return count(word) > 0; }

  private:
    std::map<std::string, int> counts_;
};

// Read from the environment at the first question and kept for the life of the process: changing
// the variable later has no effect.
const Scenario& scenario() {
    static const Scenario once;
    return once;
}

// Tasks run later on the thread that made the environment, one per posted message.
class Later {
  public:
    // The first call makes the queue window, and a window's messages go to the thread that made
    // it; that thread must run a message loop, or no task runs. Later calls may come from other
    // threads, as those of a link's reader do.
    static void post(std::function<void()> task) {
        static HWND queue = makeQueue();
        auto owned = std::make_unique<std::function<void()>>(std::move(task));
        // The message carries a bare pointer. Ownership passes to the queue only once the message
        // is accepted; if posting fails, owned deletes the task and it does not run.
        if (PostMessageW(queue, kRun, 0, reinterpret_cast<LPARAM>(owned.get()))) {
            owned.release();
        }
    }

  private:
    static constexpr UINT kRun = WM_APP + 1;
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == kRun) {
            // Takes back the pointer that post gave away, so the task and the references it
            // captured are freed once it has run.
            std::unique_ptr<std::function<void()>> task(
                reinterpret_cast<std::function<void()>*>(l));
            (*task)();
            return 0;
        }
        return DefWindowProcW(window, message, w, l);
    }
    static HWND makeQueue() {
        WNDCLASSW type{};
        type.lpfnWndProc = procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"LumivoxWebView2StandIn";
        RegisterClassW(&type);
        // A message-only window: it is not shown and serves just as the address for posted
        // messages.
        return CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               type.hInstance, nullptr);
    }
};

// Copies text into memory that the caller owns and frees with CoTaskMemFree, as COM expects of
// strings handed out. Room for the closing null is added: "ab" takes 3 characters, 6 bytes.
// Returns null if the allocation fails.
LPWSTR taskString(std::wstring_view text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) {
        text.copy(copy, text.size());
        copy[text.size()] = L'\0';
    }
    return copy;
}

// A COM object of one interface (and those it derives from, by their ids), with its count of
// references.
template <typename Stub>
class Object : public Stub {
  public:
    // The ids must name interfaces that Stub is or derives from, since QueryInterface answers with
    // the same Stub pointer for each of them.
    explicit Object(std::vector<IID> ids) : ids_(std::move(ids)) {}
    // Release deletes through this class, so the destructor must be virtual for the members of the
    // derived classes to be freed.
    virtual ~Object() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        // IUnknown is answered without being listed, so ids_ need not name it.
        bool known = IsEqualIID(requested, IID_IUnknown);
        for (const IID& id : ids_) {
            known = known || IsEqualIID(requested, id);
        }
        if (!known) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Stub*>(this);
        // The pointer handed out is a reference of its own, which the caller must release.
        AddRef();
        return S_OK;
    }
    // A plain count without locking: references must be taken and dropped on one thread, the
    // window thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  private:
    std::vector<IID> ids_;
    // Starts at 1 for whoever created the object; make passes that reference to a Ref through
    // adopt.
    ULONG references_ = 1;
};

// A reference held, released once.
template <typename T>
class Ref {
  public:
    Ref() = default;
    // For a pointer someone else owns, such as a handler passed in: takes a further reference, so
    // that the object outlives the call. Null is allowed and gives an empty Ref.
    static Ref share(T* pointer) {
        Ref ref;
        ref.pointer_ = pointer;
        if (pointer != nullptr) {
            pointer->AddRef();
        }
        return ref;
    }
    // Takes over a reference that already exists, without counting it again. Used on a borrowed
    // pointer, it would end by releasing the owner's reference.
    static Ref adopt(T* pointer) {
        Ref ref;
        ref.pointer_ = pointer;
        return ref;
    }
    // Serves for moves as well, as no move constructor is declared: the count then rises and falls
    // again.
    Ref(const Ref& other) : pointer_(other.pointer_) {
        if (pointer_ != nullptr) {
            pointer_->AddRef();
        }
    }
    // The parameter is already a counted copy. After the swap it holds the former pointer and
    // releases it on return, which also works when a Ref is assigned to itself.
    Ref& operator=(Ref other) {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~Ref() {
        if (pointer_ != nullptr) {
            pointer_->Release();
        }
    }
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

  private:
    T* pointer_ = nullptr;
};

template <typename T, typename... Arguments>
Ref<T> make(Arguments&&... arguments) {
    return Ref<T>::adopt(new T(std::forward<Arguments>(arguments)...));
}

// One sequence serves both event tokens and the ids of scripts sent to the browser. It starts at
// 1, which leaves 0 to stand for no id.
std::int64_t nextToken() {
    static std::int64_t next = 1;
    return next++;
}

// The handlers of one event, by token.
template <typename Handler>
class Event {
  public:
    // The call is recorded first, so that refused ones show up too. name is also the scenario's
    // word for the event: with "refuse-new-window" set, add for "new-window" returns E_FAIL and
    // stores nothing.
    HRESULT add(const char* name, Handler* handler, EventRegistrationToken* token) {
        record(std::string("add_") + name);
        if (scenario().has(std::string("refuse-") + name)) {
            return E_FAIL;
        }
        if (handler == nullptr || token == nullptr) {
            return E_POINTER;
        }
        token->value = nextToken();
        handlers_[token->value] = Ref<Handler>::share(handler);
        return S_OK;
    }
    // E_INVALIDARG tells of a token this event does not hold, such as one removed before.
    HRESULT remove(const char* name, EventRegistrationToken token) {
        record(std::string("remove_") + name);
        return handlers_.erase(token.value) == 1 ? S_OK : E_INVALIDARG;
    }
    template <typename... Arguments>
    void raise(Arguments... arguments) {
        // The copy also holds a reference to each handler, so one removed halfway stays alive and
        // is still called in this round. Tokens rise, so handlers run in the order they were
        // added.
        auto current = handlers_;  // a handler may remove itself
        for (auto& [token, handler] : current) {
            handler->Invoke(arguments...);
        }
    }
    void clear() { handlers_.clear(); }

  private:
    std::map<std::int64_t, Ref<Handler>> handlers_;
};

// Event arguments.

class NavigationStartingArgs final : public Object<StubICoreWebView2NavigationStartingEventArgs> {
  public:
    NavigationStartingArgs(std::wstring uri, UINT64 id)
        : Object({IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)), id_(id) {}
    // Gives a fresh copy at each call, which the caller must free.
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = taskString(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
        *value = cancel_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = id_;
        return S_OK;
    }
    // Asked after raise returns: the handlers run inside raise, so a put_Cancel they make there
    // has been made by then.
    bool cancelled() const { return cancel_ != FALSE; }

  private:
    std::wstring uri_;
    UINT64 id_;
    BOOL cancel_ = FALSE;
};

// load raises this for a new document and nothing else raises it, hence the fixed TRUE.
class SourceChangedArgs final : public Object<StubICoreWebView2SourceChangedEventArgs> {
  public:
    SourceChangedArgs() : Object({IID_ICoreWebView2SourceChangedEventArgs}) {}
    HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override {
        *value = TRUE;
        return S_OK;
    }
};

// Carries the same navigation id as the load's other events, so that a handler can tell which load
// it belongs to.
class ContentLoadingArgs final : public Object<StubICoreWebView2ContentLoadingEventArgs> {
  public:
    explicit ContentLoadingArgs(UINT64 id)
        : Object({IID_ICoreWebView2ContentLoadingEventArgs}), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = id_;
        return S_OK;
    }

  private:
    UINT64 id_;
};

// A load that succeeds carries the status UNKNOWN, so the outcome must be read from get_IsSuccess
// and not from the status.
class NavigationCompletedArgs final : public Object<StubICoreWebView2NavigationCompletedEventArgs> {
  public:
    NavigationCompletedArgs(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status)
        : Object({IID_ICoreWebView2NavigationCompletedEventArgs}),
          id_(id),
          success_(success),
          status_(status) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
        *value = success_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = id_;
        return S_OK;
    }

  private:
    UINT64 id_;
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

// Source and text are given separately, so a message can claim to come from a document other than
// the one loaded.
class MessageArgs final : public Object<StubICoreWebView2WebMessageReceivedEventArgs> {
  public:
    MessageArgs(std::wstring source, std::wstring text)
        : Object({IID_ICoreWebView2WebMessageReceivedEventArgs}),
          source_(std::move(source)),
          text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = taskString(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        *text = taskString(text_);
        return S_OK;
    }

  private:
    std::wstring source_;
    std::wstring text_;
};

// The kind is the whole report: it tells the launcher whether the browser process or a renderer
// ended.
class ProcessFailedArgs final : public Object<StubICoreWebView2ProcessFailedEventArgs> {
  public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : Object({IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        *kind = kind_;
        return S_OK;
    }

  private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class NewWindowArgs final : public Object<StubICoreWebView2NewWindowRequestedEventArgs> {
  public:
    explicit NewWindowArgs(std::wstring uri)
        : Object({IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = taskString(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
        *value = handled_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    // Read after the event was raised; it stays false unless a handler called put_Handled with a
    // nonzero value.
    bool handled() const { return handled_ != FALSE; }

  private:
    std::wstring uri_;
    BOOL handled_ = FALSE;
};

// The settings, each switch recorded as it is made.
class Settings final : public Object<StubICoreWebView2Settings3> {
  public:
    // One object answers for three versions of the interface, so a caller holding the first can
    // reach the later ones through QueryInterface.
    Settings()
        : Object({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2,
                  IID_ICoreWebView2Settings3}) {}
// Makes a setter, a getter and the field behind them for one switch, which starts as TRUE. The
// setter's line shows 1 for a nonzero value and 0 otherwise: turning the status bar off writes
// "put_IsStatusBarEnabled 0". Getters leave no line.
#define LUMIVOX_STANDIN_SWITCH(name)                                 \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {      \
        record(std::string("put_" #name " ") + (value ? "1" : "0")); \
        name##_ = value;                                             \
        return S_OK;                                                 \
    }                                                                \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {     \
        *value = name##_;                                            \
        return S_OK;                                                 \
    }                                                                \
    BOOL name##_ = TRUE;
    LUMIVOX_STANDIN_SWITCH(IsScriptEnabled)
    LUMIVOX_STANDIN_SWITCH(IsWebMessageEnabled)
    LUMIVOX_STANDIN_SWITCH(AreDefaultScriptDialogsEnabled)
    LUMIVOX_STANDIN_SWITCH(IsStatusBarEnabled)
    LUMIVOX_STANDIN_SWITCH(AreDevToolsEnabled)
    LUMIVOX_STANDIN_SWITCH(AreDefaultContextMenusEnabled)
    LUMIVOX_STANDIN_SWITCH(AreHostObjectsAllowed)
    LUMIVOX_STANDIN_SWITCH(IsZoomControlEnabled)
    LUMIVOX_STANDIN_SWITCH(IsBuiltInErrorPageEnabled)
    LUMIVOX_STANDIN_SWITCH(AreBrowserAcceleratorKeysEnabled)
#undef LUMIVOX_STANDIN_SWITCH
};

// The browser: counts the loads and crashes of the whole process, across restarts.
struct Counts {
    // Numbers the loads from 1, for scenario words that name a load, such as fail-load:2.
    int loads = 0;
    int browserCrashes = 0;
    int rendererCrashes = 0;
    // The last navigation id given. It runs ahead of loads because the page's own navigations take
    // ids too: if the first load has id 1 and the page then navigates three times, the second load
    // has id 5.
    UINT64 navigations = 0;
};
// Kept outside the web views, so that a view made after a crash goes on counting. Counted per
// view, crash-browser:1 would crash each new view again and a test could not see the launcher
// recover.
Counts& counts() {
    static Counts all;
    return all;
}

class WebView final : public Object<StubICoreWebView2> {
  public:
    // Connects at once, but messages arrive as later tasks, so none reaches the object before it
    // is built. The callback holds a bare this: a Ref would make the view and its link keep each
    // other alive. Ending the link empties the callback, so tasks still queued do not use the
    // pointer.
    WebView() : Object({IID_ICoreWebView2}), settings_(make<Settings>()) {
        link_ =
            BrowserLink::connect([](std::function<void()> task) { Later::post(std::move(task)); },
                                 [this](const nlohmann::json& message) { receive(message); });
        record(link_ ? "browser linked" : "no browser linked");
    }

    // The controller's bounds: the browser's viewport follows them.
    void bounds(const RECT& area) {
        // Just the size goes over, not the position: a rectangle from (10, 20) to (810, 620) is
        // sent as 800 by 600.
        if (link_) {
            link_->send({{"type", "bounds"},
                         {"width", area.right - area.left},
                         {"height", area.bottom - area.top}});
        }
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        // This reference is the caller's; settings_ keeps its own.
        settings_->AddRef();
        *settings = settings_.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        *uri = taskString(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
        // The record gets the page's length in UTF-16 units, not its text.
        record("NavigateToString " + std::to_string(std::wstring_view(html).size()));
        if (closed_) {
            return E_UNEXPECTED;
        }
        html_ = html;
        // The load runs after this call has returned, so its events do not reach the launcher in
        // the middle of it. The Ref keeps the view alive until the task has run.
        Later::post([self = Ref<WebView>::share(this)] { self->load(); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        record("AddScriptToExecuteOnDocumentCreated " + utf8(script));
        // Refused before the script is stored, so documents loaded later are created without it.
        if (scenario().has("refuse-script")) {
            return E_FAIL;
        }
        // Scripts add up over the life of the view and go with each later load, in the order they
        // were added.
        scripts_.push_back(script);
        Later::post(
            [handler = Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(
                 handler)] { handler->Invoke(S_OK, L"script-1"); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        // Read before anything else, so that writing the record does not count into the time
        // measured.
        const LARGE_INTEGER now = clock();
        record("ExecuteScript " + utf8(script));
        if (link_) {
            timeAnswer(script, now);
            const std::int64_t id = nextToken();
            // Kept until the browser reports this id as executed. Without a handler nothing is
            // kept, and the browser's report then finds no entry.
            if (handler != nullptr) {
                executing_[id] = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
            }
            link_->send({{"type", "execute"}, {"id", id}, {"script", utf8(script)}});
            return S_OK;
        }
        // Without a browser the script does not run; the handler still hears of success, with the
        // JSON text null as its result.
        if (handler != nullptr) {
            Later::post([handler = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::share(
                             handler)] { handler->Invoke(S_OK, L"null"); });
        }
        return S_OK;
    }

// Makes add, remove and the handler list for one event. word is its name in the record and in the
// scenario: "new-window" writes the line add_new-window and is refused by refuse-new-window.
#define LUMIVOX_STANDIN_EVENT(name, word, Handler)                                        \
    HRESULT STDMETHODCALLTYPE add_##name(Handler* handler, EventRegistrationToken* token) \
        override {                                                                        \
        return name##_.add(word, handler, token);                                         \
    }                                                                                     \
    HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken token) override {      \
        return name##_.remove(word, token);                                               \
    }                                                                                     \
    Event<Handler> name##_;
    LUMIVOX_STANDIN_EVENT(NavigationStarting, "navigation-starting",
                          ICoreWebView2NavigationStartingEventHandler)
    LUMIVOX_STANDIN_EVENT(FrameNavigationStarting, "frame-navigation",
                          ICoreWebView2NavigationStartingEventHandler)
    LUMIVOX_STANDIN_EVENT(SourceChanged, "source-changed", ICoreWebView2SourceChangedEventHandler)
    LUMIVOX_STANDIN_EVENT(ContentLoading, "content-loading",
                          ICoreWebView2ContentLoadingEventHandler)
    LUMIVOX_STANDIN_EVENT(NavigationCompleted, "navigation-completed",
                          ICoreWebView2NavigationCompletedEventHandler)
    LUMIVOX_STANDIN_EVENT(WebMessageReceived, "web-message",
                          ICoreWebView2WebMessageReceivedEventHandler)
    LUMIVOX_STANDIN_EVENT(NewWindowRequested, "new-window",
                          ICoreWebView2NewWindowRequestedEventHandler)
    LUMIVOX_STANDIN_EVENT(ProcessFailed, "process-failed", ICoreWebView2ProcessFailedEventHandler)
    LUMIVOX_STANDIN_EVENT(PermissionRequested, "permission-requested",
                          ICoreWebView2PermissionRequestedEventHandler)
#undef LUMIVOX_STANDIN_EVENT

    void close() {
        closed_ = true;
        link_.reset();
        executing_.clear();
        NavigationStarting_.clear();
        FrameNavigationStarting_.clear();
        SourceChanged_.clear();
        ContentLoading_.clear();
        NavigationCompleted_.clear();
        WebMessageReceived_.clear();
        NewWindowRequested_.clear();
        ProcessFailed_.clear();
        PermissionRequested_.clear();
    }

  private:
    // One NavigateToString, as the runtime goes through it.
    void load() {
        // The view may have been closed while the task waited in the queue.
        if (closed_) {
            return;
        }
        Counts& all = counts();
        const int load = ++all.loads;
        const UINT64 id = ++all.navigations;
        auto starting = make<NavigationStartingArgs>(
            L"data:text/html;charset=utf-8;base64,PCFET0NUWVBFIGh0bWw+", id);
        NavigationStarting_.raise(this, starting.get());
        // A cancelled load ends here: there is no new document, so neither SourceChanged nor
        // ContentLoading is raised and the address stays as it was.
        if (starting->cancelled()) {
            record("navigation of the launcher's load cancelled");
            complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            return;
        }
        // Set before the event, so that a handler that asks get_Source gets the new address.
        source_ = L"about:blank";
        SourceChanged_.raise(this, make<SourceChangedArgs>().get());
        ContentLoading_.raise(this, make<ContentLoadingArgs>(id).get());
        record("document created with " + std::to_string(scripts_.size()) + " scripts");
        // This branch returns before the scenario words below and does not queue afterLoad: with a
        // browser, the real page takes their place.
        if (link_) {
            // The page's scripts run in the browser; its load completes when the browser says.
            loading_ = id;
            std::vector<std::string> scripts;
            // JSON text is UTF-8, so the scripts are converted before they are sent.
            for (const std::wstring& script : scripts_) {
                scripts.push_back(utf8(script));
            }
            link_->send({{"type", "document"}, {"html", utf8(html_)}, {"scripts", scripts}});
            return;
        }
        // The page's own script runs now, before onload.
        if (scenario().has("foreign-call")) {
            message(L"https://evil.example/",
                    L"{\"name\":\"launcherState\",\"sequence\":900,\"arguments\":[]}");
        }
        // The sequence is the load's number, which tells the calls of different loads apart: the
        // second load posts 2.
        if (scenario().has("early-call")) {
            message(source_, L"{\"name\":\"launcherState\",\"sequence\":" + std::to_wstring(load) +
                                 L",\"arguments\":[]}");
        }
        // Matches one load, not the first N: fail-load:2 lets load 1 pass, fails load 2 and lets
        // load 3 pass. A failed load returns before afterLoad is queued, so no scenario crash
        // follows it.
        if (scenario().count("fail-load") == load) {
            source_ = L"about:blank";
            complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
            return;
        }
        complete(id, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
        // Queued and not called, so that tasks which the handlers of NavigationCompleted queued
        // run first.
        Later::post([self = Ref<WebView>::share(this), load] { self->afterLoad(load); });
    }

    // Cancelled, failed and finished loads end through here, with the id their NavigationStarting
    // had.
    void complete(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
        NavigationCompleted_.raise(this, make<NavigationCompletedArgs>(id, success, status).get());
    }

    // The line is written before the event, so in the record the message stands ahead of the calls
    // its handlers make.
    void message(const std::wstring& source, const std::wstring& text) {
        record("page posts from " + utf8(source) + ": " + utf8(text));
        WebMessageReceived_.raise(this, make<MessageArgs>(source, text).get());
    }

    void afterLoad(int load) {
        if (closed_) {
            return;
        }
        Counts& all = counts();
        // Loads are counted for the whole process, so this follows the first load alone and does
        // not repeat when the launcher loads its page again.
        if (load == 1 && scenario().has("navigate-away")) {
            auto away = make<NavigationStartingArgs>(L"https://evil.example/", ++all.navigations);
            NavigationStarting_.raise(this, away.get());
            record(std::string("page navigates to https://evil.example/: ") +
                   (away->cancelled() ? "cancelled" : "allowed"));
            // A move within the document, to about:blank#apps, follows the step to another
            // address, so that the record shows how each was decided.
            auto fragment = make<NavigationStartingArgs>(source_ + L"#apps", ++all.navigations);
            NavigationStarting_.raise(this, fragment.get());
            record(std::string("page moves to #apps: ") +
                   (fragment->cancelled() ? "cancelled" : "allowed"));
            auto popup = make<NewWindowArgs>(L"https://evil.example/popup");
            NewWindowRequested_.raise(this, popup.get());
            record(std::string("page opens a window: ") +
                   (popup->handled() ? "handled" : "not handled"));
            auto frame =
                make<NavigationStartingArgs>(L"https://evil.example/frame", ++all.navigations);
            FrameNavigationStarting_.raise(this, frame.get());
            record(std::string("frame loads https://evil.example/frame: ") +
                   (frame->cancelled() ? "cancelled" : "allowed"));
            // Comes after the attempts to leave, so an answer to sequence 50 shows that the page
            // is still served.
            message(source_, L"{\"name\":\"launcherState\",\"sequence\":50,\"arguments\":[]}");
        }
        // With crash-browser:2 the count goes 0, 1, 2: loads 1 and 2 are each followed by a crash,
        // and after load 3 the test 2 < 2 fails. Without the word, 0 < 0 fails at once.
        if (all.browserCrashes < scenario().count("crash-browser")) {
            ++all.browserCrashes;
            record("browser process exits");
            ProcessFailed_.raise(this, make<ProcessFailedArgs>(
                                           COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
                                           .get());
            // One crash per load at most: with crash-browser:1 and crash-renderer:1, the first
            // load loses the browser and the second the renderer.
            return;
        }
        if (all.rendererCrashes < scenario().count("crash-renderer")) {
            ++all.rendererCrashes;
            record("renderer exits");
            ProcessFailed_.raise(this, make<ProcessFailedArgs>(
                                           COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
                                           .get());
        }
    }

    static LARGE_INTEGER clock() {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        return now;
    }

    // The launcher's own share of a page call's round trip, from the message handed to the
    // engine to the settling script it asks for, told to the browser's side (for the benchmark:
    // the link's and the browser's hops are not in it).
    void timeAnswer(std::wstring_view script, LARGE_INTEGER now) {
        constexpr std::wstring_view kSettle = L"window.__lumivoxSettle(";
        // Scripts that do not settle a call are left untimed.
        if (!script.starts_with(kSettle) || asked_.empty()) {
            return;
        }
        // wcstoll stops at the first character that is no digit, so a script that goes on with "7,
        // " after the bracket gives 7. It relies on a closing null, which is there because script
        // views the null-ended string given to ExecuteScript.
        const std::int64_t sequence = std::wcstoll(script.data() + kSettle.size(), nullptr, 10);
        auto found = asked_.find(sequence);
        // A sequence without an entry was not posted through the browser or has been timed
        // already.
        if (found == asked_.end()) {
            return;
        }
        LARGE_INTEGER frequency{};
        QueryPerformanceFrequency(&frequency);
        // Turns ticks into microseconds: at 10,000,000 ticks a second, 25,000 ticks give 25,000 *
        // 1e6 / 10,000,000 = 2,500. The product is formed in double, where it cannot overflow as a
        // 64-bit integer could.
        const double microseconds = static_cast<double>(now.QuadPart - found->second.QuadPart) *
                                    1e6 / static_cast<double>(frequency.QuadPart);
        asked_.erase(found);
        link_->send({{"type", "answered"}, {"sequence", sequence}, {"microseconds", microseconds}});
    }

    void browserGone() {
        // This runs as a task of its own, so the view may have been closed since receive queued
        // it.
        if (closed_) {
            return;
        }
        // No answers can come any more; the waiting handlers are released without being called.
        executing_.clear();
        record("browser process exits");
        ProcessFailed_.raise(
            this,
            make<ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED).get());
    }

    // What the page's browser says.
    void receive(const nlohmann::json& message) {
        if (closed_) {
            return;
        }
        // A missing type reads as empty and matches no branch, so such a message is ignored, as
        // one of an unknown type is.
        const std::string type = message.value("type", "");
        if (type == "gone") {
            // The page's browser died under it, as the runtime's browser process can. Told as a
            // task of its own: the engine may close this view, and with it the link that is
            // calling here.
            Later::post([self = Ref<WebView>::share(this)] { self->browserGone(); });
        } else if (type == "message") {
            const std::string text = message.value("text", "");
            const std::string from = message.value("source", "");
            std::wstring wideText(text.begin(), text.end());
            // Converted in two passes: the first, given no buffer, returns the number of UTF-16
            // units, and the second fills the string. For é, two bytes in UTF-8, that number is 1.
            int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
            wideText.assign(static_cast<std::size_t>(size), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                wideText.data(), size);
            // A message without a source counts as coming from the current document.
            const std::wstring source =
                from.empty() ? source_ : std::wstring(from.begin(), from.end());
            record("page posts from " + utf8(source) + ": " + text);
            // Parsed here just to find the sequence for the timing: text that is not JSON is still
            // passed on to the handlers.
            const nlohmann::json call = nlohmann::json::parse(text, nullptr, false);
            if (call.is_object() && call.contains("sequence") &&
                call["sequence"].is_number_integer()) {
                // Noted before the event is raised, because a handler may settle the call from
                // inside it, and timeAnswer must then find the entry.
                asked_[call["sequence"].get<std::int64_t>()] = clock();
            }
            WebMessageReceived_.raise(this, make<MessageArgs>(source, wideText).get());
        } else if (type == "loaded") {
            // Empty when no load is waiting, so a second report of the same load raises nothing.
            if (loading_) {
                const UINT64 id = *loading_;
                loading_.reset();
                // A report without a success field counts as a success.
                complete(id, message.value("success", true), COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
            }
        } else if (type == "executed") {
            // A missing id reads as 0, which nextToken does not give out, so no handler is found
            // for it.
            auto found = executing_.find(message.value("id", std::int64_t{0}));
            if (found != executing_.end()) {
                // The copy keeps the handler alive once its entry is gone. The entry goes before
                // the call, because the handler may execute another script and so change
                // executing_.
                auto handler = found->second;
                executing_.erase(found);
                // A report without a result gives the handler the JSON text null, the same as a
                // script run without a browser.
                const std::string result = message.value("result", "null");
                handler->Invoke(S_OK, std::wstring(result.begin(), result.end()).c_str());
            }
        } else if (type == "navigation" || type == "frameNavigation") {
            const std::string uri = message.value("uri", "");
            auto navigation = make<NavigationStartingArgs>(std::wstring(uri.begin(), uri.end()),
                                                           ++counts().navigations);
            (type == "navigation" ? NavigationStarting_ : FrameNavigationStarting_)
                .raise(this, navigation.get());
            record(type + " " + uri + ": " + (navigation->cancelled() ? "cancelled" : "allowed"));
            // Sent once the handlers have decided. It carries the id of the browser's request, not
            // the navigation id made above, so that the answer can be matched to the request.
            link_->send({{"type", "decision"},
                         {"id", message.value("id", 0)},
                         {"cancel", navigation->cancelled()}});
        } else if (type == "newWindow") {
            // No decision goes back for a new window: what the handlers chose is just recorded.
            const std::string uri = message.value("uri", "");
            auto request = make<NewWindowArgs>(std::wstring(uri.begin(), uri.end()));
            NewWindowRequested_.raise(this, request.get());
            record("new window " + uri + ": " + (request->handled() ? "handled" : "not handled"));
        }
    }

    // Null when no browser answered, and after close; the methods ask it to choose between the
    // real page and the scenario.
    std::unique_ptr<BrowserLink> link_;
    // Held here because load runs later, when the launcher's own string may be gone.
    std::wstring html_;
    // The navigation id of the load that the browser has yet to report; empty when there is none.
    std::optional<UINT64> loading_;
    // Handlers of scripts sent to the browser and not yet answered, by the id sent with them.
    std::map<std::int64_t, Ref<ICoreWebView2ExecuteScriptCompletedHandler>> executing_;
    // When each page call the browser posted was handed to the engine, by its sequence number.
    std::map<std::int64_t, LARGE_INTEGER> asked_;
    Ref<Settings> settings_;
    // What get_Source gives, and the source of the page's messages unless they state another.
    std::wstring source_ = L"about:blank";
    std::vector<std::wstring> scripts_;
    bool closed_ = false;
};

class Controller final : public Object<StubICoreWebView2Controller> {
  public:
    // The view is shared with whoever asks for it, and lives on after the controller if they still
    // hold it.
    Controller(HWND parent, Ref<WebView> view)
        : Object({IID_ICoreWebView2Controller}), parent_(parent), view_(std::move(view)) {}

    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        // After Close the view is no longer handed out, though references taken before stay valid.
        if (closed_) {
            return E_UNEXPECTED;
        }
        view_->AddRef();
        *view = view_.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        *visible = visible_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        record(std::string("put_IsVisible ") + (visible ? "1" : "0"));
        visible_ = visible;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        *bounds = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        // Written as left, top, right and bottom: the rectangle's edges, not its size.
        record("put_Bounds " + std::to_string(bounds.left) + " " + std::to_string(bounds.top) +
               " " + std::to_string(bounds.right) + " " + std::to_string(bounds.bottom));
        bounds_ = bounds;
        view_->bounds(bounds);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        record("MoveFocus " + std::to_string(static_cast<int>(reason)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        record("NotifyParentWindowPositionChanged");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        *parent = parent_;
        return S_OK;
    }
    // Ends the view too, which a caller may still hold. A second Close finds the link and the
    // lists already empty and just adds its line to the record.
    HRESULT STDMETHODCALLTYPE Close() override {
        record("Close");
        closed_ = true;
        view_->close();
        return S_OK;
    }

  private:
    HWND parent_;
    Ref<WebView> view_;
    // Hidden until the launcher shows it through put_IsVisible.
    BOOL visible_ = FALSE;
    RECT bounds_{};
    bool closed_ = false;
};

class Environment final : public Object<StubICoreWebView2Environment> {
  public:
    Environment() : Object({IID_ICoreWebView2Environment}) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        record("CreateCoreWebView2Controller");
        if (handler == nullptr) {
            return E_POINTER;
        }
        // The completion comes through the queue, after S_OK was returned. The handler is held by
        // a counted Ref, because the launcher may release its own reference before then.
        Later::post(
            [parent,
             handler =
                 Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler)] {
                // Each controller gets a web view of its own, which tries to connect to the
                // browser here. The local Ref is dropped when the task ends, so the controller
                // goes at once unless the handler took a reference.
                auto controller = make<Controller>(parent, make<WebView>());
                handler->Invoke(S_OK, controller.get());
            });
        return S_OK;
    }
};

}  // namespace

// Leaves the method's name in the record, so that a test can see which unsupported call was made.
HRESULT notImplemented(const char* method) {
    record(std::string("E_NOTIMPL ") + method);
    return E_NOTIMPL;
}

}  // namespace lumivox::webview2_standin

using lumivox::webview2_standin::Environment;

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
    using namespace lumivox::webview2_standin;
    // The launcher's Windows process, for a test to watch its exit code.
    record("process " + std::to_string(GetCurrentProcessId()));
    // A null folder is written as (none), which tells it from a path that was given.
    record("CreateCoreWebView2EnvironmentWithOptions browserFolder=" +
           utf8(browserExecutableFolder != nullptr ? browserExecutableFolder : L"(none)") +
           " userDataFolder=" + utf8(userDataFolder != nullptr ? userDataFolder : L"(none)") +
           " options=" + (environmentOptions != nullptr ? "given" : "none"));
    // Checked after the two record lines, so that a call without a handler is still seen by the
    // test.
    if (environmentCreatedHandler == nullptr) {
        return E_POINTER;
    }
    // The first task of the process comes from here, and with it the queue window is made: the
    // thread that makes this call is the one on which handlers and events run from then on.
    Later::post([handler = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(
                     environmentCreatedHandler)] {
        // As with the controller, the handler must take a reference if the environment is to
        // outlive this task.
        auto environment = make<Environment>();
        handler->Invoke(S_OK, environment.get());
    });
    return S_OK;
}
