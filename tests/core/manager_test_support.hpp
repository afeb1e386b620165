#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "catalog/catalog.hpp"
#include "core/crypto.hpp"
#include "manager/manager.hpp"
#include "platform/linux/curl_transport.hpp"
#include "support/fake_system.hpp"
#include "support/loopback_server.hpp"
#include "support/manual_clock.hpp"
#include "support/scratch_directory.hpp"

namespace lumivox::manager_test {

using test_support::ManualClock;

// Polls `condition` until it holds or `limit` passes; for waiting on background tasks.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// A catalog server on http://127.0.0.1:PORT whose catalog document the test sets, serving
// installer files by path; a Manager built on it with a fake system and a manual clock.
class ManagerFixture : public ::testing::Test {
  protected:
    test_support::LoopbackServer server;
    test_support::ScratchDirectory scratch;
    std::shared_ptr<test_support::FakeSystem> system = std::make_shared<test_support::FakeSystem>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::atomic<int> catalogRequests = 0;
    std::atomic<int> catalogStatus = 200;
    // Installer answers still to break off a third of the way through what they send.
    std::atomic<int> installerDrops = 0;
    std::atomic<int> installerRequests = 0;
    // The transport's pauses before a resumed transfer pass at once.
    std::shared_ptr<ManualClock> transportClock = [] {
        auto stepping = std::make_shared<ManualClock>();
        stepping->stepsItself = true;
        return stepping;
    }();
    std::mutex documentMutex;
    std::string document = R"({"apps": []})";
    std::shared_ptr<Manager> manager;

    void SetUp() override {
        server.routes().Get("/v1/launcher", [this](const auto&, auto& response) {
            ++catalogRequests;
            std::lock_guard lock(documentMutex);
            response.status = catalogStatus.load();
            response.set_content(document, "application/json");
        });
        server.routes().Get(R"(/files/(.+))", [this](const auto& request, auto& response) {
            ++installerRequests;
            std::lock_guard lock(documentMutex);
            auto found = files.find(request.matches[1].str());
            if (found == files.end()) {
                response.status = 404;
                return;
            }
            // As a file server does: byte ranges under a validator.
            response.set_header("Accept-Ranges", "bytes");
            response.set_header("ETag", "\"" + std::to_string(found->second.size()) + "\"");
            if (installerDrops > 0) {
                --installerDrops;
                serveBreakingOff(response, found->second);
                return;
            }
            response.set_content(found->second, "application/octet-stream");
        });
        server.start();
        ClientEnvironment environment;
        environment.transport =
            std::make_shared<CurlTransport>(CurlTransportOptions{.clock = transportClock});
        auto client = std::make_shared<const Client>(NewClient(server.url("/"), environment));
        manager = std::make_shared<Manager>("0.1.22", client, system,
                                            (scratch.path() / "downloads").string(), clock);
    }

    // Sends a third of what the answer covers, then closes the connection.
    static void serveBreakingOff(httplib::Response& response, std::string content) {
        const std::size_t size = content.size();
        auto cut = std::make_shared<std::optional<std::size_t>>();
        response.set_content_provider(
            size, "application/octet-stream",
            [content = std::move(content), cut](std::size_t offset, std::size_t length,
                                                httplib::DataSink& sink) {
                if (!*cut) {
                    *cut = offset + length / 3;
                }
                if (offset >= **cut) {
                    return false;
                }
                const std::size_t piece = std::min({length, **cut - offset, std::size_t{65536}});
                return sink.write(content.data() + offset, piece);
            });
    }

    void setDocument(std::string text) {
        std::lock_guard lock(documentMutex);
        document = std::move(text);
    }

    // Publishes an installer and returns its catalog fields.
    std::string publish(const std::string& name, const std::string& content) {
        std::lock_guard lock(documentMutex);
        files[name] = content;
        return server.url("/files/" + name);
    }

    void refresh() { ASSERT_TRUE(manager->Refresh(Context::background())); }

    // The job as its task left it.
    Job waitForJobEnd() {
        manager->waitForBackgroundWork();
        std::optional<Job> last = manager->State().Job;
        EXPECT_TRUE(last.has_value());
        return last.value_or(Job{});
    }

    std::map<std::string, std::string> files;
};

// A catalog entry as the server publishes it.
inline std::string entry(const std::string& id, const std::string& appId, const std::string& latest,
                         const std::string& installerUrl, const std::string& digest,
                         const std::string& name = "") {
    json::Value app = {{"id", id},
                       {"name", name.empty() ? "App " + id : name},
                       {"app_id", appId},
                       {"executable", id + ".exe"},
                       {"latest", latest},
                       {"installer_url", installerUrl},
                       {"installer_sha256", digest}};
    return app.dump();
}

}  // namespace lumivox::manager_test
