#include "platform/linux/curl_transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/ascii_text.hpp"
#include "core/http_request_rules.hpp"
#include "core/http_resume.hpp"

namespace lumivox {

namespace {

using Clock = std::chrono::steady_clock;

// Body bytes held for a caller that is not reading at the moment; beyond this the transfer is
// paused, so a slow reader of a huge body costs no more memory than this.
constexpr std::size_t kHeldBodyLimit = 256 * 1024;
// libcurl's receive buffer: large reads keep system calls few on fast transfers.
constexpr long kReceiveBufferSize = 256 * 1024;
// Idle channels kept for reuse. Beyond this many parallel requests, extra channels (and their
// connections) are closed when their exchange ends.
constexpr std::size_t kMaxIdleChannels = 8;
// The longest single wait inside libcurl. A context's end wakes the wait at once; this bound
// only limits the damage should a wake-up ever be lost.
constexpr std::chrono::milliseconds kLongestWait{1000};

void initialiseLibcurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyCleanup {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiCleanup {
    void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct ShareCleanup {
    void operator()(CURLSH* handle) const noexcept { curl_share_cleanup(handle); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlCleanup {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlFree {
    void operator()(char* text) const noexcept { curl_free(text); }
};

using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using ShareHandle = std::unique_ptr<CURLSH, ShareCleanup>;
using StringList = std::unique_ptr<curl_slist, ListCleanup>;
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;
using CurlText = std::unique_ptr<char, CurlFree>;

bool append(StringList& list, const std::string& item) {
    curl_slist* grown = curl_slist_append(list.get(), item.c_str());
    if (grown == nullptr) {
        return false;
    }
    static_cast<void>(list.release());
    list.reset(grown);
    return true;
}

Status checkUrl(const std::string& url) {
    UrlHandle parsed(curl_url());
    if (!parsed) {
        return requestBuildFailure("out of memory");
    }
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return requestBuildFailure("malformed URL");
    }
    char* rawScheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &rawScheme, 0) != CURLUE_OK) {
        return requestBuildFailure("URL without a scheme");
    }
    CurlText scheme(rawScheme);
    if (std::string_view(scheme.get()) != "http" && std::string_view(scheme.get()) != "https") {
        return requestBuildFailure("only http and https URLs are supported");
    }
    return {};
}

}  // namespace

namespace detail {

// One easy handle with the multi handle that drives it. The multi handle owns the connection
// cache, so a channel taken again for the same server finds its connection still open.
struct CurlChannel {
    MultiHandle multi;
    EasyHandle easy;
};

// The transport's state, shared with its responses so that a response may outlive the
// transport. Channels are handed out one per exchange, most recently used first, which is what
// makes sequential requests reuse one connection. DNS answers and TLS sessions are shared
// between channels under locks.
class CurlChannelPool {
  public:
    explicit CurlChannelPool(CurlTransportOptions options) : options_(std::move(options)) {
        for (const auto& mapping : options_.connectTo) {
            if (!append(connectTo_, mapping)) {
                broken_ = Error("HTTP transport cannot be set up: out of memory");
                return;
            }
        }
        share_.reset(curl_share_init());
        if (!share_ ||
            curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &lockShared) != CURLSHE_OK ||
            curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &unlockShared) != CURLSHE_OK ||
            curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
            curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
            curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) !=
                CURLSHE_OK) {
            broken_ = Error("HTTP transport cannot be set up: libcurl share handle failed");
        }
    }

    CurlChannelPool(const CurlChannelPool&) = delete;
    CurlChannelPool& operator=(const CurlChannelPool&) = delete;

    Result<std::unique_ptr<CurlChannel>> acquire() {
        if (broken_) {
            return std::unexpected(*broken_);
        }
        {
            std::lock_guard lock(idleLock_);
            if (!idle_.empty()) {
                auto channel = std::move(idle_.back());
                idle_.pop_back();
                return channel;
            }
        }
        auto channel = std::make_unique<CurlChannel>();
        channel->multi.reset(curl_multi_init());
        channel->easy.reset(curl_easy_init());
        if (!channel->multi || !channel->easy) {
            return std::unexpected(Error("HTTP transport cannot create a libcurl handle"));
        }
        return channel;
    }

    void release(std::unique_ptr<CurlChannel> channel) {
        std::lock_guard lock(idleLock_);
        if (idle_.size() < kMaxIdleChannels) {
            idle_.push_back(std::move(channel));
        }
    }  // a channel not kept closes here, after the lock is released

    const CurlTransportOptions& options() const { return options_; }
    curl_slist* connectTo() const { return connectTo_.get(); }
    CURLSH* share() const { return share_.get(); }

  private:
    static void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        if (data >= 0 && data < CURL_LOCK_DATA_LAST) {
            static_cast<CurlChannelPool*>(self)->shareLocks_[data].lock();
        }
    }
    static void unlockShared(CURL*, curl_lock_data data, void* self) {
        if (data >= 0 && data < CURL_LOCK_DATA_LAST) {
            static_cast<CurlChannelPool*>(self)->shareLocks_[data].unlock();
        }
    }

    const CurlTransportOptions options_;
    std::optional<Error> broken_;
    StringList connectTo_;  // libcurl reads it during transfers without copying it
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
    ShareHandle share_;
    std::mutex idleLock_;
    // Declared after share_: idle easy handles must be cleaned up before the share they use.
    std::vector<std::unique_ptr<CurlChannel>> idle_;
};

}  // namespace detail

namespace {

using detail::CurlChannel;
using detail::CurlChannelPool;

// One request and its answer. The transfer runs on whichever thread calls send or read: there
// is no background thread, so an answer nobody reads simply waits, paused once its held bytes
// reach kHeldBodyLimit.
class CurlExchange final : public HttpResponse {
  public:
    CurlExchange(std::shared_ptr<CurlChannelPool> pool, std::unique_ptr<CurlChannel> channel,
                 Context context, std::optional<std::chrono::milliseconds> timeout)
        : pool_(std::move(pool)),
          channel_(std::move(channel)),
          context_(std::move(context)),
          timeout_(timeout) {
        if (timeout_) {
            deadline_ = Clock::now() + *timeout_;
        }
    }

    ~CurlExchange() override {
        wake_ = EndCallback{};  // no wake-up may reach the channel once it is back in the pool
        detach();
        curl_easy_reset(easy());  // drops the pointers into this object before the handle idles
        pool_->release(std::move(channel_));
    }

    CurlExchange(const CurlExchange&) = delete;
    CurlExchange& operator=(const CurlExchange&) = delete;

    Status configure(const HttpRequest& request);
    Status awaitHead();

    int status() const override { return status_; }
    std::int64_t contentLength() const override { return contentLength_; }
    std::optional<std::string> header(std::string_view name) const override;
    Result<std::size_t> read(std::span<char> buffer) override;

  private:
    static std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<CurlExchange*>(self)->takeHeaderLine(data, size * count);
    }
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<CurlExchange*>(self)->takeBody(data, size * count);
    }

    CURL* easy() const { return channel_->easy.get(); }
    CURLM* multi() const { return channel_->multi.get(); }

    std::size_t takeHeaderLine(const char* data, std::size_t size);
    std::size_t takeBody(const char* data, std::size_t size);
    void completeHead(long status);
    void hold(const char* data, std::size_t size);
    std::size_t heldBytes() const { return held_.size() - heldStart_; }
    std::size_t giveHeld(std::span<char> buffer);

    template <typename Done>
    Status drive(Done done);
    std::optional<Error> interruption() const;
    void heard() { lastHeard_ = Clock::now(); }
    void collectCompletion();
    void abort(const Error& why);
    void detach();
    Error transferError(CURLcode code) const;

    std::shared_ptr<CurlChannelPool> pool_;
    std::unique_ptr<CurlChannel> channel_;
    Context context_;
    std::optional<std::chrono::milliseconds> timeout_;
    std::optional<Clock::time_point> deadline_;
    // Silence is only counted while a send or read waits for bytes, from its start or from
    // the last byte, whichever is later.
    Clock::time_point lastHeard_;
    std::string requestBody_;
    StringList requestHeaders_;
    std::array<char, CURL_ERROR_SIZE> errorText_{};
    bool attached_ = false;

    bool headComplete_ = false;
    int status_ = 0;
    std::int64_t contentLength_ = -1;
    AnswerHeaderLines headers_;

    // Body bytes that arrived while no read was waiting for them, from heldStart_ on.
    std::vector<char> held_;
    std::size_t heldStart_ = 0;
    bool paused_ = false;
    // The caller's buffer while a read drives the transfer: bytes go there directly.
    std::span<char> target_;
    std::size_t targetFilled_ = 0;

    bool finished_ = false;
    std::optional<Error> failure_;
    bool endReported_ = false;

    // Last member, so it is released before anything its callback touches.
    EndCallback wake_;
};

Status CurlExchange::configure(const HttpRequest& request) {
    const std::string& method = request.method;
    if (auto shaped = checkRequestShape(request); !shaped) {
        return shaped;
    }
    if (auto usable = checkUrl(request.url); !usable) {
        return usable;
    }

    const bool sendsBody =
        !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    bool hasContentType = false;
    bool hasExpect = false;
    for (const auto& [name, value] : request.headers) {
        hasContentType = hasContentType || equalIgnoringAsciiCase(name, "Content-Type");
        hasExpect = hasExpect || equalIgnoringAsciiCase(name, "Expect");
        // "Name;" is libcurl's way of sending a header with an empty value.
        if (!append(requestHeaders_, value.empty() ? name + ";" : name + ": " + value)) {
            return requestBuildFailure("out of memory");
        }
    }
    // libcurl would otherwise label every body as a form, and ask large ones to wait for a
    // "100 Continue" that many servers never send.
    if ((sendsBody && !hasContentType && !append(requestHeaders_, "Content-Type:")) ||
        (!hasExpect && !append(requestHeaders_, "Expect:"))) {
        return requestBuildFailure("out of memory");
    }

    CURL* handle = easy();
    curl_easy_reset(handle);
    const CurlTransportOptions& options = pool_->options();
    bool ok = true;
    const auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_ERRORBUFFER, errorText_.data());
    set(CURLOPT_HEADERFUNCTION, &CurlExchange::onHeaderLine);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &CurlExchange::onBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_SHARE, pool_->share());
    set(CURLOPT_HTTPHEADER, requestHeaders_.get());
    if (options.proxy == CurlTransportOptions::Proxy::none) {
        set(CURLOPT_PROXY, "");  // an empty proxy overrides the environment's
    } else {
        // Credentials in the proxy setting go to the proxy only, and only once it asks for
        // them, in the strongest scheme it offers. No server is ever sent credentials.
        set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    }
    if (pool_->connectTo() != nullptr) {
        set(CURLOPT_CONNECT_TO, pool_->connectTo());
    }
    if (!options.caFile.empty()) {
        set(CURLOPT_CAINFO, options.caFile.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        requestBody_ = request.body;
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(requestBody_.size()));
        set(CURLOPT_POSTFIELDS, requestBody_.data());
        if (method != "POST") {
            set(CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    } else if (method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (!ok) {
        return requestBuildFailure("libcurl rejected an option");
    }
    return {};
}

Status CurlExchange::awaitHead() {
    CURLM* waker = multi();
    wake_ = context_.onEnd([waker] { curl_multi_wakeup(waker); });
    if (curl_multi_add_handle(waker, easy()) != CURLM_OK) {
        return std::unexpected(Error("HTTP transfer cannot be started"));
    }
    attached_ = true;
    if (auto driven = drive([this] { return headComplete_; }); !driven) {
        return driven;
    }
    if (!headComplete_) {
        return std::unexpected(failure_.value_or(Error("HTTP transfer ended without an answer")));
    }
    return {};
}

std::optional<std::string> CurlExchange::header(std::string_view name) const {
    for (const auto& [key, value] : headers_.fields()) {
        if (equalIgnoringAsciiCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

Result<std::size_t> CurlExchange::read(std::span<char> buffer) {
    if (endReported_) {
        return 0;
    }
    if (buffer.empty()) {
        return std::unexpected(Error("HTTP body read into an empty buffer"));
    }
    if (!failure_) {
        if (auto stop = interruption()) {
            abort(*stop);
        }
    }
    if (heldBytes() > 0) {
        return giveHeld(buffer);
    }
    if (failure_) {
        return std::unexpected(*failure_);
    }
    if (!finished_) {
        target_ = buffer;
        targetFilled_ = 0;
        auto driven = drive([this] { return targetFilled_ > 0; });
        const std::size_t filled = std::exchange(targetFilled_, 0);
        target_ = {};
        if (!driven) {
            return std::unexpected(driven.error());
        }
        if (filled > 0) {
            return filled;
        }
        if (failure_) {
            return std::unexpected(*failure_);
        }
    }
    endReported_ = true;
    return 0;
}

std::size_t CurlExchange::takeHeaderLine(const char* data, std::size_t size) {
    heard();
    if (headComplete_) {
        return size;  // trailers after a chunked body
    }
    std::string_view line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        long code = 0;
        curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && code < 200) {
            headers_.clear();  // an interim answer: the real one follows
        } else {
            completeHead(code);
        }
    } else if (line.starts_with("HTTP/")) {
        headers_.clear();
    } else {
        headers_.add(line);
    }
    return size;
}

void CurlExchange::completeHead(long status) {
    headComplete_ = true;
    status_ = static_cast<int>(status);
    contentLength_ = -1;
    if (header("Transfer-Encoding")) {
        return;  // a framed body: any Content-Length beside it means nothing
    }
    if (auto announced = header("Content-Length")) {
        std::int64_t length = -1;
        const char* end = announced->data() + announced->size();
        auto [stop, error] = std::from_chars(announced->data(), end, length);
        if (error == std::errc() && stop == end && length >= 0) {
            contentLength_ = length;
        }
    }
}

std::size_t CurlExchange::takeBody(const char* data, std::size_t size) {
    if (!headComplete_) {
        long code = 0;
        curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &code);
        completeHead(code);
    }
    const std::size_t room = target_.size() - targetFilled_;
    if (room == 0 && heldBytes() > 0 && heldBytes() + size > kHeldBodyLimit) {
        paused_ = true;  // libcurl keeps this piece and offers it again after resuming
        return CURL_WRITEFUNC_PAUSE;
    }
    heard();
    const std::size_t direct = std::min(room, size);
    if (direct > 0) {
        std::memcpy(target_.data() + targetFilled_, data, direct);
        targetFilled_ += direct;
    }
    hold(data + direct, size - direct);
    return size;
}

void CurlExchange::hold(const char* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    if (heldStart_ == held_.size()) {
        held_.clear();
        heldStart_ = 0;
        held_.reserve(kHeldBodyLimit);
    } else if (heldStart_ > 0 && held_.size() + size > held_.capacity()) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(heldStart_));
        heldStart_ = 0;
    }
    held_.insert(held_.end(), data, data + size);
}

std::size_t CurlExchange::giveHeld(std::span<char> buffer) {
    const std::size_t count = std::min(buffer.size(), heldBytes());
    std::memcpy(buffer.data(), held_.data() + heldStart_, count);
    heldStart_ += count;
    if (heldBytes() == 0) {
        held_.clear();
        heldStart_ = 0;
        if (paused_ && attached_) {
            paused_ = false;
            // May hand the piece it kept straight to onBody, which holds it for the next read.
            if (CURLcode code = curl_easy_pause(easy(), CURLPAUSE_CONT); code != CURLE_OK) {
                abort(transferError(code));
            }
        }
    }
    return count;
}

template <typename Done>
Status CurlExchange::drive(Done done) {
    const auto silenceLimit = pool_->options().silenceLimit;
    heard();
    for (;;) {
        if (auto stop = interruption()) {
            abort(*stop);
            return std::unexpected(*stop);
        }
        int running = 0;
        if (CURLMcode code = curl_multi_perform(multi(), &running); code != CURLM_OK) {
            Error broken("HTTP transfer failed: " + std::string(curl_multi_strerror(code)));
            abort(broken);
            return std::unexpected(broken);
        }
        collectCompletion();
        if (done() || finished_) {
            return {};
        }
        const auto now = Clock::now();
        if (now - lastHeard_ >= silenceLimit) {
            // Ends like a connection that broke off, so a resumable body carries on.
            Error silent("HTTP transfer failed: nothing received for " +
                         std::to_string(silenceLimit.count()) + " ms");
            abort(silent);
            return {};
        }
        auto wait =
            std::min(kLongestWait,
                     std::chrono::ceil<std::chrono::milliseconds>(lastHeard_ + silenceLimit - now));
        if (deadline_) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - now);
            wait = std::clamp(left, std::chrono::milliseconds(0), wait);
        }
        curl_multi_poll(multi(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
}

std::optional<Error> CurlExchange::interruption() const {
    if (auto ended = context_.err()) {
        return ended;
    }
    if (deadline_ && Clock::now() >= *deadline_) {
        return Error("HTTP exchange timed out after " + std::to_string(timeout_->count()) + " ms");
    }
    return std::nullopt;
}

void CurlExchange::collectCompletion() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi(), &queued)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        finished_ = true;
        if (message->data.result != CURLE_OK) {
            failure_ = transferError(message->data.result);
        } else if (!headComplete_) {
            long code = 0;
            curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &code);
            completeHead(code);
        }
    }
    if (finished_) {
        detach();  // a complete transfer leaves its connection in the cache for the next one
    }
}

void CurlExchange::abort(const Error& why) {
    failure_ = why;
    finished_ = true;
    paused_ = false;
    held_.clear();
    heldStart_ = 0;
    detach();  // an unfinished transfer's connection is closed, never reused
}

void CurlExchange::detach() {
    if (attached_) {
        curl_multi_remove_handle(multi(), easy());
        attached_ = false;
    }
}

Error CurlExchange::transferError(CURLcode code) const {
    std::string detail = errorText_[0] != '\0' ? std::string(errorText_.data())
                                               : std::string(curl_easy_strerror(code));
    return Error("HTTP transfer failed: " + detail);
}

Result<std::unique_ptr<HttpResponse>> sendOnce(const std::shared_ptr<CurlChannelPool>& pool,
                                               const Context& context, const HttpRequest& request) {
    if (auto ended = context.err()) {
        return std::unexpected(*ended);
    }
    auto channel = pool->acquire();
    if (!channel) {
        return std::unexpected(channel.error());
    }
    auto exchange =
        std::make_unique<CurlExchange>(pool, std::move(*channel), context, request.timeout);
    if (auto built = exchange->configure(request); !built) {
        return std::unexpected(built.error());
    }
    if (auto head = exchange->awaitHead(); !head) {
        return std::unexpected(head.error());
    }
    return exchange;
}

}  // namespace

CurlTransport::CurlTransport(CurlTransportOptions options) {
    initialiseLibcurl();
    pool_ = std::make_shared<detail::CurlChannelPool>(std::move(options));
}

CurlTransport::~CurlTransport() = default;

Result<std::unique_ptr<HttpResponse>> CurlTransport::send(const Context& context,
                                                          const HttpRequest& request) {
    auto first = sendOnce(pool_, context, request);
    if (!first || !request.resumable) {
        return first;
    }
    auto clock = pool_->options().clock;
    if (!clock) {
        clock = std::make_shared<SystemClock>();
    }
    // The range requests hold the pool, not the transport: a response may outlive both.
    SendExchange again = [pool = pool_](const Context& later, const HttpRequest& ranged) {
        return sendOnce(pool, later, ranged);
    };
    return resumingOnBreak(std::move(*first), context, request, std::move(again), std::move(clock));
}

}  // namespace lumivox
