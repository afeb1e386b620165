#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/system.hpp"

namespace lumivox::test_support {

// An in-memory operating system for manager tests: uninstall entries, folders with running
// processes, and scripted programs. Every call is recorded. Safe from any thread.
class FakeSystem final : public System {
  public:
    struct Call {
        std::string op;  // "close", "run", "start", "spawn", "openUrl"
        std::string path;
        std::vector<std::string> arguments;
    };

    // What Run does: given the program and its arguments, returns an exit code or an error.
    // The default exits with 0.
    std::function<Result<std::int64_t>(const Context&, const std::string&,
                                       const std::vector<std::string>&)>
        onRun;
    // What Close does after it is recorded; the default stops every process in the folder.
    std::function<Status(const Context&, const std::string&)> onClose;
    std::function<Status(const std::string&)> onStart;
    std::function<Status(const std::string&)> onSpawn;
    std::function<Status(const std::string&)> onOpenUrl;

    void install(const std::string& appId, lumivox::Installed record) {
        std::lock_guard lock(mutex_);
        registry_[appId] = std::move(record);
    }
    void uninstall(const std::string& appId) {
        std::lock_guard lock(mutex_);
        registry_.erase(appId);
    }
    void setRunning(const std::string& directory, bool running) {
        std::lock_guard lock(mutex_);
        if (running) {
            running_.insert(directory);
        } else {
            running_.erase(directory);
        }
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int installedQueries() const { return installedQueries_.load(); }
    int runningQueries() const { return runningQueries_.load(); }

    Status Close(const Context& context, std::string_view directory,
                 std::string_view executable) override {
        record({"close", std::string(directory), {std::string(executable)}});
        if (onClose) {
            return onClose(context, std::string(directory));
        }
        setRunning(std::string(directory), false);
        return {};
    }

    std::pair<lumivox::Installed, bool> Installed(std::string_view appId) override {
        ++installedQueries_;
        std::lock_guard lock(mutex_);
        auto found = registry_.find(std::string(appId));
        if (found == registry_.end()) {
            return {{}, false};
        }
        return {found->second, true};
    }

    Status OpenURL(std::string_view link) override {
        record({"openUrl", std::string(link), {}});
        return onOpenUrl ? onOpenUrl(std::string(link)) : Status{};
    }

    Result<std::int64_t> Run(const Context& context, std::string_view executable,
                             const std::vector<std::string>& arguments) override {
        record({"run", std::string(executable), arguments});
        if (onRun) {
            return onRun(context, std::string(executable), arguments);
        }
        return 0;
    }

    bool Running(std::string_view directory) override {
        ++runningQueries_;
        std::lock_guard lock(mutex_);
        return running_.contains(std::string(directory));
    }

    Status Spawn(std::string_view executable, const std::vector<std::string>& arguments) override {
        record({"spawn", std::string(executable), arguments});
        return onSpawn ? onSpawn(std::string(executable)) : Status{};
    }

    Status Start(std::string_view executable, std::string_view directory) override {
        record({"start", std::string(executable), {std::string(directory)}});
        return onStart ? onStart(std::string(executable)) : Status{};
    }

  private:
    void record(Call call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::map<std::string, lumivox::Installed> registry_;
    std::set<std::string> running_;
    std::vector<Call> calls_;
    std::atomic<int> installedQueries_{0};
    std::atomic<int> runningQueries_{0};
};

}  // namespace lumivox::test_support
