#include "platform/windows/winhttp_transport.hpp"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii_text.hpp"
#include "core/http_request_rules.hpp"
#include "core/http_resume.hpp"

namespace lumivox {

namespace {

using Clock = std::chrono::steady_clock;

// The largest piece asked of WinHTTP at once; a larger caller buffer simply gets this much.
constexpr std::size_t kLargestRead = 1024 * 1024;

// What a URL may hold once percent-encoded: visible ASCII, so it goes on the wire unchanged.
bool isVisibleAscii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c > ' ' && c < 0x7f; });
}

std::wstring widened(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    return wide;
}

std::string narrowed(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::string describe(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            return "the server did not answer in time";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "the server name could not be resolved";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "could not connect to the server";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "the connection was reset or closed";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "the server's answer could not be understood";
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            return "the secure connection could not be established";
        case ERROR_WINHTTP_OPERATION_CANCELLED:
            return "the transfer was cancelled";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "out of memory";
        default:
            return "WinHTTP failed";
    }
}

Error transferError(DWORD code) {
    return Error("HTTP transfer failed: " + describe(code) + " (WinHTTP error " +
                 std::to_string(code) + ")");
}

// The parts of an http or https URL that WinHTTP takes separately.
struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    bool secure = false;
    std::wstring pathAndQuery;
};

Result<Target> crackUrl(const std::string& url) {
    if (url.empty() || !isVisibleAscii(url)) {
        return requestBuildFailure("malformed URL");
    }
    const std::wstring wide = widened(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
        return requestBuildFailure(GetLastError() == ERROR_WINHTTP_UNRECOGNIZED_SCHEME
                                       ? "only http and https URLs are supported"
                                       : "malformed URL");
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return requestBuildFailure("only http and https URLs are supported");
    }
    if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) {
        return requestBuildFailure("URL without a host");
    }
    Target target;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (parts.lpszUrlPath != nullptr) {
        target.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    }
    if (target.pathAndQuery.empty()) {
        target.pathAndQuery = L"/";
    }
    if (parts.lpszExtraInfo != nullptr) {
        std::wstring_view extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        // A fragment names a place inside the answer; it is never sent.
        target.pathAndQuery.append(extra.substr(0, extra.find(L'#')));
    }
    return target;
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

}  // namespace

namespace detail {

// The WinHTTP session: its handle, shared by the transport and every response it made, so
// that it closes only once the last of them is gone.
class WinHttpSession {
  public:
    explicit WinHttpSession(const WinHttpTransportOptions& options)
        : silenceLimit_(options.silenceLimit), clock_(options.clock) {
        if (!clock_) {
            clock_ = std::make_shared<SystemClock>();
        }
        const DWORD flags = WINHTTP_FLAG_ASYNC;
        if (options.proxy == WinHttpTransportOptions::Proxy::none) {
            handle_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, flags);
        } else if (!options.namedProxy.empty()) {
            const std::wstring proxy = widened(options.namedProxy);
            handle_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                  WINHTTP_NO_PROXY_BYPASS, flags);
        } else {
            handle_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, flags);
            if (handle_ == nullptr) {  // before Windows 8.1
                handle_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, flags);
            }
        }
        if (handle_ == nullptr) {
            broken_ = Error("HTTP transport cannot be set up: " + describe(GetLastError()));
            return;
        }
        // Handles made from the session afterwards inherit the callback.
        constexpr DWORD kNotifications =
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES;
        if (WinHttpSetStatusCallback(handle_, &onStatus, kNotifications, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
            broken_ = Error("HTTP transport cannot be set up: " + describe(GetLastError()));
        }
    }

    ~WinHttpSession() {
        if (handle_ != nullptr) {
            WinHttpCloseHandle(handle_);
        }
    }

    WinHttpSession(const WinHttpSession&) = delete;
    WinHttpSession& operator=(const WinHttpSession&) = delete;

    HINTERNET handle() const { return handle_; }
    const std::optional<Error>& broken() const { return broken_; }
    std::chrono::milliseconds silenceLimit() const { return silenceLimit_; }
    const std::shared_ptr<const lumivox::Clock>& clock() const { return clock_; }

  private:
    std::chrono::milliseconds silenceLimit_;
    std::shared_ptr<const lumivox::Clock> clock_;
    HINTERNET handle_ = nullptr;
    std::optional<Error> broken_;
};

}  // namespace detail

namespace {

using detail::WinHttpSession;

// One request as WinHTTP sees it: its handles, the buffers WinHTTP reads from or writes to,
// and the completion of the one operation in progress. WinHTTP calls back on threads of its
// own, possibly after the caller has given up on the exchange (on Wine a stalled connection
// is only noticed when the peer moves), so this object keeps itself alive until WinHTTP
// reports the request handle closed.
class Exchange : public std::enable_shared_from_this<Exchange> {
  public:
    Exchange() = default;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    Status open(const WinHttpSession& session, const Target& target, const HttpRequest& request);

    // Starts one asynchronous WinHTTP call on the request handle and waits for its completion,
    // the caller's context to end, or the deadline. Returns the byte count the completion
    // reported, or, when the wait was cut short, nothing: the caller then gives up on the
    // exchange.
    using Start = std::function<BOOL(HINTERNET request)>;
    Result<std::optional<DWORD>> perform(const Start& start,
                                         std::optional<Clock::time_point> deadline);

    // Closes the request: an operation in progress ends (on Windows at once; on Wine
    // whenever the connection next moves) and the connection is not reused. Safe from any
    // thread, more than once.
    void close();
    // The caller's context ended: wakes the waiting thread and closes the request.
    void interrupt();

    // Synchronous queries of the answer's head, once it has arrived.
    std::optional<DWORD> statusCode();
    // After a 407 from the proxy: lets the next sending of the request answer the proxy's
    // challenge with the user's own logon (Negotiate or NTLM). False when the challenge is
    // not the proxy's or asks for a scheme that has no logon to give.
    bool offerLogonToProxy();
    std::optional<std::wstring> headerText(DWORD query);

    std::vector<char>& readBuffer() { return readBuffer_; }
    const std::string& body() const { return body_; }
    const std::wstring& headers() const { return headers_; }

    void onStatus(DWORD status, LPVOID info, DWORD length);

  private:
    void complete(DWORD error, DWORD bytes);

    // Held for every call on the request handle and while closing it, so that no call ever
    // reaches a handle that another thread closed (its value could already name another
    // request). Never held while waiting.
    std::mutex handleLock_;
    HINTERNET connection_ = nullptr;
    HINTERNET request_ = nullptr;

    std::mutex lock_;
    std::condition_variable changed_;
    bool pending_ = false;
    std::optional<DWORD> outcome_;  // the error code the operation ended with; 0 for success
    DWORD completedBytes_ = 0;
    bool interrupted_ = false;
    std::shared_ptr<Exchange> keepAlive_;  // held while WinHTTP may still call back

    // Read or written by WinHTTP during operations in progress, so owned here.
    std::string body_;
    std::wstring headers_;
    std::vector<char> readBuffer_;
};

Status Exchange::open(const WinHttpSession& session, const Target& target,
                      const HttpRequest& request) {
    body_ = request.body;
    for (const auto& [name, value] : request.headers) {
        headers_ += widened(name) + L": " + widened(value) + L"\r\n";
    }

    std::lock_guard handles(handleLock_);
    connection_ = WinHttpConnect(session.handle(), target.host.c_str(), target.port, 0);
    if (connection_ == nullptr) {
        return std::unexpected(transferError(GetLastError()));
    }
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (target.secure) {
        flags |= WINHTTP_FLAG_SECURE;
    }
    const std::wstring method = widened(request.method);
    request_ = WinHttpOpenRequest(connection_, method.c_str(), target.pathAndQuery.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (request_ == nullptr) {
        return std::unexpected(transferError(GetLastError()));
    }

    keepAlive_ = shared_from_this();
    void* self = this;
    if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &self, sizeof self)) {
        keepAlive_.reset();  // no callback could ever release it
        return std::unexpected(transferError(GetLastError()));
    }

    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    // Like the libcurl transport: no cookie engine, and never the user's Windows logon sent to
    // a server that asks for it.
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    int limit = 0;  // no limit beyond the caller's context
    if (request.timeout) {
        limit = static_cast<int>(
            std::clamp<std::chrono::milliseconds::rep>(request.timeout->count(), 1, INT_MAX));
    }
    if (!WinHttpSetOption(request_, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects) ||
        !WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled) ||
        !WinHttpSetOption(request_, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon) ||
        !WinHttpSetTimeouts(request_, limit, limit, limit, limit)) {
        return std::unexpected(transferError(GetLastError()));
    }
    return {};
}

Result<std::optional<DWORD>> Exchange::perform(const Start& start,
                                               std::optional<Clock::time_point> deadline) {
    {
        std::lock_guard lock(lock_);
        if (pending_ || interrupted_) {
            return std::optional<DWORD>();
        }
        pending_ = true;
        outcome_.reset();
        completedBytes_ = 0;
    }
    {
        std::lock_guard handles(handleLock_);
        const bool started = request_ != nullptr && start(request_);
        if (!started) {
            const DWORD code = request_ != nullptr ? GetLastError() : 0;
            std::lock_guard lock(lock_);
            pending_ = false;
            if (code == 0) {
                return std::optional<DWORD>();  // closed by an interruption
            }
            return std::unexpected(transferError(code));
        }
    }
    std::unique_lock lock(lock_);
    const auto settled = [this] { return outcome_.has_value() || interrupted_; };
    if (deadline) {
        changed_.wait_until(lock, *deadline, settled);
    } else {
        changed_.wait(lock, settled);
    }
    if (!outcome_) {
        return std::optional<DWORD>();  // still pending: WinHTTP keeps our buffers until closing
    }
    pending_ = false;
    if (*outcome_ != ERROR_SUCCESS) {
        return std::unexpected(transferError(*outcome_));
    }
    return std::optional<DWORD>(completedBytes_);
}

void Exchange::close() {
    std::lock_guard handles(handleLock_);
    if (request_ != nullptr) {
        WinHttpCloseHandle(std::exchange(request_, nullptr));
    }
    if (connection_ != nullptr) {
        WinHttpCloseHandle(std::exchange(connection_, nullptr));
    }
}

void Exchange::interrupt() {
    {
        std::lock_guard lock(lock_);
        interrupted_ = true;
    }
    changed_.notify_all();
    close();
}

std::optional<DWORD> Exchange::statusCode() {
    std::lock_guard handles(handleLock_);
    DWORD code = 0;
    DWORD size = sizeof code;
    if (request_ == nullptr ||
        !WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    return code;
}

bool Exchange::offerLogonToProxy() {
    std::lock_guard handles(handleLock_);
    DWORD supported = 0;
    DWORD preferred = 0;
    DWORD target = 0;
    if (request_ == nullptr ||
        !WinHttpQueryAuthSchemes(request_, &supported, &preferred, &target) ||
        target != WINHTTP_AUTH_TARGET_PROXY) {
        return false;
    }
    DWORD scheme = 0;
    if ((supported & WINHTTP_AUTH_SCHEME_NEGOTIATE) != 0) {
        scheme = WINHTTP_AUTH_SCHEME_NEGOTIATE;
    } else if ((supported & WINHTTP_AUTH_SCHEME_NTLM) != 0) {
        scheme = WINHTTP_AUTH_SCHEME_NTLM;
    } else {
        return false;  // Basic or Digest would need a password the launcher does not have
    }
    // The medium policy lets the logon go to the proxy; credentials are only ever set for the
    // proxy, so a server that asks still gets none.
    DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_MEDIUM;
    return WinHttpSetOption(request_, WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof policy) &&
           WinHttpSetCredentials(request_, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr,
                                 nullptr);
}

std::optional<std::wstring> Exchange::headerText(DWORD query) {
    std::lock_guard handles(handleLock_);
    if (request_ == nullptr) {
        return std::nullopt;
    }
    DWORD size = 0;
    WinHttpQueryHeaders(request_, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
        return std::nullopt;
    }
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request_, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    text.resize(size / sizeof(wchar_t));
    return text;
}

void Exchange::complete(DWORD error, DWORD bytes) {
    {
        std::lock_guard lock(lock_);
        if (!pending_ || outcome_) {
            return;
        }
        outcome_ = error;
        completedBytes_ = bytes;
    }
    changed_.notify_all();
}

void Exchange::onStatus(DWORD status, LPVOID info, DWORD length) {
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            complete(ERROR_SUCCESS, 0);
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            complete(ERROR_SUCCESS, *static_cast<const DWORD*>(info));
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            complete(ERROR_SUCCESS, length);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const DWORD error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
            complete(error != ERROR_SUCCESS ? error : ERROR_WINHTTP_INTERNAL_ERROR, 0);
            break;
        }
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
            std::shared_ptr<Exchange> last;
            {
                std::lock_guard lock(lock_);
                last = std::move(keepAlive_);
            }
            // `last` may be the final owner: nothing of this object is touched after it goes.
            break;
        }
        default:
            break;
    }
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    // Only request handles carry a context; the session's and the connections' calls are of
    // no interest.
    if (context != 0) {
        reinterpret_cast<Exchange*>(context)->onStatus(status, info, length);
    }
}

// Splits a raw header block ("HTTP/1.1 200 OK\r\nName: value\r\n...") into its headers.
std::vector<std::pair<std::string, std::string>> parseHeaders(std::string_view block) {
    AnswerHeaderLines headers;
    bool statusLine = true;
    while (!block.empty()) {
        const auto end = block.find("\r\n");
        std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
        if (statusLine) {
            statusLine = false;
            continue;
        }
        headers.add(line);
    }
    return headers.fields();
}

// An answer whose head has arrived; reads run on the caller's thread, one WinHTTP operation at
// a time.
class WinHttpResponse final : public HttpResponse {
  public:
    WinHttpResponse(std::shared_ptr<WinHttpSession> session, std::shared_ptr<Exchange> exchange,
                    Context context, std::optional<std::chrono::milliseconds> timeout)
        : session_(std::move(session)),
          exchange_(std::move(exchange)),
          context_(std::move(context)),
          timeout_(timeout) {
        if (timeout_) {
            deadline_ = Clock::now() + *timeout_;
        }
    }

    ~WinHttpResponse() override {
        wake_ = EndCallback{};  // waits for a running interruption to finish
        exchange_->close();
    }

    WinHttpResponse(const WinHttpResponse&) = delete;
    WinHttpResponse& operator=(const WinHttpResponse&) = delete;

    Status start(const std::string& method);

    int status() const override { return status_; }
    std::int64_t contentLength() const override { return contentLength_; }
    std::optional<std::string> header(std::string_view name) const override;
    Result<std::size_t> read(std::span<char> buffer) override;

  private:
    // Runs one operation; on a context's end or a passed deadline, gives up on the exchange.
    Result<DWORD> perform(const Exchange::Start& start);
    std::optional<Error> interruption() const;
    Error fail(Error why);
    Result<std::size_t> endOfBody();

    std::shared_ptr<WinHttpSession> session_;
    std::shared_ptr<Exchange> exchange_;
    Context context_;
    std::optional<std::chrono::milliseconds> timeout_;
    std::optional<Clock::time_point> deadline_;

    int status_ = 0;
    std::int64_t contentLength_ = -1;
    std::vector<std::pair<std::string, std::string>> headers_;

    bool headOnly_ = false;
    DWORD available_ = 0;  // bytes WinHTTP announced and this side has not read yet
    std::int64_t received_ = 0;
    std::optional<Error> failure_;
    bool endReported_ = false;

    // Last member, so it is released before anything its callback touches.
    EndCallback wake_;
};

Status WinHttpResponse::start(const std::string& method) {
    headOnly_ = method == "HEAD";
    Exchange* exchange = exchange_.get();
    wake_ = context_.onEnd([exchange] { exchange->interrupt(); });

    const std::string& body = exchange_->body();
    const std::wstring& headers = exchange_->headers();
    std::optional<DWORD> code;
    // A proxy that asks who the user is gets one answer; a second 407 is the answer.
    for (bool proxyAnswered = false;; proxyAnswered = true) {
        auto sent = perform([&](HINTERNET request) {
            return WinHttpSendRequest(
                request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                static_cast<DWORD>(headers.size()),
                body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()),
                reinterpret_cast<DWORD_PTR>(exchange));
        });
        if (!sent) {
            return std::unexpected(sent.error());
        }
        auto head =
            perform([](HINTERNET request) { return WinHttpReceiveResponse(request, nullptr); });
        if (!head) {
            return std::unexpected(head.error());
        }
        code = exchange_->statusCode();
        if (code != HTTP_STATUS_PROXY_AUTH_REQ || proxyAnswered ||
            !exchange_->offerLogonToProxy()) {
            break;
        }
    }

    auto block = exchange_->headerText(WINHTTP_QUERY_RAW_HEADERS_CRLF);
    if (!code || !block) {
        return std::unexpected(fail(Error("HTTP transfer failed: the answer has no head")));
    }
    status_ = static_cast<int>(*code);
    headers_ = parseHeaders(narrowed(*block));
    if (header("Transfer-Encoding")) {
        return {};  // a framed body: any Content-Length beside it means nothing
    }
    if (auto announced = exchange_->headerText(WINHTTP_QUERY_CONTENT_LENGTH)) {
        const std::string digits = narrowed(*announced);
        std::int64_t length = -1;
        const char* end = digits.data() + digits.size();
        auto [stop, error] = std::from_chars(digits.data(), end, length);
        if (error == std::errc() && stop == end && length >= 0) {
            contentLength_ = length;
        }
    }
    return {};
}

std::optional<std::string> WinHttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers_) {
        if (equalIgnoringAsciiCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

Result<std::size_t> WinHttpResponse::read(std::span<char> buffer) {
    if (endReported_) {
        return 0;
    }
    if (buffer.empty()) {
        return std::unexpected(Error("HTTP body read into an empty buffer"));
    }
    if (failure_) {
        return std::unexpected(*failure_);
    }
    if (auto stop = interruption()) {
        return std::unexpected(fail(*stop));
    }
    if (headOnly_) {
        return endOfBody();
    }
    if (available_ == 0) {
        auto announced =
            perform([](HINTERNET request) { return WinHttpQueryDataAvailable(request, nullptr); });
        if (!announced) {
            return std::unexpected(announced.error());
        }
        if (*announced == 0) {
            return endOfBody();
        }
        available_ = *announced;
    }
    // Never more than WinHTTP announced: asking for more would wait for the rest to arrive.
    const std::size_t want = std::min({buffer.size(), std::size_t{available_}, kLargestRead});
    std::vector<char>& piece = exchange_->readBuffer();
    piece.resize(want);
    auto got = perform([&piece](HINTERNET request) {
        return WinHttpReadData(request, piece.data(), static_cast<DWORD>(piece.size()), nullptr);
    });
    if (!got) {
        return std::unexpected(got.error());
    }
    if (*got == 0) {
        return endOfBody();
    }
    std::memcpy(buffer.data(), piece.data(), *got);
    available_ -= std::min(available_, *got);
    received_ += *got;
    return std::size_t{*got};
}

Result<std::size_t> WinHttpResponse::endOfBody() {
    // WinHTTP ends a body whose connection closed early like one that was complete; the
    // announced length tells them apart.
    if (!headOnly_ && contentLength_ >= 0 && received_ < contentLength_) {
        return std::unexpected(fail(Error("HTTP transfer failed: the body broke off after " +
                                          std::to_string(received_) + " of " +
                                          std::to_string(contentLength_) + " bytes")));
    }
    endReported_ = true;
    return 0;
}

Result<DWORD> WinHttpResponse::perform(const Exchange::Start& start) {
    if (auto stop = interruption()) {
        return std::unexpected(fail(*stop));
    }
    // Every operation waits for bytes from the peer (sending waits for the connection), so
    // each may last at most the silence limit.
    const auto silentBy = Clock::now() + session_->silenceLimit();
    auto outcome = exchange_->perform(start, deadline_ ? std::min(*deadline_, silentBy) : silentBy);
    if (!outcome) {
        return std::unexpected(fail(outcome.error()));
    }
    if (!*outcome) {
        if (auto stop = interruption()) {
            return std::unexpected(fail(*stop));
        }
        if (Clock::now() >= silentBy) {
            return std::unexpected(
                fail(Error("HTTP transfer failed: nothing received for " +
                           std::to_string(session_->silenceLimit().count()) + " ms")));
        }
        return std::unexpected(
            fail(Error("HTTP transfer failed: " + describe(ERROR_WINHTTP_OPERATION_CANCELLED))));
    }
    return **outcome;
}

std::optional<Error> WinHttpResponse::interruption() const {
    if (auto ended = context_.err()) {
        return ended;
    }
    if (deadline_ && Clock::now() >= *deadline_) {
        return Error("HTTP exchange timed out after " + std::to_string(timeout_->count()) + " ms");
    }
    return std::nullopt;
}

Error WinHttpResponse::fail(Error why) {
    if (!failure_) {
        failure_ = std::move(why);
    }
    exchange_->close();  // an unfinished exchange's connection is closed, never reused
    return *failure_;
}

Result<std::unique_ptr<HttpResponse>> sendOnce(const std::shared_ptr<WinHttpSession>& session,
                                               const Context& context, const HttpRequest& request) {
    if (auto ended = context.err()) {
        return std::unexpected(*ended);
    }
    if (auto shaped = checkRequestShape(request); !shaped) {
        return std::unexpected(shaped.error());
    }
    auto target = crackUrl(request.url);
    if (!target) {
        return std::unexpected(target.error());
    }
    if (const auto& broken = session->broken()) {
        return std::unexpected(*broken);
    }

    auto exchange = std::make_shared<Exchange>();
    if (auto opened = exchange->open(*session, *target, request); !opened) {
        exchange->close();
        return std::unexpected(opened.error());
    }
    auto response =
        std::make_unique<WinHttpResponse>(session, std::move(exchange), context, request.timeout);
    if (auto head = response->start(request.method); !head) {
        return std::unexpected(head.error());
    }
    return response;
}

}  // namespace

WinHttpTransport::WinHttpTransport(WinHttpTransportOptions options)
    : session_(std::make_shared<detail::WinHttpSession>(options)) {}

WinHttpTransport::~WinHttpTransport() = default;

Result<std::unique_ptr<HttpResponse>> WinHttpTransport::send(const Context& context,
                                                             const HttpRequest& request) {
    auto first = sendOnce(session_, context, request);
    if (!first || !request.resumable) {
        return first;
    }
    // The range requests hold the session, not the transport: a response may outlive both.
    SendExchange again = [session = session_](const Context& later, const HttpRequest& ranged) {
        return sendOnce(session, later, ranged);
    };
    return resumingOnBreak(std::move(*first), context, request, std::move(again),
                           session_->clock());
}

}  // namespace lumivox
