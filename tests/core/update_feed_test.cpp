#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "catalog/catalog.hpp"
#include "feed_test_helpers.hpp"
#include "support/gate.hpp"

namespace lumivox {
namespace {

using feed_test::bytesOf;
using feed_test::ExampleHosts;
using feed_test::RouteHits;
using feed_test::serve;
using feed_test::signedUpdateEnvelope;
using feed_test::signedUpdateText;
using feed_test::TestClock;
using feed_test::updateEnvelope;
using feed_test::updatePayload;

// The fixed moment, in seconds, that issue and expiry times are built around. It is also the time
// handed to the verifier and the test clock's start, so results do not depend on the machine's
// clock.
constexpr std::int64_t kNow = 1'750'000'000;
// One text is expected for every kind of refusal: signature, window, purpose, size or shape. It
// cannot tell which check refused, so a case should differ from a valid envelope in one respect
// only.
constexpr std::string_view kNotVerified = "予備の更新情報の署名・有効期限を確認できません";
// Both hosts serve their feed under this same path, so the host and port alone tell the primary
// feed from the spare.
constexpr std::string_view kFeedPath = "/updates/suite.json";
// Sixty-four hex digits, the form isDigest accepts. No test here downloads an installer, so
// nothing is hashed against it.
const std::string kDigest(64, 'c');

// The id runs through the name, summary, executable and manual address. The manual address names
// an unrelated host so that the fetching tests can see it being replaced. The app_id is the same
// for every id, which is why catalogWithInstallers gives its later entries their own.
json::Value appJson(std::string id, std::string installerUrl) {
    return {{"id", id},
            {"name", "Lumivox " + id},
            {"summary", "summary of " + id},
            {"app_id", "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}"},
            {"executable", "Quorvale" + id + ".exe"},
            {"latest", "1.4.0"},
            {"installer_url", installerUrl},
            {"installer_sha256", kDigest},
            {"release_notes", "notes"},
            {"manual_url", "https://elsewhere.example/manual/" + id}};
}

// The smallest catalog the tests share: one app and a launcher, both with installers on the main
// site. The account is there to be dropped, since a verified result is expected to carry none. The
// inner braces around appJson make "apps" a one-element array.
json::Value sampleCatalog() {
    return {{"apps", {appJson("ovidra", "https://www.lumivox.example/files/ovidra.exe?ch=1")}},
            {"launcher",
             {{"latest", "0.2.0"},
              {"installer_url", "https://www.lumivox.example/files/launcher.exe"},
              {"installer_sha256", kDigest},
              {"release_notes", "launcher notes"}}},
            {"account", {{"valid", true}, {"name", "someone"}}}};
}

// Verification without network or clock: each test signs text with the suite's key, and the
// outcome depends on the body, the key and kNow alone.
class UpdateFeedVerification : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. Tests share the pair afterwards, so one that
    // wants a damaged key has to copy publicKey first.
    static void SetUpTestSuite() { keys_ = feed_test::freshEcdsaKeys(); }

    Result<Catalog> verify(std::string_view body) const {
        return verifyUpdateCatalog(body, keys_.publicKey, kNow);
    }
    // Signs the payload exactly as it is passed in. A test that changes a field beforehand still
    // gets a matching signature, so the refusal has to come from the content.
    std::string envelope(const json::Value& payload) const {
        return signedUpdateEnvelope(keys_, payload);
    }
    // Issued a minute ago and good for another hour: a window of 3,660 seconds, far inside the
    // seven-day limit.
    std::string validEnvelope() const {
        return envelope(updatePayload(kNow - 60, kNow + 3600, sampleCatalog()));
    }

    // Static because googletest builds a new fixture object for each test, while the keys have to
    // last for the whole suite.
    static inline KeyPair keys_;
};

// ASSERT_FALSE leaves only this helper, not the calling test. That keeps error() from being read
// on a successful result, and a caller's loop still goes on to its next case.
void expectNotVerified(const Result<Catalog>& result, const std::string& label) {
    ASSERT_FALSE(result) << label;
    EXPECT_EQ(result.error().text(), kNotVerified) << label;
}

TEST_F(UpdateFeedVerification, ReturnsTheSignedCatalogMarkedVerifiedWithoutAccount) {
    auto catalog = verify(validEnvelope());
    ASSERT_TRUE(catalog) << catalog.error().text();
    EXPECT_TRUE(catalog->verifiedFallback);
    // sampleCatalog does contain an account, so this shows it being removed rather than merely
    // absent.
    EXPECT_FALSE(catalog->Account);
    EXPECT_TRUE(catalog->warnings.empty());
    ASSERT_EQ(catalog->Apps.size(), 1u);
    EXPECT_EQ(catalog->Apps[0].ID, "ovidra");
    // Verification by itself leaves the installer address as signed, query included. Moving it to
    // another host belongs to the fetching side.
    EXPECT_EQ(catalog->Apps[0].InstallerURL, "https://www.lumivox.example/files/ovidra.exe?ch=1");
    ASSERT_TRUE(catalog->Launcher);
    EXPECT_EQ(catalog->Launcher->Latest, "0.2.0");
}

// Three limits are probed at their edges: the issue time may lie at most 300 seconds ahead of now,
// the expiry must be later than now, and the two may be at most seven days (604,800 seconds)
// apart.
TEST_F(UpdateFeedVerification, ValidityWindowIsJudgedAgainstNow) {
    // The difference of these two extremes does not fit in 64 bits, and signed overflow is
    // undefined in C++. With the issue far in the past and the expiry far ahead, the width is the
    // only limit left to refuse the pair.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* label;
        std::int64_t issuedAt;
        std::int64_t expiresAt;
        bool accepted;
    };
    // For the width, 604,000 + 800 gives exactly 604,800 and passes, while 604,001 + 800 is one
    // second too many. An expiry 100 seconds before the issue gives a width of -100, which is
    // under the limit, and each time is acceptable by itself.
    const Case cases[] = {
        {"issued 300 s ahead", kNow + 300, kNow + 3600, true},
        {"issued 301 s ahead", kNow + 301, kNow + 3600, false},
        {"expires now", kNow - 60, kNow, false},
        {"expires one second from now", kNow - 60, kNow + 1, true},
        {"window of exactly seven days", kNow - 604'000, kNow + 800, true},
        {"window one second over seven days", kNow - 604'001, kNow + 800, false},
        {"expiry before issue is not refused by itself", kNow + 200, kNow + 100, true},
        {"window too wide to subtract", kMin, kMax, false},
        {"long-past issue with a far expiry", kNow - 10'000'000, kNow + 10, false},
    };
    for (const Case& c : cases) {
        auto result = verify(envelope(updatePayload(c.issuedAt, c.expiresAt, sampleCatalog())));
        if (c.accepted) {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // called on a success.
            EXPECT_TRUE(result) << c.label << ": " << result.error().text();
        } else {
            expectNotVerified(result, c.label);
        }
    }
}

// The purpose is compared exactly, letter case and number included. Key names are treated more
// loosely, as UndeclaredKeysAndLooseKeyCaseAreAccepted shows.
TEST_F(UpdateFeedVerification, PurposeMustMatchExactly) {
    struct Case {
        json::Value purpose;
        bool accepted;
    };
    const Case cases[] = {
        {"quorvale-updates/1", true},
        {"Quorvale-Updates/1", false},
        {"quorvale-updates/2", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        json::Value payload = updatePayload(kNow - 60, kNow + 3600, sampleCatalog());
        // Changed before signing, so the signature covers the altered purpose and cannot be the
        // cause of the refusal.
        payload["purpose"] = c.purpose;
        auto result = verify(envelope(payload));
        if (c.accepted) {
            EXPECT_TRUE(result) << c.purpose.dump();
        } else {
            expectNotVerified(result, c.purpose.dump());
        }
    }
}

// "????" encodes to text with "_", "~~~" to text with "-": the payload's encoding is sure to
// contain both URL-safe characters, so the alphabet case below changes something.
json::Value payloadWithUrlSafeCharacters() {
    json::Value catalog = sampleCatalog();
    catalog["apps"][0]["release_notes"] = "?????~~~~~";
    return updatePayload(kNow - 60, kNow + 3600, catalog);
}

// The signed text is the encoded payload, one dot and the encoded signature. Each case breaks that
// form or the signature while the payload keeps its meaning.
TEST_F(UpdateFeedVerification, SignedTextMustBeTwoUnpaddedUrlSafeParts) {
    const std::string payload = payloadWithUrlSafeCharacters().dump();
    const std::string encodedPayload = base64UrlEncode(bytesOf(payload));
    // The signature covers the payload's JSON bytes, not their base64 text. The case "signature
    // over the encoded text" signs the other form and has to fail.
    const Bytes signature = feed_test::ecdsaSign(keys_, bytesOf(payload));
    auto join = [&](const std::string& first, const Bytes& sig) {
        return first + "." + base64UrlEncode(sig);
    };
    // Swaps in the two characters of ordinary base64. Both spellings stand for the same bytes, so
    // a refusal is about the alphabet and not about what was signed.
    auto toStandardAlphabet = [](std::string text) {
        std::replace(text.begin(), text.end(), '-', '+');
        std::replace(text.begin(), text.end(), '_', '/');
        return text;
    };
    // A signature is 64 bytes long; these two copies miss it by one byte on either side.
    Bytes shortSignature(signature.begin(), signature.end() - 1);
    Bytes longSignature = signature;
    longSignature.push_back(0);

    // The unaltered parts have to verify first. Otherwise the refusals below could all come from a
    // mistake in the set-up and still look right.
    ASSERT_TRUE(verify(updateEnvelope(join(encodedPayload, signature))));
    ASSERT_NE(toStandardAlphabet(encodedPayload), encodedPayload);

    struct Case {
        const char* label;
        std::string signedText;
    };
    // The changed payload gains only a trailing space, which JSON ignores, so the signature is all
    // that can refuse it. The text signed by another key is well formed in every other way.
    const Case cases[] = {
        {"no dot", encodedPayload + base64UrlEncode(signature)},
        {"two dots", join(encodedPayload, signature) + "."},
        {"a third part", join(encodedPayload, signature) + ".AAAA"},
        {"padded signature", join(encodedPayload, signature) + "=="},
        {"standard alphabet", toStandardAlphabet(join(encodedPayload, signature))},
        {"63-byte signature", join(encodedPayload, shortSignature)},
        {"65-byte signature", join(encodedPayload, longSignature)},
        {"signature over the encoded text",
         join(encodedPayload, feed_test::ecdsaSign(keys_, bytesOf(encodedPayload)))},
        {"signature by another key", signedUpdateText(feed_test::freshEcdsaKeys(), payload)},
        {"payload changed after signing", join(base64UrlEncode(bytesOf(payload + " ")), signature)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        expectNotVerified(verify(updateEnvelope(c.signedText)), c.label);
    }
}

TEST_F(UpdateFeedVerification, KeyMustBeAnUncompressedCurvePoint) {
    const std::string body = validEnvelope();
    Bytes offCurve = keys_.publicKey;
    // An uncompressed point is a marker byte followed by two 32-byte coordinates, 65 bytes in all.
    // Index 64 is the last byte of the second coordinate, and flipping its lowest bit takes the
    // point off the curve.
    offCurve[64] ^= 1;
    // Keeps the marker and the first coordinate, 33 bytes, then sets the marker to 2, one of the
    // two used for compressed points.
    Bytes compressed(keys_.publicKey.begin(), keys_.publicKey.begin() + 33);
    compressed[0] = 2;
    const Bytes keys[] = {offCurve, compressed, Bytes{}, Bytes(65, 0)};
    for (const Bytes& key : keys) {
        // Calls the verifier directly because verify() uses the suite's key. The body is the same
        // valid envelope each time, which leaves the key as the only cause of failure.
        auto result = verifyUpdateCatalog(body, key, kNow);
        expectNotVerified(result, "key of " + std::to_string(key.size()) + " bytes");
    }
}

// The limit counts the whole body, padding included: 512 × 1,024 = 524,288 bytes still pass and
// one more byte is refused.
TEST_F(UpdateFeedVerification, EnvelopeMayFillButNotExceedHalfAMebibyte) {
    const std::string body = validEnvelope();
    EXPECT_TRUE(verify(feed_test::paddedTo(body, 524'288)));
    expectNotVerified(verify(feed_test::paddedTo(body, 524'289)), "524,289 bytes");
}

TEST_F(UpdateFeedVerification, DocumentsOfTheWrongShapeFail) {
    // Signs any text, even text that is not a JSON object, so the signature check passes and the
    // refusal has to come from reading the payload.
    auto withPayloadText = [&](const std::string& text) {
        return updateEnvelope(signedUpdateText(keys_, text));
    };
    // Replaces one field of an otherwise valid payload and signs the result.
    auto withPayloadField = [&](const char* key, json::Value value) {
        json::Value payload = updatePayload(kNow - 60, kNow + 3600, sampleCatalog());
        payload[key] = std::move(value);
        return envelope(payload);
    };
    const std::string valid = validEnvelope();
    const std::string payload = updatePayload(kNow - 60, kNow + 3600, sampleCatalog()).dump();
    struct Case {
        const char* label;
        std::string body;
    };
    // The unsigned issue time is one above the largest signed 64-bit value,
    // 9,223,372,036,854,775,807. The fractional and textual times would lie inside the window if
    // they were read as whole numbers, so their type is what fails. The last case shows that an
    // account's shape still matters even though a verified catalog drops the account.
    const Case cases[] = {
        {"not JSON", "signed_update"},
        {"an array", "[" + valid + "]"},
        {"text after the envelope", valid + " {}"},
        {"signed_update not text", R"({"signed_update": 7})"},
        {"no signed_update", R"({"other": "x.y"})"},
        {"payload followed by text", withPayloadText(payload + " x")},
        {"payload not an object", withPayloadText("[1, 2]")},
        {"issued_at with a fraction", withPayloadField("issued_at", kNow - 60.5)},
        {"issued_at beyond 64 bits", withPayloadField("issued_at", 9'223'372'036'854'775'808u)},
        {"expires_at as text", withPayloadField("expires_at", std::to_string(kNow + 60))},
        {"apps not an array", withPayloadField("catalog", {{"apps", "ovidra"}})},
        {"account of the wrong shape",
         withPayloadField("catalog", {{"apps", json::Value::array()}, {"account", "x"}})},
    };
    for (const Case& c : cases) {
        expectNotVerified(verify(c.body), c.label);
    }
}

TEST_F(UpdateFeedVerification, UndeclaredKeysAndLooseKeyCaseAreAccepted) {
    json::Value payload = updatePayload(kNow - 60, kNow + 3600, sampleCatalog());
    // The value moves to a key in another letter case. The original has to be erased as well, or
    // it would satisfy the lookup and the test would prove nothing.
    payload["Issued_At"] = payload["issued_at"];
    payload.erase("issued_at");
    payload["note"] = "ignored";
    // The same looseness is tried on the outer envelope: a key in another case and one that is not
    // declared.
    json::Value body = {{"Signed_Update", signedUpdateText(keys_, payload.dump())}, {"extra", 1}};
    auto catalog = verify(body.dump());
    ASSERT_TRUE(catalog) << catalog.error().text();
    EXPECT_EQ(catalog->Apps.size(), 1u);
}

// Fetching the feeds from HTTPS servers that stand in for the product's hosts.
class UpdateFeedFetching : public ::testing::Test {
  protected:
    // The ECDSA pair signs the feeds. The Ed25519 pair only completes the settings, as no test
    // here signs with it.
    static void SetUpTestSuite() {
        keys_ = feed_test::freshEcdsaKeys();
        companionKeys_ = feed_test::freshEd25519Keys();
    }

    // Each call wraps the current hosts_ in a new RecordingTransport, so requests_ lists the
    // requests of the latest client only. settings_ is copied here, and a test that changes it has
    // to do so first.
    Client client(std::string_view server = "https://catalog.lumivox.example",
                  std::chrono::milliseconds feedTimeout = std::chrono::seconds(15)) {
        ClientEnvironment environment;
        environment.settings = settings_;
        requests_ = std::make_shared<feed_test::RecordingTransport>(hosts_->transport());
        environment.transport = requests_;
        environment.clock = clock_;
        environment.feedTimeout = feedTimeout;
        return NewClient(server, environment);
    }

    // The expiry is fixed at kNow + 3600, which ValidityIsJudgedByTheClientsClock relies on when
    // it moves the clock.
    std::string feed(json::Value catalog = sampleCatalog()) const {
        return signedUpdateEnvelope(keys_,
                                    updatePayload(kNow - 60, kNow + 3600, std::move(catalog)));
    }

    test_support::LoopbackServer& catalogHost() {
        return hosts_->host("catalog.lumivox.example:443");
    }
    // Hosts are looked up by name and port together, so port 8443 of the same name is a separate
    // server with its own routes.
    test_support::LoopbackServer& mainSite() { return hosts_->host("www.lumivox.example:443"); }

    // Lets a handler that holds its answer back finish before the servers shut down.
    void TearDown() override { release_.open(); }

    static inline KeyPair keys_;
    static inline KeyPair companionKeys_;
    // Built anew for each test, so a change to mainSite does not reach the next one. It reads the
    // static keys, which SetUpTestSuite fills before any fixture object is created.
    Settings settings_ = feed_test::exampleSettings(keys_, companionKeys_);
    // Declared before hosts_ and therefore destroyed after it, so a handler waiting here does not
    // outlive the gate.
    test_support::Gate release_;
    // Held by pointer so that a test can swap the whole set of servers between its cases.
    std::unique_ptr<ExampleHosts> hosts_ = std::make_unique<ExampleHosts>();
    // Destroyed before the servers, so no idle connection keeps them waiting at shutdown.
    std::shared_ptr<feed_test::RecordingTransport> requests_;
    // The client shares this object, so calling set() after client() changes the time the client
    // judges by.
    std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>(kNow);
    Context background_ = Context::background();
};

// One app for each way an installer address is treated: on the plain main site, on the dedicated
// update host, and on the main site's name with a port.
json::Value catalogWithInstallers() {
    json::Value catalog = sampleCatalog();
    catalog["apps"] = {
        appJson("ovidra", "https://www.lumivox.example/files/ovidra.exe?ch=1&x=%20"),
        appJson("pellin", "https://updates.lumivox.example/pellin.exe"),
        appJson("mirelo", "https://www.lumivox.example:8443/mirelo.exe"),
    };
    // appJson gives every entry the same app_id, so the second and third receive their own.
    catalog["apps"][1]["app_id"] = "{9F21C6A4-7E03-4B5D-8C19-E4A70B3D62F5}";
    catalog["apps"][2]["app_id"] = "{D45A08B1-2F96-4C7E-B3D0-68E1F9A24C7B}";
    return catalog;
}

TEST_F(UpdateFeedFetching, UpdateFeedMovesMainSiteInstallersToTheCatalogHost) {
    RouteHits primary;
    RouteHits spare;
    serve(catalogHost(), std::string(kFeedPath), 200, feed(catalogWithInstallers()), primary);
    // The spare would answer correctly too, so its count of zero below means it was not asked, not
    // that it failed.
    serve(mainSite(), std::string(kFeedPath), 200, feed(), spare);
    Client c = client();

    auto catalog = c.suiteCatalog(background_);
    ASSERT_TRUE(catalog) << catalog.error().text();
    EXPECT_EQ(primary.count, 1);
    EXPECT_EQ(primary.lastAccept, "application/json");
    EXPECT_EQ(spare.count, 0);
    EXPECT_TRUE(catalog->verifiedFallback);
    EXPECT_FALSE(catalog->Account);
    ASSERT_EQ(catalog->Apps.size(), 3u);
    // Only the host changes. The path and query are carried over as written, and "%20" is not
    // decoded.
    EXPECT_EQ(catalog->Apps[0].InstallerURL,
              "https://catalog.lumivox.example/files/ovidra.exe?ch=1&x=%20");
    // The dedicated update host is admitted for a verified catalog and is not moved.
    EXPECT_EQ(catalog->Apps[1].InstallerURL, "https://updates.lumivox.example/pellin.exe");
    // A port makes the address something other than the main site: not admitted at all.
    EXPECT_EQ(catalog->Apps[2].InstallerURL, "");
    for (const App& app : catalog->Apps) {
        // The address from the payload, on elsewhere.example, is replaced by the catalog host's
        // manual page with the app's id as fragment.
        EXPECT_EQ(app.ManualURL, "https://catalog.lumivox.example/manual#" + app.ID);
    }
    ASSERT_TRUE(catalog->Launcher);
    EXPECT_EQ(catalog->Launcher->InstallerURL,
              "https://catalog.lumivox.example/files/launcher.exe");
}

// Whether the primary answers with an error, cannot be reached or fails verification, the spare
// takes over. Its installers stay on the main site instead of being moved to the host that has
// just failed.
TEST_F(UpdateFeedFetching, SpareFeedReplacesAFailedUpdateFeedWithoutRewriting) {
    struct Case {
        const char* label;
        std::function<void(RouteHits&)> breakPrimary;
    };
    const Case cases[] = {
        {"500",
         [this](RouteHits& hits) {
             serve(catalogHost(), std::string(kFeedPath), 500, "{}", hits);
         }},
        {"unreachable", [this](RouteHits&) { hosts_->unreachable("catalog.lumivox.example:443"); }},
        {"signed by someone else",
         [this](RouteHits& hits) {
             // A well-formed envelope from a different key pair, served with status 200. The
             // download works, and it is verification that sends the client on to the spare.
             std::string forged =
                 signedUpdateEnvelope(feed_test::freshEcdsaKeys(),
                                      updatePayload(kNow - 60, kNow + 3600, sampleCatalog()));
             serve(catalogHost(), std::string(kFeedPath), 200, forged, hits);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The old transport goes before the old servers, so no idle connection holds up their
        // shutdown. New hosts also clear the routes and the unreachable mark left by the previous
        // case.
        requests_.reset();
        hosts_ = std::make_unique<ExampleHosts>();
        RouteHits primary;
        RouteHits spare;
        // Runs after the hosts are replaced because the functions reach hosts_ through this at the
        // time of the call.
        c.breakPrimary(primary);
        serve(mainSite(), std::string(kFeedPath), 200, feed(catalogWithInstallers()), spare);
        Client cl = client();

        auto catalog = cl.suiteCatalog(background_);
        ASSERT_TRUE(catalog) << catalog.error().text();
        EXPECT_EQ(spare.count, 1);
        EXPECT_TRUE(catalog->verifiedFallback);
        // A failed primary leaves no warning in the catalog once the spare has been accepted.
        EXPECT_TRUE(catalog->warnings.empty());
        ASSERT_EQ(catalog->Apps.size(), 3u);
        EXPECT_EQ(catalog->Apps[0].InstallerURL,
                  "https://www.lumivox.example/files/ovidra.exe?ch=1&x=%20");
        EXPECT_EQ(catalog->Apps[0].ManualURL, "https://catalog.lumivox.example/manual#ovidra");
        ASSERT_TRUE(catalog->Launcher);
        EXPECT_EQ(catalog->Launcher->InstallerURL,
                  "https://www.lumivox.example/files/launcher.exe");
    }
}

TEST_F(UpdateFeedFetching, SpareFeedIsReadOnTheMainSitesOwnPort) {
    // Has to precede client(), which copies the settings and derives the spare feed's address from
    // this value.
    settings_.mainSite = "https://www.lumivox.example:8443";
    RouteHits primary;
    RouteHits withoutPort;
    RouteHits onPort;
    serve(catalogHost(), std::string(kFeedPath), 500, "{}", primary);
    // Present so that a request to the default port would be counted instead of going unnoticed.
    serve(mainSite(), std::string(kFeedPath), 404, "{}", withoutPort);
    serve(hosts_->host("www.lumivox.example:8443"), std::string(kFeedPath), 200,
          feed(catalogWithInstallers()), onPort);
    Client c = client();
    EXPECT_EQ(c.fallbackFeed, "https://www.lumivox.example:8443/updates/suite.json");

    auto catalog = c.suiteCatalog(background_);
    ASSERT_TRUE(catalog) << catalog.error().text();
    EXPECT_EQ(primary.count, 1);
    EXPECT_EQ(withoutPort.count, 0);
    EXPECT_EQ(onPort.count, 1);
    EXPECT_TRUE(catalog->verifiedFallback);
    ASSERT_EQ(catalog->Apps.size(), 3u);
    // The allow-list holds the main site's host name alone: its port admits nothing more.
    EXPECT_EQ(catalog->Apps[0].InstallerURL,
              "https://www.lumivox.example/files/ovidra.exe?ch=1&x=%20");
    EXPECT_EQ(catalog->Apps[2].InstallerURL, "");
}

// The two feeds fail with different statuses, 500 and 404, so the number in the message shows
// whose error came back.
TEST_F(UpdateFeedFetching, WhenBothFeedsFailTheSparesErrorIsReturned) {
    RouteHits primary;
    RouteHits spare;
    serve(catalogHost(), std::string(kFeedPath), 500, "{}", primary);
    serve(mainSite(), std::string(kFeedPath), 404, "{}", spare);
    Client c = client();
    auto catalog = c.suiteCatalog(background_);
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().text(), "予備の更新情報を取得できませんでした（404）");
    EXPECT_EQ(primary.count, 1);
    EXPECT_EQ(spare.count, 1);
}

TEST_F(UpdateFeedFetching, UnreachableFeedsAndMissingAddressHaveTheirMessages) {
    hosts_->unreachable("catalog.lumivox.example:443");
    hosts_->unreachable("www.lumivox.example:443");
    Client c = client();
    auto catalog = c.suiteCatalog(background_);
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().text(), "現在の更新先と予備の更新先に接続できませんでした");
    // A connection failure must not look as if the caller's context had ended.
    EXPECT_FALSE(catalog.error().isContextEnd());

    // With no address there is nothing to connect to, and the message differs from the one for an
    // unreachable feed.
    auto noFeed = c.signedCatalog(background_, "", true);
    ASSERT_FALSE(noFeed);
    EXPECT_EQ(noFeed.error().text(), "更新情報を取得できませんでした");
}

TEST_F(UpdateFeedFetching, RedirectIsAFailureAndIsNotFollowed) {
    RouteHits moved;
    RouteHits target;
    // The route is written out by hand because a redirect needs more than the fixed status and
    // body that serve takes.
    catalogHost().routes().Get(std::string(kFeedPath),
                               [&](const httplib::Request&, httplib::Response& response) {
                                   ++moved.count;
                                   response.set_redirect("/elsewhere/suite.json", 302);
                               });
    // A valid feed waits at the new place, so following the redirect would succeed and be noticed
    // here.
    serve(catalogHost(), "/elsewhere/suite.json", 200, feed(), target);
    Client c = client();
    auto catalog = c.signedCatalog(background_, c.updateFeed, true);
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().text(), "予備の更新情報を取得できませんでした（302）");
    EXPECT_EQ(moved.count, 1);
    EXPECT_EQ(target.count, 0);
}

TEST_F(UpdateFeedFetching, BodyIsReadUpToTheEnvelopeLimitAndNoFurther) {
    RouteHits atLimit;
    RouteHits overLimit;
    serve(catalogHost(), "/at-limit.json", 200, feed_test::paddedTo(feed(), 524'288), atLimit);
    serve(catalogHost(), "/over-limit.json", 200, feed_test::paddedTo(feed(), 524'289), overLimit);
    serve(catalogHost(), "/far-over.json", 200, feed_test::paddedTo(feed(), 3 * 524'288),
          overLimit);
    Client c = client();

    EXPECT_TRUE(
        c.signedCatalog(background_, "https://catalog.lumivox.example/at-limit.json", true));
    // One path is a single byte over the limit and the other is three times the limit. Both have
    // to give the verification error, not the one for a failed download.
    for (const char* path : {"/over-limit.json", "/far-over.json"}) {
        auto catalog = c.signedCatalog(background_,
                                       std::string("https://catalog.lumivox.example") + path, true);
        ASSERT_FALSE(catalog) << path;
        EXPECT_EQ(catalog.error().text(), kNotVerified) << path;
    }
}

TEST_F(UpdateFeedFetching, ValidityIsJudgedByTheClientsClock) {
    RouteHits hits;
    serve(catalogHost(), std::string(kFeedPath), 200, feed(), hits);
    Client c = client();
    // Exactly the expiry time, which already counts as expired. One second earlier, at kNow +
    // 3599, the same client accepts the same feed, so each read asks the clock again.
    clock_->set(kNow + 3600);
    auto expired = c.signedCatalog(background_, c.updateFeed, true);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().text(), kNotVerified);
    clock_->set(kNow + 3599);
    EXPECT_TRUE(c.signedCatalog(background_, c.updateFeed, true));
}

TEST_F(UpdateFeedFetching, ClientKeyTakesPrecedenceOverTheBuiltInKey) {
    KeyPair other = feed_test::freshEcdsaKeys();
    RouteHits hits;
    serve(catalogHost(), std::string(kFeedPath), 200,
          signedUpdateEnvelope(other, updatePayload(kNow - 60, kNow + 3600, sampleCatalog())),
          hits);
    Client c = client();
    // The client starts with the key from the settings, which does not match this feed's signer.
    // Setting updateKey afterwards takes effect on the next read without a new client.
    EXPECT_FALSE(c.signedCatalog(background_, c.updateFeed, true));
    c.updateKey = other.publicKey;
    EXPECT_TRUE(c.signedCatalog(background_, c.updateFeed, true));
}

TEST_F(UpdateFeedFetching, EndedContextStopsBeforeTheSpareFeed) {
    RouteHits primary;
    RouteHits spare;
    serve(catalogHost(), std::string(kFeedPath), 200, feed(), primary);
    serve(mainSite(), std::string(kFeedPath), 200, feed(), spare);
    Client c = client();
    // The context has ended before the first request is made, which makes the outcome independent
    // of timing.
    auto [context, cancel] = Context::withCancel(background_);
    cancel();
    auto catalog = c.suiteCatalog(context);
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().text(), "現在の更新先と予備の更新先に接続できませんでした");
    // The text is the same as for unreachable feeds, so the cancellation can be recognised only by
    // the error's identity.
    EXPECT_TRUE(catalog.error().is(ErrorIdentity::cancelled));
    // The attempt on the primary is recorded although it reached no server, and no attempt on the
    // spare follows it.
    EXPECT_EQ(requests_->urls(),
              std::vector<std::string>{"https://catalog.lumivox.example/updates/suite.json"});
    EXPECT_EQ(primary.count + spare.count, 0);
}

TEST_F(UpdateFeedFetching, SlowFeedGivesUpAfterTheFeedTimeOutAndTheSpareIsTried) {
    RouteHits spare;
    catalogHost().routes().Get(std::string(kFeedPath),
                               [this](const httplib::Request&, httplib::Response& response) {
                                   // Waits far beyond the client's 300 ms, so the client is sure
                                   // to give up first. TearDown opens the gate, which spares the
                                   // test the full 20 seconds.
                                   release_.waitFor(std::chrono::seconds(20));
                                   response.set_content("{}", "application/json");
                               });
    serve(mainSite(), std::string(kFeedPath), 200, feed(), spare);
    Client c = client("https://catalog.lumivox.example", std::chrono::milliseconds(300));

    auto slow = c.signedCatalog(background_, c.updateFeed, true);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().text(), "現在の更新先と予備の更新先に接続できませんでした");
    // The feed's own limit is not the caller's context ending.
    EXPECT_FALSE(slow.error().isContextEnd());
    // This asks the slow primary again and then the spare. The spare's count of one also shows
    // that signedCatalog above did not turn to it.
    EXPECT_TRUE(c.suiteCatalog(background_));
    EXPECT_EQ(spare.count, 1);
}

TEST_F(UpdateFeedFetching, OtherServersNeverReadTheFeeds) {
    RouteHits primary;
    RouteHits spare;
    serve(catalogHost(), std::string(kFeedPath), 200, feed(), primary);
    serve(mainSite(), std::string(kFeedPath), 200, feed(), spare);
    // Port 443 is the HTTPS default, yet with the port written out the address does not count as
    // the catalog host. The client then has no update feed and refuses the spare without sending a
    // request.
    Client c = client("https://catalog.lumivox.example:443");
    EXPECT_TRUE(c.updateFeed.empty());
    auto spareOnly = c.fallbackCatalog(background_);
    ASSERT_FALSE(spareOnly);
    EXPECT_EQ(spareOnly.error().text(), "更新情報を取得できませんでした");
    EXPECT_TRUE(requests_->urls().empty());
    EXPECT_EQ(primary.count + spare.count, 0);
}

// An address moves only if it is https on the main site's exact lower-case name, without port,
// user or fragment. Anything else comes back unchanged, including text that is no address at all.
TEST(UpdateAddresses, PrimaryMirrorMovesOnlyPlainMainSiteAddresses) {
    ClientEnvironment environment;
    environment.settings =
        feed_test::exampleSettings(feed_test::freshEcdsaKeys(), feed_test::freshEd25519Keys());
    Client c = NewClient("https://catalog.lumivox.example", environment);
    struct Case {
        const char* in;
        const char* out;
    };
    // Path and query move as written, so "%2F" stays encoded. The scheme may be in any case and
    // comes out in lower case, whereas a host in capitals or an explicit ":443" prevents the move.
    const Case cases[] = {
        {"https://www.lumivox.example/a/b.exe?x=1&y=%2F",
         "https://catalog.lumivox.example/a/b.exe?x=1&y=%2F"},
        {"HTTPS://www.lumivox.example/setup.exe", "https://catalog.lumivox.example/setup.exe"},
        {"https://www.lumivox.example", "https://catalog.lumivox.example"},
        {"https://www.lumivox.example:443/a.exe", "https://www.lumivox.example:443/a.exe"},
        {"https://www.lumivox.example/a.exe#part", "https://www.lumivox.example/a.exe#part"},
        {"https://user@www.lumivox.example/a.exe", "https://user@www.lumivox.example/a.exe"},
        {"https://WWW.lumivox.example/a.exe", "https://WWW.lumivox.example/a.exe"},
        {"http://www.lumivox.example/a.exe", "http://www.lumivox.example/a.exe"},
        {"https://updates.lumivox.example/a.exe", "https://updates.lumivox.example/a.exe"},
        {"not a url", "not a url"},
        {"", ""},
    };
    for (const Case& c2 : cases) {
        EXPECT_EQ(c.primaryMirror(c2.in), c2.out) << c2.in;
    }
}

TEST(UpdateAddresses, PrimaryMirrorLooksAtTheMainSitesHostNameNotItsPort) {
    ClientEnvironment environment;
    environment.settings =
        feed_test::exampleSettings(feed_test::freshEcdsaKeys(), feed_test::freshEd25519Keys());
    // With a port in the setting, only the host name is compared. An address without a port still
    // moves, while one that repeats the setting's own port does not.
    environment.settings.mainSite = "https://www.lumivox.example:8443";
    Client c = NewClient("https://catalog.lumivox.example", environment);
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"https://www.lumivox.example/a.exe?x=1", "https://catalog.lumivox.example/a.exe?x=1"},
        {"https://www.lumivox.example:8443/a.exe", "https://www.lumivox.example:8443/a.exe"},
        {"https://www.lumivox.example:443/a.exe", "https://www.lumivox.example:443/a.exe"},
    };
    for (const Case& c2 : cases) {
        EXPECT_EQ(c.primaryMirror(c2.in), c2.out) << c2.in;
        // updateURL is expected to be true exactly when primaryMirror would change the address.
        EXPECT_EQ(c.updateURL(c2.in), c.primaryMirror(c2.in) != c2.in) << c2.in;
    }
}

// The counterpart of primaryMirror: it recognises addresses already on the catalog host, with the
// same strictness about port, user, fragment and host case.
TEST(UpdateAddresses, PrimaryUpdateUrlIsHttpsOnTheCatalogHostOnly) {
    ClientEnvironment environment;
    environment.settings =
        feed_test::exampleSettings(feed_test::freshEcdsaKeys(), feed_test::freshEd25519Keys());
    Client c = NewClient("https://catalog.lumivox.example", environment);
    struct Case {
        const char* url;
        bool primary;
    };
    const Case cases[] = {
        {"https://catalog.lumivox.example/files/a.exe?x=1", true},
        {"HTTPS://catalog.lumivox.example/a.exe", true},
        {"https://catalog.lumivox.example:443/a.exe", false},
        {"https://Catalog.lumivox.example/a.exe", false},
        {"https://catalog.lumivox.example/a.exe#f", false},
        {"https://u:p@catalog.lumivox.example/a.exe", false},
        {"http://catalog.lumivox.example/a.exe", false},
        {"https://www.lumivox.example/a.exe", false},
        {"catalog.lumivox.example/a.exe", false},
    };
    for (const Case& c2 : cases) {
        EXPECT_EQ(c.primaryUpdateURL(c2.url), c2.primary) << c2.url;
    }
}

}  // namespace
}  // namespace lumivox
