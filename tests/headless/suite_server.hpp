/*
 * Gives tests HTTP content that they can change and count while the host is running. Both classes
 * register a handler on a loopback server when constructed; the handler then answers from the
 * object's current fields on a server thread. The test thread changes the same fields through put,
 * remove and set, so a mutex guards each access. The handlers hold a pointer to their object, so
 * it must stay where it was built for as long as requests can arrive.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "support/gate.hpp"
#include "support/loopback_server.hpp"

namespace lumivox::headless_test {

// Files served by a loopback server: whole, missing (404), or trickled out slowly until the
// client goes away, so that a download can be caught half-way.
class FileRoutes {
  public:
    // Serves the files under `folder` ("/files/").
    explicit FileRoutes(test_support::LoopbackServer& server,
                        const std::string& folder = "/files/") {
        // The capture is the path after the folder, so /files/ovidra-2.0.0.exe looks up
        // "ovidra-2.0.0.exe".
        server.routes().Get(folder + "(.*)", [this](const httplib::Request& request,
                                                    httplib::Response& response) {
            std::string name = request.matches[1];
            std::lock_guard lock(mutex_);
            // Counted before the lookup, so requests answered with 404 are included in hits().
            ++hits_[name];
            auto found = files_.find(name);
            if (found == files_.end()) {
                response.status = 404;
                return;
            }
            if (!slow_.contains(name)) {
                response.set_content(found->second, "application/octet-stream");
                return;
            }
            // The provider runs after this handler has returned and released the lock. It
            // therefore owns a copy, which a later put or remove cannot change under it.
            auto content = std::make_shared<std::string>(found->second);
            response.set_content_provider(
                content->size(), "application/octet-stream",
                [content, released = released_](std::size_t offset, std::size_t,
                                                httplib::DataSink& sink) {
                    // Small pieces with pauses; a client that left ends the loop, and so
                    // does the end of the test.
                    std::size_t piece = std::min<std::size_t>(8 * 1024, content->size() - offset);
                    // The gate doubles as the pause: it normally times out after 40 ms and the
                    // piece is sent. Content of 200 KiB thus takes 25 pieces and at least one
                    // second. Once the gate is open, returning false breaks off the transfer.
                    if (released->waitFor(std::chrono::milliseconds(40))) {
                        return false;
                    }
                    return sink.write(content->data() + offset, piece);
                });
        });
    }
    // Wakes any transfer still pausing, so that it ends at once. The providers share ownership of
    // the gate, which stays valid for them after this object is gone.
    ~FileRoutes() { released_->open(); }

    void put(const std::string& name, std::string content, bool slow = false) {
        std::lock_guard lock(mutex_);
        files_[name] = std::move(content);
        if (slow) {
            slow_[name] = true;
        }
    }
    void remove(const std::string& name) {
        std::lock_guard lock(mutex_);
        files_.erase(name);
    }
    // A name that was never requested gives 0; the lookup adds it, which is why the method is not
    // const.
    int hits(const std::string& name) {
        std::lock_guard lock(mutex_);
        return hits_[name];
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::map<std::string, bool> slow_;
    std::map<std::string, int> hits_;
    std::shared_ptr<test_support::Gate> released_ = std::make_shared<test_support::Gate>();
};

// A JSON document served at one path, replaceable while the server runs.
class DocumentRoute {
  public:
    DocumentRoute(test_support::LoopbackServer& server, const std::string& path) {
        server.routes().Get(path, [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            ++hits_;
            response.status = status_;
            response.set_content(body_, "application/json");
        });
    }
    // Body and status change under one lock, so a request never sees a new body with an old
    // status. Leaving out the status sets it back to 200, even after an error status; the hit
    // count carries on.
    void set(std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
        status_ = status;
    }
    int hits() {
        std::lock_guard lock(mutex_);
        return hits_;
    }

  private:
    std::mutex mutex_;
    std::string body_ = "{}";
    int status_ = 200;
    int hits_ = 0;
};

}  // namespace lumivox::headless_test
