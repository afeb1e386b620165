#include "platform/linux/wine/wine_bridge.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <thread>

#include "platform/linux/wine/wine_bridge_process.hpp"

namespace lumivox {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kEnded = "winsys-bridge ended before it answered";
constexpr std::string_view kNoAnswer = "winsys-bridge did not answer in time";
constexpr std::string_view kUnreadable = "winsys-bridge gave an answer that cannot be read";
constexpr std::string_view kNotUtf8 = "text that is not UTF-8 cannot be sent to winsys-bridge";

// How long the bridge may take to answer what still runs and end once its input has ended.
constexpr auto kGraceOnShutdown = std::chrono::seconds(5);
// A reply line this long is not one the bridge writes.
constexpr std::size_t kLongestReply = 16 * 1024 * 1024;

Result<json::Value> valueOf(const json::Value& reply) {
    const auto ok = reply.find("ok");
    if (ok == reply.end() || !ok->is_boolean()) {
        return failure(std::string(kUnreadable));
    }
    if (ok->get<bool>()) {
        return reply.value("value", json::Value::object());
    }
    const auto error = reply.find("error");
    if (error == reply.end() || !error->is_string()) {
        return failure(std::string(kUnreadable));
    }
    return failure(error->get<std::string>());
}

// The quick look-ups that the page asks for over and over (its state and the companion's
// account); every other request is an operation.
bool isLook(const json::Value& request) {
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string()) {
        return false;
    }
    const std::string& name = op->get_ref<const std::string&>();
    return name == "installed" || name == "running" || name == "runningEach" ||
           name == "readBridgeFile";
}

}  // namespace

namespace detail {

// One run of the bridge: its process, the thread that reads its replies and the requests
// waiting for them.
class BridgeSession {
  public:
    static Result<std::shared_ptr<BridgeSession>> start(const WineBridgeOptions& options);
    BridgeSession(PipedChild child, UniqueFd stopReading, UniqueFd stopSignal);
    ~BridgeSession();
    BridgeSession(const BridgeSession&) = delete;
    BridgeSession& operator=(const BridgeSession&) = delete;

    // Nothing when the session was rested before the request could be sent: it never reached
    // this bridge, and another may take it.
    std::optional<Result<json::Value>> exchange(const Context* context, json::Value request,
                                                std::chrono::milliseconds quickLimit);
    bool dead() const;
    // Ends the bridge's input, so that it ends, when no request waits for a reply; from then on
    // the session takes no request. Whether it did.
    bool restIfIdle();
    bool rested() const;
    pid_t pid() const { return pid_; }

  private:
    void readReplies();
    // Reads what the pipe holds; true once the output has ended.
    bool readAvailable(std::string& buffered);
    void deliver(std::string_view line);
    bool send(std::string_view line, Clock::time_point limit);
    void cancel(std::uint64_t id, std::chrono::milliseconds quickLimit);
    // The bridge cannot be used any more: every waiting request fails at once.
    void markDead();

    PipedChild child_;
    const pid_t pid_;
    UniqueFd stopReading_;
    UniqueFd stopSignal_;
    std::mutex writing_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Requests waiting for a reply, by id; the reply once it has come.
    std::map<std::uint64_t, std::optional<json::Value>> waiting_;
    std::uint64_t nextId_ = 1;
    bool dead_ = false;
    bool rested_ = false;

    std::thread reader_;
};

Result<std::shared_ptr<BridgeSession>> BridgeSession::start(const WineBridgeOptions& options) {
    auto environment = options.environment;
    environment.emplace_back("WINEDEBUG", "-all");
    auto child = PipedChild::start(options.command, environment, options.withheld,
                                   options.inheritStandardError);
    if (!child) {
        return std::unexpected(Error::wrap(child.error(), "winsys-bridge cannot start: %w"));
    }
    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0) {
        return failure("winsys-bridge cannot start: no pipe");
    }
    return std::make_shared<BridgeSession>(std::move(*child), UniqueFd(stop[0]), UniqueFd(stop[1]));
}

BridgeSession::BridgeSession(PipedChild child, UniqueFd stopReading, UniqueFd stopSignal)
    : child_(std::move(child)),
      pid_(child_.pid()),
      stopReading_(std::move(stopReading)),
      stopSignal_(std::move(stopSignal)) {
    reader_ = std::thread([this] { readReplies(); });
}

BridgeSession::~BridgeSession() {
    {
        std::lock_guard lock(writing_);
        child_.closeInput();
    }
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kGraceOnShutdown, [this] { return dead_; });
    }
    child_.kill();
    // The reader may still wait on an output that a process Wine started keeps open.
    const char stop = 0;
    while (::write(stopSignal_.get(), &stop, 1) < 0 && errno == EINTR) {
    }
    reader_.join();
}

bool BridgeSession::dead() const {
    std::lock_guard lock(mutex_);
    return dead_;
}

bool BridgeSession::restIfIdle() {
    {
        std::lock_guard lock(mutex_);
        if (dead_ || rested_ || !waiting_.empty()) {
            return false;
        }
        rested_ = true;
    }
    std::lock_guard lock(writing_);
    child_.closeInput();
    return true;
}

bool BridgeSession::rested() const {
    std::lock_guard lock(mutex_);
    return rested_;
}

void BridgeSession::markDead() {
    {
        std::lock_guard lock(mutex_);
        dead_ = true;
    }
    changed_.notify_all();
}

bool BridgeSession::send(std::string_view line, Clock::time_point limit) {
    std::lock_guard lock(writing_);
    if (child_.write(line, limit)) {
        return true;
    }
    // Half a line may be in the pipe, and whatever follows would be read as part of it.
    child_.terminate();
    markDead();
    return false;
}

void BridgeSession::cancel(std::uint64_t id, std::chrono::milliseconds quickLimit) {
    std::uint64_t cancelId;
    {
        std::lock_guard lock(mutex_);
        cancelId = nextId_++;
    }
    // Nobody waits for this reply: the reader drops it.
    const json::Value message = {{"id", cancelId}, {"op", "cancel"}, {"target", id}};
    send(message.dump() + "\n", Clock::now() + quickLimit);
}

std::optional<Result<json::Value>> BridgeSession::exchange(const Context* context,
                                                           json::Value request,
                                                           std::chrono::milliseconds quickLimit) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        if (rested_) {
            return std::nullopt;
        }
        if (dead_) {
            return failure(std::string(kEnded));
        }
        id = nextId_++;
        waiting_.emplace(id, std::nullopt);
    }
    const auto forget = [&] {
        std::lock_guard lock(mutex_);
        waiting_.erase(id);
    };
    request["id"] = id;
    std::string line;
    try {
        line = request.dump() + "\n";
    } catch (const json::Value::exception&) {
        forget();
        return failure(std::string(kNotUtf8));
    }
    // One bound for the whole of a quick request: writing it and waiting for its reply.
    const auto limit = Clock::now() + quickLimit;
    if (!send(line, limit)) {
        forget();
        return failure(std::string(kEnded));
    }

    std::atomic<bool> contextEnded = false;
    // Declared before the lock below, so it is destroyed after the lock is released: its
    // destruction waits for a callback that may be taking that lock.
    EndCallback onEnd;
    if (context != nullptr) {
        onEnd = context->onEnd([&] {
            {
                std::lock_guard lock(mutex_);
                contextEnded = true;
            }
            changed_.notify_all();
        });
    }
    std::unique_lock lock(mutex_);
    const auto answered = [&] { return waiting_.at(id).has_value() || dead_; };
    const auto settled = [&] { return answered() || contextEnded; };
    if (context != nullptr) {
        changed_.wait(lock, settled);
    } else {
        changed_.wait_until(lock, limit, settled);
    }
    if (!answered()) {
        lock.unlock();
        cancel(id, quickLimit);
        lock.lock();
        if (contextEnded) {
            // A run's process ends with the request: wait for the bridge to say it has.
            changed_.wait_until(lock, Clock::now() + quickLimit, answered);
        }
    }
    std::optional<json::Value> reply = std::move(waiting_.at(id));
    waiting_.erase(id);
    lock.unlock();

    if (contextEnded) {
        if (auto error = context->err()) {
            return std::unexpected(*error);
        }
    }
    if (!reply) {
        return failure(std::string(dead() ? kEnded : kNoAnswer));
    }
    return valueOf(*reply);
}

void BridgeSession::deliver(std::string_view line) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // Read by the common rules, depth limit included: the reply is copied out to its caller,
    // and a copy recurses once per level of nesting.
    auto parsed = json::parse(line, json::Trailing::whitespaceOnly);
    if (!parsed || !parsed->is_object()) {
        return;
    }
    json::Value reply = std::move(*parsed);
    const auto id = reply.find("id");
    if (id == reply.end() || !id->is_number_unsigned()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        auto waiting = waiting_.find(id->get<std::uint64_t>());
        if (waiting == waiting_.end() || waiting->second) {
            return;
        }
        waiting->second = std::move(reply);
    }
    changed_.notify_all();
}

bool BridgeSession::readAvailable(std::string& buffered) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(child_.output(), chunk, sizeof chunk);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno != EAGAIN;
        }
        buffered.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = buffered.find('\n', start)) != std::string::npos;
             start = end + 1) {
            deliver(std::string_view(buffered).substr(start, end - start));
        }
        buffered.erase(0, start);
        if (buffered.size() > kLongestReply) {
            return true;
        }
    }
}

void BridgeSession::readReplies() {
    std::string buffered;
    pollfd watched[3] = {{child_.output(), POLLIN, 0},
                         {stopReading_.get(), POLLIN, 0},
                         {child_.endSignal(), POLLIN, 0}};
    const nfds_t count = child_.endSignal() >= 0 ? 3 : 2;
    for (;;) {
        if (poll(watched, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (watched[1].revents != 0) {
            break;
        }
        // The process has ended: its last replies are in the pipe already, and a process it
        // left behind may hold the pipe open, so the end of the output may never come.
        const bool exited = count == 3 && watched[2].revents != 0;
        if ((watched[0].revents != 0 || exited) && readAvailable(buffered)) {
            break;
        }
        if (exited) {
            break;
        }
    }
    markDead();
}

}  // namespace detail

std::vector<std::string> wineBridgeCommand(const std::filesystem::path& bridgeProgram) {
    return {"wine", bridgeProgram.string()};
}

WineBridge::WineBridge(WineBridgeOptions options) : options_(std::move(options)) {}

WineBridge::~WineBridge() = default;

Result<std::shared_ptr<detail::BridgeSession>> WineBridge::session() {
    std::lock_guard lock(mutex_);
    if (session_ && !session_->dead() && !session_->rested()) {
        return session_;
    }
    session_.reset();
    auto started = detail::BridgeSession::start(options_);
    if (!started) {
        return std::unexpected(started.error());
    }
    session_ = *started;
    return session_;
}

Result<json::Value> WineBridge::exchange(const Context* context, json::Value request) {
    if (context != nullptr) {
        if (auto ended = context->err()) {
            return std::unexpected(*ended);
        }
    }
    if (!isLook(request)) {
        lastOperation_ = std::chrono::steady_clock::now().time_since_epoch().count();
    }
    for (;;) {
        auto current = session();
        if (!current) {
            return std::unexpected(current.error());
        }
        // A session rested between session() and the exchange never saw the request: the
        // next session() starts a new bridge for it.
        auto reply = (*current)->exchange(context, request, options_.quickLimit);
        if (!reply) {
            continue;
        }
        if (*reply) {
            answered_ = true;
        }
        return std::move(*reply);
    }
}

bool WineBridge::rest() {
    std::lock_guard lock(mutex_);
    if (!session_ || !session_->restIfIdle()) {
        return false;
    }
    answered_ = false;
    return true;
}

void WineBridge::releaseEnded() {
    std::lock_guard lock(mutex_);
    if (session_ && session_->dead()) {
        session_.reset();
    }
}

std::chrono::steady_clock::time_point WineBridge::lastOperation() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(lastOperation_.load()));
}

Result<json::Value> WineBridge::request(json::Value request) {
    return exchange(nullptr, std::move(request));
}

Result<json::Value> WineBridge::request(const Context& context, json::Value request) {
    return exchange(&context, std::move(request));
}

pid_t WineBridge::processId() const {
    std::lock_guard lock(mutex_);
    return session_ && !session_->dead() && !session_->rested() ? session_->pid() : -1;
}

}  // namespace lumivox
