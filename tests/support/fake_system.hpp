#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/system.hpp"
#include "core/utf8_path.hpp"

namespace lumivox::test_support {

// Real files through the standard library: what the manager writes and reads is on disk, but
// neither link refusal nor holding is modelled (the adapters' own tests cover those).
class FakeNewFile final : public NewFile {
  public:
    FakeNewFile(std::ofstream stream, bool full) : stream_(std::move(stream)), full_(full) {}
    bool write(std::span<const char> bytes) override {
        if (full_) {
            return false;
        }
        stream_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return stream_.good();
    }
    bool close() override {
        stream_.close();
        return !stream_.fail();
    }

  private:
    std::ofstream stream_;
    bool full_;
};

class FakeHeldFile final : public HeldFile {
  public:
    FakeHeldFile(std::ifstream stream, std::function<void()> onRelease)
        : stream_(std::move(stream)), onRelease_(std::move(onRelease)) {}
    ~FakeHeldFile() override {
        stream_.close();
        if (onRelease_) {
            onRelease_();
        }
    }
    Result<std::size_t> read(std::span<char> into) override {
        stream_.read(into.data(), static_cast<std::streamsize>(into.size()));
        if (stream_.bad()) {
            return failure("cannot read the held file");
        }
        return static_cast<std::size_t>(stream_.gcount());
    }

  private:
    std::ifstream stream_;
    std::function<void()> onRelease_;
};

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
    // Every write to a new file fails, as on a full disk.
    std::atomic<bool> diskFull{false};
    // Called with the path before a file is held, as a file may be changed after its download.
    std::function<void(const std::string&)> beforeHold;
    // Called as a hold ends, once the file is no longer open.
    std::function<void()> onRelease;
    // What the system finds when a held program is about to start (RunHeld, SpawnHeld): an
    // error ends it before it runs. The default finds the held file.
    std::function<Status(const std::string&)> onHeldStart;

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
    // The publisher each held start was asked to check, in order (empty: none).
    std::vector<std::string> heldPublishers() const {
        std::lock_guard lock(mutex_);
        return heldPublishers_;
    }
    int installedQueries() const { return installedQueries_.load(); }
    // Directories asked about, one by one or together.
    int runningQueries() const { return runningQueries_.load(); }
    // Looks at the processes: each Running, and each RunningEach however many it asks about.
    int runningLooks() const { return runningLooks_.load(); }

    Status Close(const Context& context, std::string_view directory,
                 std::string_view executable) override {
        record({"close", std::string(directory), {std::string(executable)}});
        if (onClose) {
            return onClose(context, std::string(directory));
        }
        setRunning(std::string(directory), false);
        return {};
    }

    Result<std::unique_ptr<NewFile>> CreateNew(std::string_view path) override {
        std::ofstream stream(utf8Path(path), std::ios::binary | std::ios::trunc);
        if (!stream.is_open()) {
            return failure("cannot create " + std::string(path));
        }
        return std::make_unique<FakeNewFile>(std::move(stream), diskFull.load());
    }

    Result<std::unique_ptr<HeldFile>> Hold(std::string_view path) override {
        if (beforeHold) {
            beforeHold(std::string(path));
        }
        std::ifstream stream(utf8Path(path), std::ios::binary);
        if (!stream.is_open()) {
            return failure("cannot open " + std::string(path));
        }
        return std::make_unique<FakeHeldFile>(std::move(stream), onRelease);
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

    Result<std::int64_t> RunHeld(const Context& context, const HeldFile&,
                                 std::string_view publisher, std::string_view executable,
                                 const std::vector<std::string>& arguments) override {
        if (auto refused = heldStart(executable, publisher); !refused) {
            return std::unexpected(refused.error());
        }
        return Run(context, executable, arguments);
    }

    Status SpawnHeld(const HeldFile&, std::string_view publisher, std::string_view executable,
                     const std::vector<std::string>& arguments) override {
        if (auto refused = heldStart(executable, publisher); !refused) {
            return refused;
        }
        return Spawn(executable, arguments);
    }

    bool Running(std::string_view directory) override {
        ++runningLooks_;
        ++runningQueries_;
        std::lock_guard lock(mutex_);
        return running_.contains(std::string(directory));
    }

    // All answers from one look, as a real system's snapshot.
    std::vector<bool> RunningEach(std::span<const std::string> directories) override {
        ++runningLooks_;
        std::lock_guard lock(mutex_);
        std::vector<bool> running;
        for (const std::string& directory : directories) {
            ++runningQueries_;
            running.push_back(running_.contains(directory));
        }
        return running;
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
    Status heldStart(std::string_view executable, std::string_view publisher) {
        {
            std::lock_guard lock(mutex_);
            heldPublishers_.emplace_back(publisher);
        }
        return onHeldStart ? onHeldStart(std::string(executable)) : Status{};
    }

    void record(Call call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> heldPublishers_;
    std::map<std::string, lumivox::Installed> registry_;
    std::set<std::string> running_;
    std::vector<Call> calls_;
    std::atomic<int> installedQueries_{0};
    std::atomic<int> runningQueries_{0};
    std::atomic<int> runningLooks_{0};
};

}  // namespace lumivox::test_support
