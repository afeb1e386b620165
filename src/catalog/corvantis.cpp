/*
 * Obtains the companion product's signed release record and turns it into a catalog entry.
 * corvantisCatalog tries the feeds in order, and readCorvantisFeed downloads one document, has
 * verifyCorvantisRelease check it, and derives the installer address from the feed's own host.
 * Verification goes from envelope to Base64 to Ed25519 signature, and only then reads the payload
 * and checks its fields. Each failure yields the bare corvantisApp entry beside an error, so a
 * caller has something to list even without release data.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "catalog/catalog.hpp"
#include "catalog/corvantis_identity.hpp"
#include "catalog/feed_support.hpp"
#include "catalog/version_rules.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/url.hpp"

namespace lumivox {

namespace {

// The body is read with a limit of 16,385, one more than verifyCorvantisRelease accepts, so a body
// that reaches the read limit is refused by its size before any parsing.
constexpr std::size_t kMaxDocumentBytes = 16'384;
// 512 * 1024 * 1024, and itself still an accepted size.
constexpr std::int64_t kMaxInstallerBytes = 536'870'912;
constexpr std::string_view kInstallerFolder = "/desktop/releases/";

constexpr std::string_view kUnreachable = "Corvantisの更新配信先に接続できません";
constexpr std::string_view kUnreadable = "Corvantisの更新情報を読み込めません";
constexpr std::string_view kBadSignature = "Corvantisの更新情報の署名を確認できません";
constexpr std::string_view kMalformed = "Corvantisの更新情報の形式が不正です";
constexpr std::string_view kBadDigests = "Corvantisの更新ファイルの検証情報が不正です";
constexpr std::string_view kUnknownSource = "Corvantisの配布元を確認できません";

// The returned type converts to a Result of any value type, so the envelope and release readers
// can both use it.
std::unexpected<Error> fail(std::string_view message) {
    return failure(std::string(message));
}

std::string statusMessage(int status) {
    return "Corvantisの更新情報を取得できません（" + std::to_string(status) + "）";
}

// The view borrows the bytes without copying them, so `bytes` must outlive it.
std::string_view asText(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct Envelope {
    std::string payload;
    std::string signature;
};

// Parser and reader details are dropped on failure; the caller sees one message for each kind of
// unreadable envelope.
Result<Envelope> readEnvelope(std::string_view document) {
    auto value = json::parse(document, json::Trailing::whitespaceOnly);
    if (!value || !value->is_object()) {
        return fail(kUnreadable);
    }
    Envelope envelope;
    json::ObjectReader reader(*value, "feed");
    reader.string("payload", envelope.payload);
    reader.string("signature", envelope.signature);
    if (!reader.ok()) {
        return fail(kUnreadable);
    }
    return envelope;
}

// Expects text whose signature has already passed. It shares its name with the decoder for the
// launcher's Release but fills a CorvantisRelease and rejects a value that is not an object.
Result<CorvantisRelease> readRelease(std::string_view text) {
    auto value = json::parse(text, json::Trailing::whitespaceOnly);
    if (!value || !value->is_object()) {
        return fail(kMalformed);
    }
    CorvantisRelease release;
    json::ObjectReader reader(*value, "release");
    reader.string("version", release.Version);
    reader.string("file", release.File);
    reader.integer("size", release.Size);
    reader.string("sha256", release.SHA256);
    reader.string("app_sha256", release.AppSHA256);
    if (!reader.ok()) {
        return fail(kMalformed);
    }
    return release;
}

// isDigest takes hex digits of either case, so this narrows it: 64 characters of "ab" pairs pass,
// the same text with one "A" does not.
bool isLowerCaseDigest(std::string_view digest) {
    if (!isDigest(digest)) {
        return false;
    }
    for (char c : digest) {
        if (c >= 'A' && c <= 'Z') {
            return false;
        }
    }
    return true;
}

// Version 1.4.2 gives Corvantis-1.4.2-setup.exe. The signed file name must equal this text
// exactly, which leaves the payload no free choice of name or folder.
std::string installerFileName(std::string_view version) {
    return "Corvantis-" + std::string(version) + "-setup.exe";
}

}  // namespace

Result<CorvantisRelease> verifyCorvantisRelease(std::string_view document,
                                                std::span<const std::uint8_t> key) {
    if (document.size() > kMaxDocumentBytes) {
        return fail(kUnreadable);
    }
    auto envelope = readEnvelope(document);
    if (!envelope) {
        return std::unexpected(envelope.error());
    }
    auto payload = base64Decode(envelope->payload);
    auto signature = base64Decode(envelope->signature);
    // Ed25519 public keys are 32 bytes long. An empty key, which keyOrBuiltIn returns when the
    // built-in text does not decode, ends here too.
    if (!payload || !signature || key.size() != 32) {
        return fail(kBadSignature);
    }
    // The signature covers the decoded payload bytes, so it is checked on those bytes before they
    // are parsed as a release.
    if (!verifyEd25519(key, *payload, *signature)) {
        return fail(kBadSignature);
    }
    auto release = readRelease(asText(*payload));
    if (!release) {
        return std::unexpected(release.error());
    }
    // The version is tested first because the expected file name is built from it, and that name
    // later becomes part of the installer address.
    if (!isCorvantisVersion(release->Version) ||
        release->File != installerFileName(release->Version) || release->Size < 1 ||
        release->Size > kMaxInstallerBytes) {
        return fail(kMalformed);
    }
    if (!isLowerCaseDigest(release->SHA256) || !isLowerCaseDigest(release->AppSHA256)) {
        return fail(kBadDigests);
    }
    return release;
}

// Holds only the fixed facts about the product. It serves both as the result after a failure and
// as the base that readCorvantisFeed completes with Latest and the installer fields.
App Client::corvantisApp() const {
    App app;
    app.ID = corvantis::kId;
    app.Name = corvantis::kName;
    app.Summary =
        "AIとチャットしながら、ファイルの編集や作業を進めるエージェント。AIの利用はCorvantisでログ"
        "インします。";
    app.AppID = corvantis::kInstallerAppId;
    app.Executable = corvantis::kDesktopProgram;
    app.ManualURL = settings.downloadPage;
    return app;
}

HttpClient Client::corvantisHTTP(std::chrono::milliseconds timeout) const {
    return HTTP.withTimeout(timeout);
}

// The first feed that verifies wins. When all of them fail, the error of the last one is returned;
// with no feeds configured, the bare entry comes back without an error.
std::pair<App, std::optional<Error>> Client::corvantisCatalog(const Context& context) const {
    std::optional<Error> lastError;
    for (const std::string& feed : corvantisFeeds) {
        auto [app, error] = readCorvantisFeed(context, feed);
        if (!error) {
            return {std::move(app), std::nullopt};
        }
        // Once the caller's context has ended, further feeds are not tried, and the context's
        // error replaces the feed's so that a cancellation stays recognisable.
        if (context.done()) {
            return {corvantisApp(), context.err()};
        }
        lastError = std::move(error);
    }
    return {corvantisApp(), std::move(lastError)};
}

std::pair<App, std::optional<Error>> Client::readCorvantisFeed(const Context& context,
                                                               std::string_view feedUrl) const {
    auto failed = [&](Error error) { return std::pair{corvantisApp(), std::optional(error)}; };

    if (auto buildable = HttpClient::checkRequestUrl(feedUrl); !buildable) {
        return failed(buildable.error());
    }
    auto response = corvantisHTTP(feedTimeout)
                        .get(context, std::string(feedUrl), {{"Accept", "application/json"}});
    if (!response) {
        return failed(feedExchangeFailure(context, std::string(kUnreachable)));
    }
    if ((*response)->status() != 200) {
        return failed(Error(statusMessage((*response)->status())));
    }
    auto body = readBody(**response, kMaxDocumentBytes + 1);
    response->reset();
    if (!body) {
        return failed(body.error());
    }

    Bytes key = keyOrBuiltIn(corvantisKey, settings.corvantisKey);
    auto release = verifyCorvantisRelease(*body, key);
    if (!release) {
        return failed(release.error());
    }

    // The installer always comes from the host that served the feed.
    auto feed = parseUrl(feedUrl);
    if (!feed || feed->hasUserInfo) {
        return failed(Error(std::string(kUnknownSource)));
    }
    // The scheme, host and port come from the feed and the file name from the verified release.
    // For version 1.4.2 the path is /desktop/releases/Corvantis-1.4.2-setup.exe.
    std::string installerUrl =
        feed->scheme + "://" + feed->hostAndPort() + std::string(kInstallerFolder) + release->File;
    // Because the scheme is copied from the feed, a feed that is not https stops here at the
    // latest, even when its signature was good.
    if (!corvantisInstallerURL(installerUrl, *release)) {
        return failed(Error(std::string(kUnknownSource)));
    }

    App app = corvantisApp();
    app.Latest = release->Version;
    app.InstallerURL = std::move(installerUrl);
    app.InstallerSHA256 = release->SHA256;
    // This must stay last: the lines above still read Version and SHA256 from the release that is
    // moved away here.
    app.corvantis = std::make_shared<const CorvantisRelease>(std::move(*release));
    return {std::move(app), std::nullopt};
}

bool Client::corvantisInstallerURL(std::string_view url, const CorvantisRelease& release) const {
    auto parsed = parseUrl(url);
    // With escapes refused, the path comparison below is a comparison of literal text.
    if (!parsed || parsed->hasUserInfo || parsed->hasQuery || parsed->hasFragment ||
        parsed->path.find('%') != std::string::npos) {
        return false;
    }
    if (parsed->path != std::string(kInstallerFolder) + release.File) {
        return false;
    }
    bool fromFeedHost = false;
    for (const std::string& feed : corvantisFeeds) {
        auto feedUrl = parseUrl(feed);
        // hostAndPort is compared, so the same host on another port does not count as a feed host.
        if (feedUrl && feedUrl->scheme == parsed->scheme &&
            feedUrl->hostAndPort() == parsed->hostAndPort()) {
            fromFeedHost = true;
            break;
        }
    }
    return fromFeedHost && parsed->scheme == "https";
}

}  // namespace lumivox
