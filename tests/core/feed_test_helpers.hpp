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

#include "core/base64.hpp"
#include "core/catalog.hpp"
#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"
#include "platform/curl_transport.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch_directory.hpp"
#include "support/test_certificates.hpp"

namespace lumivox::feed_test {

// The clock the feeds are judged by; a test moves it instead of waiting.
class TestClock final : public Clock {
  public:
    explicit TestClock(std::int64_t unixSeconds) : seconds_(unixSeconds) {}
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::time_point(std::chrono::seconds(seconds_.load()));
    }
    void set(std::int64_t unixSeconds) { seconds_.store(unixSeconds); }

  private:
    std::atomic<std::int64_t> seconds_;
};

inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline KeyPair freshEcdsaKeys() {
    auto keys = generateEcdsaP256();
    if (!keys) {
        throw std::runtime_error("cannot generate a P-256 key: " + keys.error().text());
    }
    return *keys;
}

inline KeyPair freshEd25519Keys() {
    auto keys = generateEd25519();
    if (!keys) {
        throw std::runtime_error("cannot generate an Ed25519 key: " + keys.error().text());
    }
    return *keys;
}

inline Bytes ecdsaSign(const KeyPair& keys, std::span<const std::uint8_t> message) {
    auto signature = signEcdsaP256(keys.privateKey, message);
    if (!signature) {
        throw std::runtime_error("cannot sign: " + signature.error().text());
    }
    return *signature;
}

inline Bytes ed25519Sign(const KeyPair& keys, std::span<const std::uint8_t> message) {
    auto signature = signEd25519(keys.privateKey, message);
    if (!signature) {
        throw std::runtime_error("cannot sign: " + signature.error().text());
    }
    return *signature;
}

// A suite envelope: {"signed_update": base64url(payload) "." base64url(signature)}.
inline std::string updateEnvelope(std::string_view signedText) {
    return json::Value{{"signed_update", signedText}}.dump();
}

inline std::string signedUpdateText(const KeyPair& keys, std::string_view payload) {
    return base64UrlEncode(bytesOf(payload)) + "." +
           base64UrlEncode(ecdsaSign(keys, bytesOf(payload)));
}

inline std::string signedUpdateEnvelope(const KeyPair& keys, const json::Value& payload) {
    return updateEnvelope(signedUpdateText(keys, payload.dump()));
}

inline json::Value updatePayload(std::int64_t issuedAt, std::int64_t expiresAt,
                                 json::Value catalog) {
    return {{"purpose", "quorvale-updates/1"},
            {"issued_at", issuedAt},
            {"expires_at", expiresAt},
            {"catalog", std::move(catalog)}};
}

// A companion feed document: Base64 payload and Base64 Ed25519 signature over its bytes.
inline std::string corvantisDocument(const KeyPair& keys, std::string_view payload) {
    return json::Value{{"payload", base64Encode(bytesOf(payload))},
                       {"signature", base64Encode(ed25519Sign(keys, bytesOf(payload)))}}
        .dump();
}

inline json::Value corvantisRecord(std::string_view version) {
    return {{"version", version},
            {"file", "Corvantis-" + std::string(version) + "-setup.exe"},
            {"size", 48'213'504},
            {"sha256", std::string(64, 'a')},
            {"app_sha256", std::string(64, '7')}};
}

// A JSON document padded with trailing white space to exactly `size` bytes.
inline std::string paddedTo(std::string document, std::size_t size) {
    if (document.size() > size) {
        throw std::runtime_error("document already larger than the padded size");
    }
    document.append(size - document.size(), ' ');
    return document;
}

// The product's host layout under the reserved .example domain, with keys made for the test.
inline Settings exampleSettings(const KeyPair& updateKeys, const KeyPair& corvantisKeys) {
    Settings settings;
    settings.defaultServer = "https://catalog.lumivox.example";
    settings.mainSite = "https://www.lumivox.example";
    settings.companionHost = "https://desktop.corvantis.example";
    settings.updateHost = "updates.lumivox.example";
    settings.downloadPage = "https://download.lumivox.example/download";
    settings.updateKey = base64Encode(updateKeys.publicKey);
    settings.corvantisKey = base64Encode(corvantisKeys.publicKey);
    settings.version = "0.1.22";
    return settings;
}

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
