#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/json.hpp"
#include "platform/windows/winsys/bridge/bridge_operations.hpp"

namespace lumivox::winsys {

// Serves requests, one JSON object per line, from `input` and writes one reply line per
// request to `output` (docs/winsys-bridge.md). The quick look-ups (the registry, the process
// list, path translation) are answered in turn as they are read; every other request runs on
// a thread of its own, so a long Close or Run holds up nothing else. Replies go out as requests
// finish, in any order, and carry the request's id. A request is cancelled by id.
class BridgeServer {
  public:
    BridgeServer(HANDLE input, HANDLE output, BridgeServices services);
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Serves until the input ends, then cancels what still runs and returns once every
    // request has been answered.
    void serve();

  private:
    void handleLine(std::string_view line);
    void begin(json::Value id, json::Value request);
    json::Ordered cancel(const json::Value& request);
    void reply(const json::Value& id, const Result<json::Ordered>& result);
    void writeLine(std::string line);
    void cancelAll();
    // Joins the threads of requests that have been answered.
    void joinFinished();

    HANDLE input_;
    HANDLE output_;
    BridgeServices services_;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::mutex writing_;
    std::mutex pendingMutex_;
    // The cancel function of every request still running, by its id's JSON text.
    std::map<std::string, CancelFunction> pending_;
    // Touched by the reading thread only.
    std::vector<Worker> workers_;
};

}  // namespace lumivox::winsys
