#include <array>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "catalog/catalog.hpp"
#include "catalog/catalog_records.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "release/arguments.hpp"
#include "release/commands.hpp"
#include "release/files.hpp"
#include "release/key_file.hpp"

namespace lumivox::release {
namespace {

// What the launcher accepts: the largest envelope and the longest validity window.
constexpr std::size_t kEnvelopeLimit = 524'288;
constexpr std::int64_t kLongestWindow = 604'800;
constexpr std::string_view kPurpose = "quorvale-updates/1";
// A catalog file may be laid out generously; only the signed envelope has a hard limit.
constexpr std::size_t kCatalogFileLimit = 16 * 1024 * 1024;

constexpr std::array<OptionSpec, 4> kOptions = {{
    {.name = "--key", .required = true},
    {.name = "--catalog", .required = true},
    {.name = "--expires-in", .required = true},
    {.name = "--issued-at"},
}};

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::int64_t currentUnixSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The catalog exactly as the launcher will read it: decoded with its rules and written back,
// so keys it would ignore or match only by letter case leave no ambiguity in what is signed.
std::expected<json::Value, Failure> readCatalogDocument(const std::string& path) {
    auto text = readSmallFile(path, kCatalogFileLimit);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto parsed = json::parse(*text, json::Trailing::whitespaceOnly);
    if (!parsed) {
        return inputError(path + " is not a valid catalog document: " + parsed.error().text());
    }
    if (!parsed->is_object()) {
        return inputError(path + " is not a valid catalog document: it is not a JSON object");
    }
    auto catalog = decodeCatalog(*text);
    if (!catalog) {
        return inputError(path + " is not a valid catalog document: " + catalog.error().text());
    }
    return toJson(*catalog);
}

}  // namespace

Outcome signSuite(std::span<const std::string_view> args) {
    auto parsed = Arguments::parse(args, kOptions, {});
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    auto expiresIn = parseSeconds("--expires-in", *parsed->value("--expires-in"));
    if (!expiresIn) {
        return std::unexpected(expiresIn.error());
    }
    std::int64_t issuedAt = currentUnixSeconds();
    if (auto given = parsed->value("--issued-at")) {
        auto seconds = parseSeconds("--issued-at", *given);
        if (!seconds) {
            return std::unexpected(seconds.error());
        }
        issuedAt = *seconds;
    }
    // A window of zero seconds would publish a feed that is expired the moment it is signed.
    if (*expiresIn < 1 || *expiresIn > kLongestWindow) {
        return inputError("--expires-in must be 1 to " + std::to_string(kLongestWindow) +
                          " seconds; the launcher refuses a longer validity window");
    }
    if (issuedAt > std::numeric_limits<std::int64_t>::max() - *expiresIn) {
        return inputError("--issued-at is too far in the future");
    }

    auto key = readPrivateKeyFile(*parsed->value("--key"), KeyAlgorithm::ecdsaP256);
    if (!key) {
        return std::unexpected(key.error());
    }
    auto catalog = readCatalogDocument(*parsed->value("--catalog"));
    if (!catalog) {
        return std::unexpected(catalog.error());
    }

    nlohmann::ordered_json payload;
    payload["purpose"] = kPurpose;
    payload["issued_at"] = issuedAt;
    payload["expires_at"] = issuedAt + *expiresIn;
    payload["catalog"] = std::move(*catalog);
    const std::string payloadText = payload.dump();

    auto signature = signEcdsaP256(key->privateKey, bytesOf(payloadText));
    if (!signature) {
        return inputError("cannot sign: " + signature.error().text());
    }
    nlohmann::ordered_json envelope;
    envelope["signed_update"] =
        base64UrlEncode(bytesOf(payloadText)) + "." + base64UrlEncode(*signature);
    std::string envelopeText = envelope.dump();

    if (envelopeText.size() > kEnvelopeLimit) {
        return inputError("the signed feed would be " + std::to_string(envelopeText.size()) +
                          " bytes; the launcher reads at most " + std::to_string(kEnvelopeLimit));
    }
    // The launcher's own check, run at the moment of issue, so a feed that could never verify
    // is never published.
    if (auto verified = verifyUpdateCatalog(envelopeText, key->publicKey, issuedAt); !verified) {
        return inputError("the signed feed does not pass the launcher's check: " +
                          verified.error().text());
    }
    return envelopeText + "\n";
}

}  // namespace lumivox::release
