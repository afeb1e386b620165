#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"
#include "feed_documents.hpp"
#include "platform/linux/curl_transport.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch_directory.hpp"
#include "support/test_certificates.hpp"

namespace lumivox::feed_test {

// HTTPS servers standing in for the product's hosts on loopback, and a real transport that
// trusts the test's authority and connects those host names to them. Register routes on
// host(...) before calling transport(); unreachable(...) names a host whose port refuses.
class ExampleHosts {
  public:
    ExampleHosts() { authority_.writeCertificate(caFile()); }

    // The server for `hostAndPort` ("www.lumivox.example:443"), made on first use.
    test_support::LoopbackServer& host(const std::string& hostAndPort) {
        auto& server = servers_[hostAndPort];
        if (!server) {
            std::string name = hostAndPort.substr(0, hostAndPort.rfind(':'));
            server = std::make_unique<test_support::LoopbackServer>(
                authority_.issueServerCertificate({name}));
        }
        return *server;
    }

    void unreachable(const std::string& hostAndPort) {
        test_support::LoopbackServer closed;
        closed.start();
        refusedMapping_.push_back(closed.connectTo(hostAndPort));
        closed.stop();  // nothing listens on that port any more
    }

    // Starts every server and returns a transport that reaches them.
    std::shared_ptr<HttpTransport> transport() {
        CurlTransportOptions options;
        options.proxy = CurlTransportOptions::Proxy::none;
        options.caFile = caFile().string();
        options.connectTo = refusedMapping_;
        for (auto& [hostAndPort, server] : servers_) {
            server->start();
            options.connectTo.push_back(server->connectTo(hostAndPort));
        }
        return std::make_shared<CurlTransport>(options);
    }

  private:
    std::filesystem::path caFile() const { return scratch_.path() / "ca.pem"; }

    test_support::ScratchDirectory scratch_;
    test_support::TestCertificateAuthority authority_;
    std::map<std::string, std::unique_ptr<test_support::LoopbackServer>> servers_;
    std::vector<std::string> refusedMapping_;
};

// Passes every request on to a real transport and notes the addresses it was asked for, so a
// test can see requests that never reached a server (a context that had already ended).
class RecordingTransport final : public HttpTransport {
  public:
    explicit RecordingTransport(std::shared_ptr<HttpTransport> inner) : inner_(std::move(inner)) {}

    Result<std::unique_ptr<HttpResponse>> send(const Context& context,
                                               const HttpRequest& request) override {
        {
            std::lock_guard lock(mutex_);
            urls_.push_back(request.url);
        }
        return inner_->send(context, request);
    }

    std::vector<std::string> urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }

  private:
    std::shared_ptr<HttpTransport> inner_;
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
};

// Counts the requests that reach one route.
struct RouteHits {
    std::atomic<int> count{0};
    std::string lastAccept;  // written by the handler before the count goes up
};

// Serves `body` with `status` at `path` on `server`, counting the requests.
inline void serve(test_support::LoopbackServer& server, const std::string& path, int status,
                  std::string body, RouteHits& hits) {
    server.routes().Get(path, [status, body = std::move(body), &hits](
                                  const httplib::Request& request, httplib::Response& response) {
        hits.lastAccept = request.get_header_value("Accept");
        ++hits.count;
        response.status = status;
        response.set_content(body, "application/json");
    });
}

}  // namespace lumivox::feed_test
