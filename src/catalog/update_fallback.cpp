/*
 * Obtains the suite catalog from signed update feeds. suiteCatalog asks the configured update feed
 * first and the fallback feed second, or goes to primaryCatalog when no update feed is set.
 * signedCatalog performs one exchange: it downloads the envelope, passes it to
 * verifyUpdateCatalog, runs the result through checked and then rewrites addresses. Verification
 * splits the signed text at its dot, checks the ECDSA signature, and only then lets
 * updateCatalogFromPayload read the payload and test its purpose and dates.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "catalog/catalog.hpp"
#include "catalog/feed_support.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/url.hpp"

namespace lumivox {

namespace {

constexpr std::size_t kMaxEnvelopeBytes = 524'288;
// Five minutes of tolerance for a signer's clock that runs ahead of the local one.
constexpr std::int64_t kIssuedAtLeadSeconds = 300;
// Seven days, counted from issued_at to expires_at.
constexpr std::int64_t kLongestWindowSeconds = 604'800;
constexpr std::string_view kPurpose = "quorvale-updates/1";

constexpr std::string_view kNoFeedAddress = "更新情報を取得できませんでした";
constexpr std::string_view kFeedsUnreachable = "現在の更新先と予備の更新先に接続できませんでした";
constexpr std::string_view kNotVerified = "予備の更新情報の署名・有効期限を確認できません";

std::unexpected<Error> notVerified() {
    return failure(std::string(kNotVerified));
}

std::string statusMessage(int status) {
    return "予備の更新情報を取得できませんでした（" + std::to_string(status) + "）";
}

// The zero defaults matter: if expiresAt is left at 0, withinValidity refuses the payload for any
// current time from 0 upwards.
struct Payload {
    std::string purpose;
    std::int64_t issuedAt = 0;
    std::int64_t expiresAt = 0;
    Catalog catalog;
};

Result<std::string> readSignedText(std::string_view body) {
    auto envelope = json::parse(body, json::Trailing::whitespaceOnly);
    if (!envelope || !envelope->is_object()) {
        return notVerified();
    }
    std::string signedText;
    json::ObjectReader reader(*envelope, "envelope");
    reader.string("signed_update", signedText);
    if (!reader.ok()) {
        return notVerified();
    }
    return signedText;
}

Result<Payload> readPayload(std::span<const std::uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto value = json::parse(text, json::Trailing::whitespaceOnly);
    if (!value || !value->is_object()) {
        return notVerified();
    }
    Payload payload;
    json::ObjectReader reader(*value, "payload");
    reader.string("purpose", payload.purpose);
    reader.integer("issued_at", payload.issuedAt);
    reader.integer("expires_at", payload.expiresAt);
    reader.nested("catalog", [&](const json::Value& catalog) {
        return readCatalog(catalog, payload.catalog);
    });
    if (!reader.ok()) {
        return notVerified();
    }
    return payload;
}

// The times are whatever the signer wrote, so the sums are taken in a wider type: wrapping
// around could otherwise turn an absurd window into an acceptable one.
bool withinValidity(const Payload& payload, std::int64_t now) {
    using Wide = __int128;
    // With now at 1,000,000, an issued_at of 1,000,300 still passes and 1,000,301 is refused.
    if (Wide{payload.issuedAt} > Wide{now} + kIssuedAtLeadSeconds) {
        return false;
    }
    // The end is exclusive: a payload that expires at exactly `now` has expired.
    if (payload.expiresAt <= now) {
        return false;
    }
    // An issued_at of 1,000,000 allows an expires_at up to and including 1,604,800.
    return Wide{payload.expiresAt} - Wide{payload.issuedAt} <= kLongestWindowSeconds;
}

}  // namespace

Result<Catalog> verifyUpdateCatalog(std::string_view body, std::span<const std::uint8_t> key,
                                    std::int64_t now) {
    if (body.size() > kMaxEnvelopeBytes) {
        return notVerified();
    }
    auto signedText = readSignedText(body);
    if (!signedText) {
        return std::unexpected(signedText.error());
    }
    auto dot = signedText->find('.');
    // Exactly one dot is accepted. "abc.def" splits into "abc" and "def", while "abcdef" and
    // "abc.def.ghi" are both refused.
    if (dot == std::string::npos || signedText->find('.', dot + 1) != std::string::npos) {
        return notVerified();
    }
    auto payloadBytes = base64UrlDecode(std::string_view(*signedText).substr(0, dot));
    auto signature = base64UrlDecode(std::string_view(*signedText).substr(dot + 1));
    // 64 bytes is the raw form of a P-256 signature, two 32-byte numbers one after the other.
    if (!payloadBytes || !signature || signature->size() != 64) {
        return notVerified();
    }
    // The signature is taken over the decoded payload bytes, not over their Base64 text.
    if (!verifyEcdsaP256(key, *payloadBytes, *signature)) {
        return notVerified();
    }
    return updateCatalogFromPayload(*payloadBytes, now);
}

// Tests purpose and dates but no signature, so the bytes passed in must already have been
// verified, as verifyUpdateCatalog does before calling it.
Result<Catalog> updateCatalogFromPayload(std::span<const std::uint8_t> payloadBytes,
                                         std::int64_t now) {
    auto payload = readPayload(payloadBytes);
    if (!payload) {
        return std::unexpected(payload.error());
    }
    if (payload->purpose != kPurpose || !withinValidity(*payload, now)) {
        return notVerified();
    }
    Catalog catalog = std::move(payload->catalog);
    // The flag is set for both signed feeds, not only for the fallback one. Account is cleared
    // because readCatalog fills it whenever the payload carries one, and account state is not
    // taken from a feed.
    catalog.verifiedFallback = true;
    catalog.Account.reset();
    catalog.warnings.clear();
    return catalog;
}

Result<Catalog> Client::suiteCatalog(const Context& context) const {
    if (updateFeed.empty()) {
        return primaryCatalog(context);
    }
    auto primary = signedCatalog(context, updateFeed, true);
    // A failed first feed leads to the second only while the caller is still waiting. After that
    // switch the first error is dropped and the caller sees the fallback's result alone.
    if (primary || context.done()) {
        return primary;
    }
    return fallbackCatalog(context);
}

// Passing false keeps the installer addresses as they were signed; only the primary feed has them
// moved to the mirror.
Result<Catalog> Client::fallbackCatalog(const Context& context) const {
    return signedCatalog(context, fallbackFeed, false);
}

Result<Catalog> Client::signedCatalog(const Context& context, std::string_view url,
                                      bool primary) const {
    if (url.empty()) {
        return failure(std::string(kNoFeedAddress));
    }
    // The feed's own time limit; its timer stops when the last copy of the context goes away.
    auto feedContext = Context::withTimeout(context, feedTimeout).first;

    auto response = HTTP.get(feedContext, std::string(url), {{"Accept", "application/json"}});
    if (!response) {
        // The caller's context is passed here, not feedContext. When only feedTimeout ran out, the
        // error is therefore a plain unreachable one and suiteCatalog can still go on to the
        // fallback.
        return std::unexpected(feedExchangeFailure(context, std::string(kFeedsUnreachable)));
    }
    if ((*response)->status() != 200) {
        return failure(statusMessage((*response)->status()));
    }
    auto body = readBody(**response, kMaxEnvelopeBytes + 1);
    response->reset();
    if (!body) {
        return std::unexpected(body.error());
    }

    Bytes key = keyOrBuiltIn(updateKey, settings.updateKey);
    // The clock is read after the download, so the dates are judged at the moment the catalog is
    // put to use.
    auto verified = verifyUpdateCatalog(*body, key, clock->unixSeconds());
    if (!verified) {
        return std::unexpected(verified.error());
    }
    // This runs before the loop below, so it sees the installer addresses as signed and not their
    // mirrored forms.
    auto catalog = checked(std::move(*verified));
    if (!catalog) {
        return std::unexpected(catalog.error());
    }
    for (App& app : catalog->Apps) {
        // Replaces whatever manual address the feed gave. For the id "pellin" the result ends in
        // /manual#pellin.
        app.ManualURL = Server + "/manual#" + app.ID;
        if (primary) {
            app.InstallerURL = primaryMirror(app.InstallerURL);
        }
    }
    if (primary && catalog->Launcher) {
        // The shared Release is const, so a copy is changed and then put in its place; other
        // holders of the old pointer see no change.
        auto launcher = std::make_shared<Release>(*catalog->Launcher);
        launcher->InstallerURL = primaryMirror(launcher->InstallerURL);
        catalog->Launcher = std::move(launcher);
    }
    return catalog;
}

// Looks at scheme, port, host, user info and fragment. The path and query do not affect the
// answer.
bool Client::primaryUpdateURL(std::string_view url) const {
    auto parsed = parseUrl(url);
    auto server = parseUrl(settings.defaultServer);
    if (!parsed || !server) {
        return false;
    }
    return parsed->scheme == "https" && !parsed->hasPort && parsed->host == server->host &&
           !parsed->hasUserInfo && parsed->fragment.empty();
}

// Moves an https address on the main site to the default server. An address that fails any
// condition comes back unchanged, so callers can pass every installer address through it.
std::string Client::primaryMirror(std::string_view url) const {
    auto parsed = parseUrl(url);
    auto mainSite = parseUrl(settings.mainSite);
    auto server = parseUrl(settings.defaultServer);
    // Only the main site's host name is on the update-host allow-list, so an address that names
    // a port is never moved, even the main site's own port.
    if (!parsed || !mainSite || !server || parsed->scheme != "https" || parsed->hasPort ||
        parsed->host != mainSite->host || parsed->hasUserInfo || !parsed->fragment.empty()) {
        return std::string(url);
    }
    // Only the host part changes: path /a/b.exe with query v=2 becomes /a/b.exe?v=2 on the default
    // server, including that server's port if it has one.
    std::string mirrored = "https://" + server->hostAndPort() + parsed->path;
    if (parsed->hasQuery) {
        mirrored += "?" + parsed->query;
    }
    return mirrored;
}

}  // namespace lumivox
