#include "core/background_work.hpp"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace lumivox {

namespace detail {

struct BackgroundWorkState {
    struct Worker {
        std::uint64_t id = 0;
        std::thread thread;
        bool finished = false;
    };

    std::mutex mutex;
    std::condition_variable allDone;
    std::list<Worker> workers;
    int running = 0;
    std::uint64_t nextId = 1;

    // Taken under the mutex, joined outside it.
    std::vector<std::thread> takeFinished() {
        std::vector<std::thread> finished;
        for (auto worker = workers.begin(); worker != workers.end();) {
            if (worker->finished) {
                finished.push_back(std::move(worker->thread));
                worker = workers.erase(worker);
            } else {
                ++worker;
            }
        }
        return finished;
    }
};

}  // namespace detail

namespace {

void joinAll(std::vector<std::thread>& threads) {
    for (std::thread& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else if (thread.joinable()) {
            thread.join();
        }
    }
}

// A failure handler's own failure has nowhere left to go.
void reportFailure(const std::function<void()>& whenItFails) noexcept {
    if (!whenItFails) {
        return;
    }
    try {
        whenItFails();
    } catch (...) {
    }
}

}  // namespace

BackgroundWork::BackgroundWork() : state_(std::make_shared<detail::BackgroundWorkState>()) {}

BackgroundWork::~BackgroundWork() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& worker : state_->workers) {
            threads.push_back(std::move(worker.thread));
        }
        state_->workers.clear();
    }
    joinAll(threads);
}

void BackgroundWork::start(std::function<void()> task, std::function<void()> whenItFails) {
    try {
        std::vector<std::thread> finished;
        {
            std::lock_guard lock(state_->mutex);
            finished = state_->takeFinished();
        }
        joinAll(finished);

        std::lock_guard lock(state_->mutex);
        auto& worker = state_->workers.emplace_back();
        worker.id = state_->nextId++;
        auto run = [state = state_, id = worker.id, task = std::move(task),
                    whenItFails = whenItFails]() mutable {
            try {
                task();
            } catch (...) {
                reportFailure(whenItFails);
            }
            // What the task captured is released before it counts as ended, so that whoever
            // waits for the work finds the owner no longer held. It may be the owner's last
            // reference: the owner then ends here, on this thread.
            task = nullptr;
            whenItFails = nullptr;
            {
                std::lock_guard lock(state->mutex);
                --state->running;
                // Gone from the list when the owner's destructor took the threads.
                for (auto& entry : state->workers) {
                    if (entry.id == id) {
                        entry.finished = true;
                    }
                }
            }
            state->allDone.notify_all();
        };
        try {
            worker.thread = std::thread(std::move(run));
        } catch (...) {
            // No thread, so no task will count itself out, nor ever run.
            state_->workers.pop_back();
            throw;
        }
        ++state_->running;
    } catch (...) {
        reportFailure(whenItFails);
    }
}

void BackgroundWork::waitForAll() {
    std::vector<std::thread> finished;
    {
        std::unique_lock lock(state_->mutex);
        state_->allDone.wait(lock, [this] { return state_->running == 0; });
        finished = state_->takeFinished();
    }
    joinAll(finished);
}

}  // namespace lumivox
