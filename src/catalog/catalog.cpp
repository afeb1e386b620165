/*
 * Builds the client, fetches the catalog from its server over HTTP and strips what may not be
 * shown or installed. primaryCatalog asks for the whole list and, on a 404, has legacyCatalog
 * assemble one from per-app version requests; both go through getJson, and the result ends in
 * checked. There the address rules decide which installer links survive: SameServer for a server's
 * own catalog, the wider updateURL for one marked verifiedFallback. Methods after NewClient are
 * const and keep their working state in locals.
 */
#include "catalog/catalog.hpp"

#include <set>

#include "catalog/corvantis_identity.hpp"
#include "catalog/version_rules.hpp"
#include "core/ascii_text.hpp"
#include "core/url.hpp"

namespace lumivox {

namespace {

constexpr std::size_t kDocumentLimit = 4 * 1024 * 1024;
constexpr std::size_t kDrainLimit = 64 * 1024;

constexpr std::string_view kUnreachable =
    "サーバーに接続できません。インターネット接続を確認してください";
constexpr std::string_view kEmptyCatalog =
    "アプリの一覧が空です。しばらくしてからもう一度お試しください";

// Products that reach the catalog only through their own channels, never from a suite source:
// the companion (catalog/corvantis_identity.hpp) and the legacy agent.
constexpr std::string_view kAgentId = "agent";
constexpr std::string_view kAgentAppId = "{A71F3E08-6C25-4B9D-B0E4-3D58F9A2C617}";
constexpr std::string_view kAgentExecutable = "くおるべv4 Agent.exe";

// An origin that does not parse gives an empty host, which updateURL must skip.
std::string hostOf(std::string_view origin) {
    auto url = parseUrl(origin);
    return url ? url->host : std::string();
}

// One matching field is enough, so an entry under another id is still caught by its installer id
// or program name. Only the id is compared with case.
bool namesCorvantis(const App& app) {
    return app.ID == corvantis::kId ||
           equalIgnoringAsciiCase(app.AppID, corvantis::kInstallerAppId) ||
           equalIgnoringAsciiCase(app.Executable, corvantis::kDesktopProgram) ||
           equalIgnoringAsciiCase(app.Executable, corvantis::kSetupProgram);
}

bool namesLegacyAgent(const App& app) {
    return app.ID == kAgentId || equalIgnoringAsciiCase(app.AppID, kAgentAppId) ||
           app.Executable == kAgentExecutable;
}

}  // namespace

// Settings are read through a reference into `environment`, so they may be moved into the client
// only after the feed addresses are built.
Client NewClient(std::string_view server, ClientEnvironment environment) {
    Client client;
    std::string_view trimmed = server;
    while (trimmed.ends_with('/')) {
        trimmed.remove_suffix(1);
    }
    client.Server = std::string(trimmed);
    const Settings& settings = environment.settings;
    // Only the default server gets feed addresses. With any other, corvantisFeeds stays empty, and
    // Catalog then returns the suite result alone.
    if (client.Server == settings.defaultServer) {
        client.updateFeed = settings.defaultServer + "/updates/suite.json";
        client.fallbackFeed = settings.mainSite + "/updates/suite.json";
        client.corvantisFeeds = {settings.companionHost + "/desktop/releases/latest.json",
                                 settings.mainSite + "/desktop/releases/latest.json"};
    }
    client.HTTP = HttpClient(environment.transport, environment.catalogTimeout);
    client.settings = std::move(environment.settings);
    client.clock = std::move(environment.clock);
    client.feedTimeout = environment.feedTimeout;
    return client;
}

bool Client::SameServer(std::string_view url) const {
    auto target = parseUrl(url);
    auto server = parseUrl(Server);
    // Both addresses must parse, and one carrying user information is refused even when its host
    // matches.
    if (!target || !server || target->hasUserInfo) {
        return false;
    }
    if (target->scheme != "https") {
        // Plain http passes only when the configured server is itself http on the loopback
        // address. Host and port must still agree below: a server on port 8080 admits http to port
        // 8080 but not to 9090.
        bool loopbackServer =
            server->scheme == "http" && server->hostAndPort().starts_with("127.0.0.1:");
        if (target->scheme != "http" || !loopbackServer) {
            return false;
        }
    }
    return equalIgnoringAsciiCase(target->hostAndPort(), server->hostAndPort());
}

bool Client::updateURL(std::string_view url) const {
    if (SameServer(url)) {
        return true;
    }
    auto target = parseUrl(url);
    // Beyond the client's own server, an address must be https with no explicit port, user
    // information or non-empty fragment. A bare trailing "#" is tolerated.
    if (!target || target->scheme != "https" || target->hasUserInfo || target->hasPort ||
        (target->hasFragment && !target->fragment.empty())) {
        return false;
    }
    const std::string allowed[] = {hostOf(settings.mainSite), settings.updateHost,
                                   hostOf(settings.defaultServer)};
    for (const std::string& host : allowed) {
        // Without the empty check, a setting that gave no host would match a target whose host is
        // empty too.
        if (!host.empty() && target->host == host) {
            return true;
        }
    }
    return false;
}

Client::GetResult Client::getJson(const Context& context, std::string_view path,
                                  const std::function<Status(const json::Value&)>& decode) const {
    std::string url = Server + std::string(path);
    // A malformed address is reported with its own error, before any request is made, rather than
    // as an unreachable server.
    if (auto valid = HttpClient::checkRequestUrl(url); !valid) {
        return {std::nullopt, valid.error()};
    }
    auto response = HTTP.get(context, url, {{"Accept", "application/json"}});
    if (!response) {
        return {std::nullopt, Error(std::string(kUnreachable))};
    }
    int status = (*response)->status();
    // Any status but 200 comes back without an error, because the caller decides what it means:
    // primaryCatalog treats 404 as a cue to use the older requests.
    if (status != 200) {
        drainBody(**response, kDrainLimit);
        return {status, std::nullopt};
    }
    auto body = readBody(**response, kDocumentLimit);
    if (!body) {
        // An error can accompany status 200 from here on, so callers must look at the error before
        // the status.
        return {status, Error(std::string(kUnreachable))};
    }
    auto value = json::parse(*body, json::Trailing::ignored);
    if (!value) {
        return {status, value.error()};
    }
    if (auto decoded = decode(*value); !decoded) {
        return {status, decoded.error()};
    }
    return {status, std::nullopt};
}

Result<Catalog> Client::primaryCatalog(const Context& context) const {
    lumivox::Catalog catalog;
    auto got = get(context, "/v1/launcher",
                   [&](const json::Value& value) { return readCatalog(value, catalog); });
    if (got.error) {
        return std::unexpected(*got.error);
    }
    if (got.status == 404) {
        catalog = legacyCatalog(context);
    } else if (got.status != 200) {
        // The status is present here, since getJson leaves it out only together with an error.
        return failure("アプリの一覧を取得できませんでした（" + std::to_string(*got.status) + "）");
    }
    // Set before checked runs, whatever the document said, so that only installer addresses on
    // this server are admitted.
    catalog.verifiedFallback = false;
    return checked(std::move(catalog));
}

Catalog Client::legacyCatalog(const Context& context) const {
    lumivox::Catalog catalog;
    // Each app starts as a copy of its built-in entry; the server supplies only the release fields
    // and the manual's address is derived from the id.
    for (App app : suiteApps()) {
        Release release;
        auto got = get(context, "/" + app.ID + "/version",
                       [&](const json::Value& value) { return readRelease(value, release); });
        // One app's failure leaves out that app alone. If all fail, the list is empty and checked
        // turns it into an error.
        if (got.error || got.status != 200 || release.Latest.empty()) {
            continue;
        }
        app.Latest = release.Latest;
        app.InstallerURL = release.InstallerURL;
        app.InstallerSHA256 = release.InstallerSHA256;
        app.ReleaseNotes = release.ReleaseNotes;
        app.ManualURL = Server + "/manual#" + app.ID;
        catalog.Apps.push_back(std::move(app));
    }
    return catalog;
}

// Bad entries are dropped or trimmed rather than failing the whole catalog; the only failure is
// having no app left.
Result<Catalog> Client::checked(lumivox::Catalog catalog) const {
    auto admitted = [&](std::string_view url) {
        return catalog.verifiedFallback ? updateURL(url) : SameServer(url);
    };
    std::set<std::string, std::less<>> kept;
    std::vector<App> apps;
    for (const App& source : catalog.Apps) {
        if (namesCorvantis(source)) {
            continue;
        }
        App app = source;
        // These fields are cleared so that no source can supply them through its document.
        app.corvantis.reset();
        app.UpdateError.clear();
        app.Available.reset();
        app.UnavailableReason.clear();
        if (namesLegacyAgent(app)) {
            continue;
        }
        // An id enters `kept` only once its entry passes, so the first valid entry wins and a
        // malformed one does not block a later valid one with the same id.
        if (!isCatalogId(app.ID) || kept.contains(app.ID) || !isInstallerAppId(app.AppID) ||
            !isExecutableName(app.Executable) || app.Name.empty()) {
            continue;
        }
        // An app whose installer fails a check stays listed, but without an address or digest to
        // install from.
        if (!app.InstallerURL.empty() &&
            !(admitted(app.InstallerURL) && isDigest(app.InstallerSHA256) &&
              isVersion(app.Latest))) {
            app.InstallerURL.clear();
            app.InstallerSHA256.clear();
        }
        // Manuals must be on the configured server even when verifiedFallback widens the rule for
        // installers.
        if (!app.ManualURL.empty() && !SameServer(app.ManualURL)) {
            app.ManualURL.clear();
        }
        app.InstallerSHA256 = lowerAscii(app.InstallerSHA256);
        kept.insert(app.ID);
        apps.push_back(std::move(app));
    }
    if (catalog.Launcher) {
        const Release& launcher = *catalog.Launcher;
        // Unlike an app, a launcher release with any unusable part is removed whole.
        if (!isVersion(launcher.Latest) || launcher.InstallerURL.empty() ||
            !admitted(launcher.InstallerURL) || !isDigest(launcher.InstallerSHA256)) {
            catalog.Launcher.reset();
        } else {
            // The shared release is const, so the digest is lowercased in a copy that then
            // replaces it.
            Release cleaned = launcher;
            cleaned.InstallerSHA256 = lowerAscii(cleaned.InstallerSHA256);
            catalog.Launcher = std::make_shared<const Release>(std::move(cleaned));
        }
    }
    catalog.Account.reset();
    if (apps.empty()) {
        return failure(std::string(kEmptyCatalog));
    }
    catalog.Apps = std::move(apps);
    return catalog;
}

}  // namespace lumivox
