#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/settings.hpp"

// Signed feed documents, keys, the test clock and the product's host layout: what the feed and
// download tests of both builds share. The servers that stand in for the product's HTTPS hosts
// are in feed_test_helpers.hpp.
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

}  // namespace lumivox::feed_test
