#include "platform/linux/wine/wine_session_rest.hpp"

namespace lumivox {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long the processes are looked at after userdef.reg was opened: the wineserver may open
// it before it holds the prefix folder open, which is how its process is told from others.
constexpr auto kLookForSession = std::chrono::seconds(5);

}  // namespace

WineSessionRest::WineSessionRest(std::shared_ptr<WineBridge> bridge, WinePrefixFiles files,
                                 bool filesFirst, WineRestOptions options)
    : bridge_(std::move(bridge)),
      files_(std::move(files)),
      options_(options),
      phase_(filesFirst ? Phase::files : Phase::bridge),
      bridgeSince_(SteadyClock::now()) {
    WineSessionWatch watch(files_.prefix());
    if (watch.watching()) {
        watch_ = std::move(watch);
    }
}

WineSessionRest::~WineSessionRest() {
    stopping_.second();
}

WineSessionRest::Answerer WineSessionRest::answerer() {
    std::lock_guard lock(mutex_);
    const auto now = SteadyClock::now();
    const auto toBridge = [&] {
        phase_ = Phase::bridge;
        bridgeSince_ = now;
        lastAnswers_.clear();
        return Answerer::bridge;
    };
    switch (phase_) {
        case Phase::bridge:
            return Answerer::bridge;
        case Phase::windingDown:
            // An operation has brought the bridge back.
            if (bridge_->answered()) {
                return toBridge();
            }
            if (!WinePrefixFiles::serverAlive(server_)) {
                // What the session wrote as it ended says nothing of a new one, but a new one
                // may have started since: one look at the processes tells.
                if (watch_) {
                    (void)watch_->sessionFileOpened();
                }
                phase_ = Phase::files;
                lastAnswers_.clear();
                bridge_->releaseEnded();
                lookForSessionSince_ = now;
                lookForNewSession(now);
                return Answerer::files;
            }
            if (now - windDownSince_ >= options_.windDown) {
                keptFor_ = server_;
                return toBridge();
            }
            return Answerer::lastAnswers;
        case Phase::files:
            if (bridge_->answered()) {
                return toBridge();
            }
            if (watch_ && watch_->sessionFileOpened()) {
                lookForSessionSince_ = now;
            }
            lookForNewSession(now);
            return Answerer::files;
    }
    return Answerer::bridge;
}

void WineSessionRest::lookForNewSession(std::chrono::steady_clock::time_point now) {
    if (!lookForSessionSince_ || warming_) {
        return;
    }
    if (files_.sessionServer()) {
        lookForSessionSince_.reset();
        warming_ = true;
        startBridge(SteadyClock::duration::zero());
    } else if (now - *lookForSessionSince_ >= kLookForSession) {
        lookForSessionSince_.reset();
    }
}

void WineSessionRest::startBridgeAfter(std::chrono::steady_clock::duration delay) {
    std::lock_guard lock(mutex_);
    startBridge(delay);
}

void WineSessionRest::startBridge(std::chrono::steady_clock::duration delay) {
    const auto started = [this] {
        std::lock_guard lock(mutex_);
        warming_ = false;
    };
    work_.start(
        [this, delay, started] {
            if (delay > SteadyClock::duration::zero() && stopping_.first.waitFor(delay)) {
                return;
            }
            // Any quick request starts the bridge; this one has no effect of its own.
            (void)bridge_->request(json::Value{{"op", "windowsPath"}, {"path", "/"}});
            started();
        },
        started);
}

std::optional<std::pair<Installed, bool>> WineSessionRest::lastAnswer(std::string_view appId) {
    std::lock_guard lock(mutex_);
    const auto found = lastAnswers_.find(appId);
    if (phase_ != Phase::windingDown || found == lastAnswers_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void WineSessionRest::remember(std::string_view appId, const std::pair<Installed, bool>& answer) {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::bridge) {
        return;
    }
    lastAnswers_.insert_or_assign(std::string(appId), answer);
    for (const auto& [id, known] : lastAnswers_) {
        if (known.second && !known.first.Location.empty()) {
            return;  // the look at the processes decides
        }
    }
    restIfQuiet();
}

void WineSessionRest::looked(bool anyRunning) {
    std::lock_guard lock(mutex_);
    if (!anyRunning) {
        restIfQuiet();
    }
}

void WineSessionRest::restIfQuiet() {
    const auto now = SteadyClock::now();
    if (phase_ != Phase::bridge || !watch_ || now - bridgeSince_ < options_.quiet ||
        now - bridge_->lastOperation() < options_.quiet) {
        return;
    }
    if (keptFor_) {
        if (WinePrefixFiles::serverAlive(*keptFor_)) {
            return;
        }
        keptFor_.reset();
    }
    // Found while the bridge still holds the session up, so that its end can be followed.
    const std::optional<pid_t> server = files_.sessionServer();
    if (!server || !bridge_->rest()) {
        return;
    }
    phase_ = Phase::windingDown;
    server_ = *server;
    windDownSince_ = now;
}

}  // namespace lumivox
