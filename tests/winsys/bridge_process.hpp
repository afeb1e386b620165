#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "platform/windows/winsys/handles.hpp"

namespace lumivox::winsys_test {

// winsys-bridge.exe running as the Linux host runs it: requests written to its standard input
// through a pipe, replies read line by line from its standard output.
class BridgeProcess {
  public:
    BridgeProcess();
    ~BridgeProcess();
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    void send(const nlohmann::json& request);
    void sendRaw(std::string_view bytes);
    // The next reply line, parsed, in the order the bridge wrote them.
    std::optional<nlohmann::json> next(
        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The reply to request `id`; replies to other requests that come first stay queued.
    std::optional<nlohmann::json> replyTo(
        const nlohmann::json& id, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends one request and waits for its reply.
    nlohmann::json call(nlohmann::json request);

    // Ends the bridge's input, as a host that goes away does.
    void closeInput();
    // Whether the bridge's output ended (every writer of the pipe gone) within `timeout`.
    bool outputEnded(std::chrono::milliseconds timeout);
    std::optional<DWORD> waitForExit(std::chrono::milliseconds timeout) const;

  private:
    void readReplies();

    winsys::UniqueHandle process_;
    winsys::UniqueHandle input_;
    winsys::UniqueHandle output_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<nlohmann::json> replies_;
    bool ended_ = false;
    int nextId_ = 1000;
};

}  // namespace lumivox::winsys_test
