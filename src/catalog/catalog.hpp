#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog_records.hpp"
#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/http_client.hpp"
#include "core/settings.hpp"

namespace lumivox {

// What a client is built from besides the server address: the endpoints and keys (the build's
// settings in the product), the shared transport and the clock. Tests may shorten the time-outs;
// the product never does.
struct ClientEnvironment {
    Settings settings = Settings::fromBuild();
    std::shared_ptr<HttpTransport> transport;
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    std::chrono::milliseconds catalogTimeout = std::chrono::seconds(30);
    std::chrono::milliseconds feedTimeout = std::chrono::seconds(15);
};

// The launcher's connection to its catalog server, the signed feeds and the companion feed.
// Built once by NewClient and never changed; every member may run on any thread at once.
class Client {
  public:
    // The configured server's origin, trailing "/" removed.
    std::string Server;
    // Catalog requests and signed update feeds: 30-second whole-exchange limit, no redirects.
    HttpClient HTTP;
    std::string fallbackFeed;
    std::string updateFeed;
    // Empty means the built-in key.
    Bytes updateKey;
    std::vector<std::string> corvantisFeeds;
    // Empty means the built-in key.
    Bytes corvantisKey;

    // The endpoints, keys and clock the client was built with.
    Settings settings;
    std::shared_ptr<const Clock> clock;
    std::chrono::milliseconds feedTimeout{};

    // Address rules.
    bool SameServer(std::string_view url) const;
    bool updateURL(std::string_view url) const;
    bool primaryUpdateURL(std::string_view url) const;
    std::string primaryMirror(std::string_view url) const;

    // Catalog server.
    struct GetResult {
        std::optional<int> status;  // none when the exchange failed
        std::optional<Error> error;
    };
    // A JSON GET of Server + path; on 200 the first JSON value of the body is handed to
    // `decode` (a function taking a json::Value and returning Status).
    template <typename Decode>
    GetResult get(const Context& context, std::string_view path, Decode&& decode) const;
    Result<lumivox::Catalog> primaryCatalog(const Context& context) const;
    lumivox::Catalog legacyCatalog(const Context& context) const;
    Result<lumivox::Catalog> checked(lumivox::Catalog catalog) const;

    // Signed update feeds.
    Result<lumivox::Catalog> suiteCatalog(const Context& context) const;
    Result<lumivox::Catalog> signedCatalog(const Context& context, std::string_view url,
                                           bool primary) const;
    Result<lumivox::Catalog> fallbackCatalog(const Context& context) const;

    // Companion release feed. The App is always at least corvantisApp().
    std::pair<App, std::optional<Error>> corvantisCatalog(const Context& context) const;
    std::pair<App, std::optional<Error>> readCorvantisFeed(const Context& context,
                                                           std::string_view feedUrl) const;
    bool corvantisInstallerURL(std::string_view url, const CorvantisRelease& release) const;
    HttpClient corvantisHTTP(std::chrono::milliseconds timeout) const;
    App corvantisApp() const;

    // The catalog the manager shows: the suite and the companion, fetched at the same time.
    Result<lumivox::Catalog> Catalog(const Context& context) const;

  private:
    GetResult getJson(const Context& context, std::string_view path,
                      const std::function<Status(const json::Value&)>& decode) const;
};

Client NewClient(std::string_view server, ClientEnvironment environment);

// Checks a signed suite envelope and returns the unsanitised catalog it carries.
Result<Catalog> verifyUpdateCatalog(std::string_view body, std::span<const std::uint8_t> key,
                                    std::int64_t now);
// verifyUpdateCatalog's steps after the signature check, on payload bytes it has verified.
// Only verifyUpdateCatalog and the suite feed's fuzz target call it.
Result<Catalog> updateCatalogFromPayload(std::span<const std::uint8_t> payload, std::int64_t now);
// Checks a companion feed document under a 32-byte Ed25519 key.
Result<CorvantisRelease> verifyCorvantisRelease(std::string_view document,
                                                std::span<const std::uint8_t> key);

template <typename Decode>
Client::GetResult Client::get(const Context& context, std::string_view path,
                              Decode&& decode) const {
    return getJson(context, path, std::function<Status(const json::Value&)>(decode));
}

}  // namespace lumivox
