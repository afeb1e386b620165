#include "headless/call_loop.hpp"

#include <istream>
#include <ostream>
#include <thread>

#include "headless/call_protocol.hpp"

namespace lumivox::headless {

CallLoop::CallLoop() : inbox_(std::make_shared<Inbox>()) {}

void CallLoop::requestExit() {
    {
        std::lock_guard lock(inbox_->mutex);
        inbox_->exitRequested = true;
    }
    inbox_->changed.notify_all();
}

void CallLoop::run(const std::vector<Binding>& table, std::istream& in, std::ostream& out) {
    // Detached: after an exit request it may stay blocked on input that never comes; it holds
    // the inbox, not the loop.
    std::thread([inbox = inbox_, &in] {
        std::string line;
        while (std::getline(in, line)) {
            {
                std::lock_guard lock(inbox->mutex);
                inbox->lines.push_back(std::move(line));
            }
            inbox->changed.notify_all();
        }
        {
            std::lock_guard lock(inbox->mutex);
            inbox->ended = true;
        }
        inbox->changed.notify_all();
    }).detach();

    while (true) {
        std::string line;
        {
            std::unique_lock lock(inbox_->mutex);
            inbox_->changed.wait(lock, [this] {
                return inbox_->exitRequested || !inbox_->lines.empty() || inbox_->ended;
            });
            if (inbox_->exitRequested || inbox_->lines.empty()) {
                return;
            }
            line = std::move(inbox_->lines.front());
            inbox_->lines.pop_front();
        }
        if (auto answer = serveLine(table, line)) {
            out << *answer << '\n' << std::flush;
        }
    }
}

}  // namespace lumivox::headless
