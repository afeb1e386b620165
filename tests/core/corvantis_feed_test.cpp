/*
 * Checks how a signed companion feed becomes a catalog entry. The first group hands documents
 * straight to the verifier and follows its order: envelope, signature, form of the record, then
 * digests. The second group fetches feeds through a client from loopback servers and checks which
 * host is asked, when the next one gets its turn and what entry comes back with an error. Its
 * settings and routes have to be in place before the client is built and used. The last test
 * covers the rule that decides which installer addresses are accepted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "catalog/catalog.hpp"
#include "feed_test_helpers.hpp"
#include "support/gate.hpp"

namespace lumivox {
namespace {

using feed_test::bytesOf;
using feed_test::corvantisDocument;
using feed_test::corvantisRecord;
using feed_test::ExampleHosts;
using feed_test::RouteHits;
using feed_test::serve;

constexpr std::string_view kFeedPath = "/desktop/releases/latest.json";
// Each text belongs to one stage, so comparing it tells a test where a feed was stopped, not
// merely that it was. The first covers documents that are too long or not a proper envelope, the
// last a feed host that gives no answer.
constexpr std::string_view kUnreadable = "Corvantisの更新情報を読み込めません";
constexpr std::string_view kBadSignature = "Corvantisの更新情報の署名を確認できません";
constexpr std::string_view kMalformed = "Corvantisの更新情報の形式が不正です";
constexpr std::string_view kBadDigests = "Corvantisの更新ファイルの検証情報が不正です";
constexpr std::string_view kUnknownSource = "Corvantisの配布元を確認できません";
constexpr std::string_view kUnreachable = "Corvantisの更新配信先に接続できません";

// Works on text alone, without client or server. One key pair serves the whole suite, since no
// test changes it.
class CorvantisVerification : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { keys_ = feed_test::freshEd25519Keys(); }

    static Result<CorvantisRelease> verify(std::string_view document) {
        return verifyCorvantisRelease(document, keys_.publicKey);
    }
    // Signs any record it is given, valid or not, so a refused record has passed the signature
    // check and fails for its contents.
    static std::string document(const json::Value& record) {
        return corvantisDocument(keys_, record.dump());
    }

    static inline KeyPair keys_;
};

// The ASSERT returns from this helper only, so a table of cases goes on after a failure. It also
// keeps error() from being read on a result that succeeded.
void expectRefused(const Result<CorvantisRelease>& result, std::string_view message,
                   const std::string& label) {
    ASSERT_FALSE(result) << label;
    EXPECT_EQ(result.error().text(), message) << label;
}

TEST_F(CorvantisVerification, ReturnsTheSignedRecord) {
    json::Value record = corvantisRecord("2.10.3");
    // An unknown field is covered by the signature but must not make the record invalid.
    record["channel"] = "ignored";
    auto release = verify(document(record));
    ASSERT_TRUE(release) << release.error().text();
    EXPECT_EQ(release->Version, "2.10.3");
    EXPECT_EQ(release->File, "Corvantis-2.10.3-setup.exe");
    EXPECT_EQ(release->Size, 48'213'504);
    EXPECT_EQ(release->SHA256, std::string(64, 'a'));
    EXPECT_EQ(release->AppSHA256, std::string(64, '7'));
}

TEST_F(CorvantisVerification, DocumentMayFillButNotExceedSixteenKibibytes) {
    const std::string valid = document(corvantisRecord("1.2.3"));
    // 16 * 1024 is 16,384, and that length is still accepted; a single byte more is refused before
    // its otherwise valid contents matter.
    EXPECT_TRUE(verify(feed_test::paddedTo(valid, 16'384)));
    expectRefused(verify(feed_test::paddedTo(valid, 16'385)), kUnreadable, "16,385 bytes");
}

TEST_F(CorvantisVerification, EnvelopeAndSignatureProblems) {
    // The signature covers these raw bytes, not their Base64 form. The text is kept in one
    // variable because another serialisation of the same record could differ and would not verify.
    const std::string payload = corvantisRecord("1.2.3").dump();
    const std::string encoded = base64Encode(bytesOf(payload));
    const std::string signature = base64Encode(feed_test::ed25519Sign(keys_, bytesOf(payload)));
    // Takes JSON values rather than strings so that cases can put a number or an array where text
    // belongs.
    auto envelope = [](json::Value payloadValue, json::Value signatureValue) {
        return json::Value{{"payload", std::move(payloadValue)},
                           {"signature", std::move(signatureValue)}}
            .dump();
    };
    // A signature of 64 bytes encodes to 88 characters ending in "=="; this leaves 86.
    auto unpadded = [](std::string text) {
        while (text.ends_with('=')) {
            text.pop_back();
        }
        return text;
    };
    auto urlSafe = [](std::string text) {
        for (char& c : text) {
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        }
        return text;
    };
    // The unaltered envelope has to pass first. Otherwise every refusal below could have the same
    // unrelated cause.
    ASSERT_TRUE(verify(envelope(encoded, signature)));
    // A record whose standard encoding holds "+" or "/", so that the URL-safe spelling of it
    // differs: "?>?" on a three-byte boundary encodes to "Pz4/".
    std::string slashy;
    // Base64 works in groups of three bytes, so one of the shifts 0, 1 and 2 puts "?>?" at the
    // start of a group. The loop stops at the first record that encodes to a "+" or "/".
    for (std::size_t shift = 0; slashy.empty() && shift < 3; ++shift) {
        json::Value record = corvantisRecord("1.2.3");
        record["note"] = std::string(shift, ' ') + "?>?";
        std::string text = record.dump();
        if (base64Encode(bytesOf(text)).find_first_of("+/") != std::string::npos) {
            slashy = text;
        }
    }
    // If the search found nothing, both sides would be empty and equal and the test would stop
    // here, instead of passing a URL-safe case that changes nothing.
    ASSERT_NE(urlSafe(base64Encode(bytesOf(slashy))), base64Encode(bytesOf(slashy)));
    ASSERT_NE(unpadded(signature), signature);

    struct Case {
        const char* label;
        std::string document;
        std::string_view message;
    };
    // Wrong JSON types make the envelope unreadable, but an absent signature counts as a bad one.
    // The URL-safe case is signed correctly, so only its alphabet is wrong. In the last case one
    // space is added: the JSON means the same, but the signed bytes differ.
    const Case cases[] = {
        {"not JSON", "payload=x", kUnreadable},
        {"null", "null", kUnreadable},
        {"an array", "[" + envelope(encoded, signature) + "]", kUnreadable},
        {"text after the object", envelope(encoded, signature) + "x", kUnreadable},
        {"payload not text", envelope(12, signature), kUnreadable},
        {"signature not text", envelope(encoded, json::Value::array()), kUnreadable},
        {"no signature", json::Value{{"payload", encoded}}.dump(), kBadSignature},
        {"URL-safe alphabet",
         envelope(urlSafe(base64Encode(bytesOf(slashy))),
                  base64Encode(feed_test::ed25519Sign(keys_, bytesOf(slashy)))),
         kBadSignature},
        {"signature without padding", envelope(encoded, unpadded(signature)), kBadSignature},
        {"signature over the Base64 text",
         envelope(encoded, base64Encode(feed_test::ed25519Sign(keys_, bytesOf(encoded)))),
         kBadSignature},
        {"signature by another key", corvantisDocument(feed_test::freshEd25519Keys(), payload),
         kBadSignature},
        {"payload changed after signing", envelope(base64Encode(bytesOf(payload + " ")), signature),
         kBadSignature},
    };
    for (const Case& c : cases) {
        expectRefused(verify(c.document), c.message, c.label);
    }

    const std::string valid = envelope(encoded, signature);
    // An Ed25519 public key has 32 bytes. Cutting gives 0 and 31; growing to 33 appends a zero
    // byte and leaves the right key in front, so the length alone must cause the refusal.
    for (std::size_t length : {0u, 31u, 33u}) {
        Bytes key(keys_.publicKey.begin(), keys_.publicKey.end());
        key.resize(length);
        expectRefused(verifyCorvantisRelease(valid, key), kBadSignature,
                      "key of " + std::to_string(length) + " bytes");
    }
}

TEST_F(CorvantisVerification, RecordRulesApplyInTheirOrder) {
    // Changes one field of a valid record. Passing another with(...) as the third argument stacks
    // changes, which is how the cases with two faults are made.
    auto with = [](const char* key, json::Value value,
                   json::Value record = corvantisRecord("1.2.3")) {
        record[key] = std::move(value);
        return record;
    };
    struct Case {
        const char* label;
        json::Value record;
        std::string_view message;  // empty: accepted
    };
    // A version has three parts of one to five digits without leading zeros, and the file name
    // must be the one for that version. The size must be a whole number above zero and at most 512
    // * 1024 * 1024 = 536,870,912. Digests are 64 lower-case hex digits, and both are required.
    const Case cases[] = {
        {"0.0.0", corvantisRecord("0.0.0"), ""},
        {"five digits a part", corvantisRecord("99999.99999.99999"), ""},
        {"leading zero", corvantisRecord("1.02.3"), kMalformed},
        {"six-digit part", corvantisRecord("100000.0.0"), kMalformed},
        {"four parts", corvantisRecord("1.2.3.4"), kMalformed},
        {"upper-case extension", with("file", "Corvantis-1.2.3-setup.EXE"), kMalformed},
        {"file of another version", with("file", "Corvantis-1.2.4-setup.exe"), kMalformed},
        {"file with a folder", with("file", "x/Corvantis-1.2.3-setup.exe"), kMalformed},
        {"size 0", with("size", 0), kMalformed},
        {"negative size", with("size", -5), kMalformed},
        {"size 512 MiB", with("size", 536'870'912), ""},
        {"size over 512 MiB", with("size", 536'870'913), kMalformed},
        {"size with a fraction", with("size", 12.5), kMalformed},
        {"size as text", with("size", "12"), kMalformed},
        {"payload not an object", json::Value::array({1, 2}), kMalformed},
        {"upper-case installer digest", with("sha256", std::string(64, 'A')), kBadDigests},
        {"short app digest", with("app_sha256", std::string(63, '7')), kBadDigests},
        {"missing app digest",
         json::Value{{"version", "1.2.3"},
                     {"file", "Corvantis-1.2.3-setup.exe"},
                     {"size", 10},
                     {"sha256", std::string(64, 'a')}},
         kBadDigests},
        // The record's form is judged before its digests.
        {"bad size and bad digest", with("size", 0, with("sha256", "zz")), kMalformed},
        {"bad version and bad digest", with("sha256", "zz", with("version", "01.0.0")), kMalformed},
    };
    for (const Case& c : cases) {
        auto result = verify(document(c.record));
        if (c.message.empty()) {
            // The streamed text is evaluated only when the check fails, so error() is not called
            // on an accepted release.
            EXPECT_TRUE(result) << c.label << ": " << result.error().text();
        } else {
            expectRefused(result, c.message, c.label);
        }
    }
}

// Fetching the companion feed from HTTPS servers that stand in for the product's hosts.
class CorvantisFeedFetching : public ::testing::Test {
  protected:
    // Runs before the first fixture object is made, which the settings_ initialiser relies on, as
    // it reads both key pairs.
    static void SetUpTestSuite() {
        keys_ = feed_test::freshEd25519Keys();
        updateKeys_ = feed_test::freshEcdsaKeys();
    }

    // Lets a handler that is still waiting return before the servers are destroyed; without it the
    // slow-feed test would have to sit out the handler's wait.
    void TearDown() override { release_.open(); }

    // Copies the settings as they are now, so a test changes hosts or ports first. Each call also
    // replaces requests_, which from then on lists the requests of the newest client only.
    Client client(std::string_view server = "https://catalog.lumivox.example",
                  std::chrono::milliseconds feedTimeout = std::chrono::seconds(15)) {
        ClientEnvironment environment;
        environment.settings = settings_;
        requests_ = std::make_shared<feed_test::RecordingTransport>(hosts_.transport());
        environment.transport = requests_;
        environment.feedTimeout = feedTimeout;
        return NewClient(server, environment);
    }

    // The version is the usual way to tell feeds apart: when two hosts publish different ones, the
    // entry shows which was used.
    static std::string feed(std::string_view version = "1.2.3") {
        return corvantisDocument(keys_, corvantisRecord(version).dump());
    }

    test_support::LoopbackServer& companionHost() {
        return hosts_.host("desktop.corvantis.example:443");
    }
    test_support::LoopbackServer& mainSite() { return hosts_.host("www.lumivox.example:443"); }

    static inline KeyPair keys_;
    static inline KeyPair updateKeys_;
    // GoogleTest makes a new fixture object for each test, so ports set in one test do not reach
    // the next, although the keys are shared.
    Settings settings_ = feed_test::exampleSettings(updateKeys_, keys_);
    // Declared before the servers so that it still exists while their handlers finish.
    test_support::Gate release_;
    ExampleHosts hosts_;
    // Destroyed before the servers, so no idle connection keeps them waiting at shutdown.
    std::shared_ptr<feed_test::RecordingTransport> requests_;
    Context background_ = Context::background();
};

// The entry that accompanies an error, or that another catalog server gets. It keeps the fixed
// identity and the manual download address, but no version, installer or release, so nothing in it
// can start a download.
void expectBareEntry(const App& app) {
    EXPECT_EQ(app.ID, "corvantis");
    EXPECT_EQ(app.Name, "Corvantis Desktop");
    EXPECT_EQ(app.AppID, "{5E0A7C93-2B4D-4F61-8A3E-91C7D2B60F14}");
    EXPECT_EQ(app.Executable, "CorvantisDesktop.exe");
    EXPECT_EQ(app.ManualURL, "https://download.lumivox.example/download");
    EXPECT_EQ(app.Latest, "");
    EXPECT_EQ(app.InstallerURL, "");
    EXPECT_EQ(app.InstallerSHA256, "");
    EXPECT_FALSE(app.corvantis);
}

TEST_F(CorvantisFeedFetching, FirstFeedServesTheEntryAndTheSecondIsNeverAsked) {
    RouteHits first;
    RouteHits second;
    serve(companionHost(), std::string(kFeedPath), 200, feed("3.0.7"), first);
    // Validly signed and newer, so it would be a tempting choice if the feeds were compared. The
    // order of the list decides instead, and the first good feed ends the search.
    serve(mainSite(), std::string(kFeedPath), 200, feed("9.9.9"), second);
    Client c = client();

    auto [app, error] = c.corvantisCatalog(background_);
    ASSERT_FALSE(error) << error->text();
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(first.lastAccept, "application/json");
    EXPECT_EQ(second.count, 0);
    EXPECT_EQ(app.ID, "corvantis");
    EXPECT_EQ(app.ManualURL, "https://download.lumivox.example/download");
    EXPECT_EQ(app.Latest, "3.0.7");
    EXPECT_EQ(app.InstallerURL,
              "https://desktop.corvantis.example/desktop/releases/Corvantis-3.0.7-setup.exe");
    EXPECT_EQ(app.InstallerSHA256, std::string(64, 'a'));
    ASSERT_TRUE(app.corvantis);
    // The signed size and the agent digest travel with the entry in its release, alongside the
    // plain fields for version, address and installer digest.
    EXPECT_EQ(app.corvantis->Size, 48'213'504);
    EXPECT_EQ(app.corvantis->AppSHA256, std::string(64, '7'));
}

TEST_F(CorvantisFeedFetching, UnreachableFirstHostFallsToTheMainSite) {
    RouteHits second;
    // The first feed fails on connecting, so the entry comes from the main site, and so does the
    // installer address: it follows the host that served the feed.
    hosts_.unreachable("desktop.corvantis.example:443");
    serve(mainSite(), std::string(kFeedPath), 200, feed("1.2.3"), second);
    Client c = client();

    auto [app, error] = c.corvantisCatalog(background_);
    ASSERT_FALSE(error) << error->text();
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(app.InstallerURL,
              "https://www.lumivox.example/desktop/releases/Corvantis-1.2.3-setup.exe");
}

// Hosts configured with a port are asked on that port, and their installers stay there.
TEST_F(CorvantisFeedFetching, PortsOfTheConfiguredHostsStayInFeedsAndInstallers) {
    settings_.companionHost = "https://desktop.corvantis.example:8443";
    settings_.mainSite = "https://www.lumivox.example:9443";
    RouteHits plainCompanion;
    RouteHits plainMain;
    RouteHits second;
    // Valid feeds also wait on port 443 with another version, so a lost port would show up as
    // 9.9.9 and as a hit on these counters.
    serve(companionHost(), std::string(kFeedPath), 200, feed("9.9.9"), plainCompanion);
    serve(mainSite(), std::string(kFeedPath), 200, feed("9.9.9"), plainMain);
    serve(hosts_.host("www.lumivox.example:9443"), std::string(kFeedPath), 200, feed("2.1.0"),
          second);
    // Takes the first configured host out, so that a single call exercises the ports of both.
    hosts_.unreachable("desktop.corvantis.example:8443");
    Client c = client();

    auto [fromSecond, secondError] = c.corvantisCatalog(background_);
    ASSERT_FALSE(secondError) << secondError->text();
    EXPECT_EQ(fromSecond.Latest, "2.1.0");
    EXPECT_EQ(fromSecond.InstallerURL,
              "https://www.lumivox.example:9443/desktop/releases/Corvantis-2.1.0-setup.exe");
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(plainCompanion.count + plainMain.count, 0);
    // The recorded list includes the attempt that never reached a server, and so proves the order
    // as well as the ports.
    EXPECT_EQ(requests_->urls(),
              (std::vector<std::string>{
                  "https://desktop.corvantis.example:8443/desktop/releases/latest.json",
                  "https://www.lumivox.example:9443/desktop/releases/latest.json"}));
}

TEST_F(CorvantisFeedFetching, CompanionHostWithAPortServesTheFirstFeed) {
    settings_.companionHost = "https://desktop.corvantis.example:8443";
    RouteHits plain;
    RouteHits first;
    // A decoy on the default port: if it were read, the version would be 9.9.9 rather than 3.0.7.
    serve(companionHost(), std::string(kFeedPath), 200, feed("9.9.9"), plain);
    serve(hosts_.host("desktop.corvantis.example:8443"), std::string(kFeedPath), 200, feed("3.0.7"),
          first);
    Client c = client();

    auto [app, error] = c.corvantisCatalog(background_);
    ASSERT_FALSE(error) << error->text();
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(plain.count, 0);
    EXPECT_EQ(app.Latest, "3.0.7");
    EXPECT_EQ(app.InstallerURL,
              "https://desktop.corvantis.example:8443/desktop/releases/Corvantis-3.0.7-setup.exe");
}

TEST_F(CorvantisFeedFetching, RedirectFailsWithItsStatusAndIsNotFollowed) {
    RouteHits target;
    int redirects = 0;
    // Written out because the route has to answer with a redirect and count it.
    companionHost().routes().Get(std::string(kFeedPath),
                                 [&](const httplib::Request&, httplib::Response& response) {
                                     ++redirects;
                                     response.set_redirect("/moved/latest.json", 301);
                                 });
    // The target holds a valid feed, so following the redirect would succeed and the missing error
    // would give it away.
    serve(companionHost(), "/moved/latest.json", 200, feed(), target);
    Client c = client();

    auto [app, error] = c.readCorvantisFeed(background_, c.corvantisFeeds[0]);
    ASSERT_TRUE(error);
    // The status is part of the message, in full-width brackets.
    EXPECT_EQ(error->text(), "Corvantisの更新情報を取得できません（301）");
    EXPECT_EQ(redirects, 1);
    EXPECT_EQ(target.count, 0);
    expectBareEntry(app);
}

TEST_F(CorvantisFeedFetching, WhenEveryFeedFailsTheLastErrorComesBack) {
    RouteHits first;
    RouteHits second;
    serve(companionHost(), std::string(kFeedPath), 503, "{}", first);
    // Answers 200 with a payload that is a number, which makes the envelope unreadable. That
    // message, and not one about the first host's 503, is what must come back.
    serve(mainSite(), std::string(kFeedPath), 200, "{\"payload\": 1}", second);
    Client c = client();

    auto [app, error] = c.corvantisCatalog(background_);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), kUnreadable);
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(second.count, 1);
    expectBareEntry(app);
}

TEST_F(CorvantisFeedFetching, BodyIsReadUpToTheDocumentLimitAndNoFurther) {
    RouteHits hits;
    // These paths are not the listed feed's path. The first one is still accepted, since an entry
    // depends on the host that served the feed and not on where the feed lay.
    serve(companionHost(), "/at-limit.json", 200, feed_test::paddedTo(feed(), 16'384), hits);
    serve(companionHost(), "/over-limit.json", 200, feed_test::paddedTo(feed(), 16'385), hits);
    serve(companionHost(), "/far-over.json", 200, feed_test::paddedTo(feed(), 200'000), hits);
    Client c = client();

    auto atLimit =
        c.readCorvantisFeed(background_, "https://desktop.corvantis.example/at-limit.json");
    EXPECT_FALSE(atLimit.second) << atLimit.second->text();
    // One byte too many and far too many have to end the same way, so the caller cannot mistake a
    // cut-off document for a valid one.
    for (const char* path : {"/over-limit.json", "/far-over.json"}) {
        auto [app, error] = c.readCorvantisFeed(
            background_, std::string("https://desktop.corvantis.example") + path);
        ASSERT_TRUE(error) << path;
        EXPECT_EQ(error->text(), kUnreadable) << path;
    }
}

TEST_F(CorvantisFeedFetching, InstallerAddressIsBuiltOnTheServingHost) {
    RouteHits hits;
    serve(companionHost(), std::string(kFeedPath), 200, feed("4.5.6"), hits);
    Client c = client();

    // The query and the fragment belong to the feed's address only. The installer address is made
    // from the host, the release folder and the signed file name, so neither may appear in it.
    auto [app, error] = c.readCorvantisFeed(
        background_, "https://desktop.corvantis.example/desktop/releases/latest.json?v=1#top");
    ASSERT_FALSE(error) << error->text();
    EXPECT_EQ(app.InstallerURL,
              "https://desktop.corvantis.example/desktop/releases/Corvantis-4.5.6-setup.exe");
}

TEST_F(CorvantisFeedFetching, FeedsOffTheListedHostsYieldNoInstaller) {
    RouteHits mirror;
    RouteHits ported;
    RouteHits listed;
    serve(hosts_.host("mirror.corvantis.example:443"), std::string(kFeedPath), 200, feed(), mirror);
    serve(hosts_.host("desktop.corvantis.example:8443"), std::string(kFeedPath), 200, feed(),
          ported);
    serve(companionHost(), std::string(kFeedPath), 200, feed(), listed);
    Client c = client();

    // Every feed here is signed correctly, so only the address can be at fault: a host that is not
    // listed, a listed host on a port that is not configured, and a listed host with a user name
    // in front.
    for (const char* address :
         {"https://mirror.corvantis.example/desktop/releases/latest.json",
          "https://desktop.corvantis.example:8443/desktop/releases/latest.json",
          "https://reader@desktop.corvantis.example/desktop/releases/latest.json"}) {
        auto [app, error] = c.readCorvantisFeed(background_, address);
        ASSERT_TRUE(error) << address;
        EXPECT_EQ(error->text(), kUnknownSource) << address;
        expectBareEntry(app);
    }
    // Each address was fetched once, so the source is judged after the feed has been read. The
    // address with the user name reaches the listed host itself.
    EXPECT_EQ(mirror.count, 1);
    EXPECT_EQ(ported.count, 1);
    EXPECT_EQ(listed.count, 1);
}

TEST_F(CorvantisFeedFetching, UnusableFeedAddressFailsWithTheBuildersError) {
    Client c = client();
    // Without a scheme no request can be made from this address, so the error has to say something
    // other than that the host could not be reached.
    auto [app, error] = c.readCorvantisFeed(background_, "desktop.corvantis.example/latest.json");
    ASSERT_TRUE(error);
    EXPECT_NE(error->text(), kUnreachable);
    EXPECT_FALSE(error->text().empty());
    expectBareEntry(app);
}

TEST_F(CorvantisFeedFetching, ClientKeyTakesPrecedenceOverTheBuiltInKey) {
    // A key the settings do not know. The feed signed with it fails at first, because the client
    // falls back on the key from its settings when it has none of its own.
    KeyPair other = feed_test::freshEd25519Keys();
    RouteHits hits;
    serve(companionHost(), std::string(kFeedPath), 200,
          corvantisDocument(other, corvantisRecord("1.2.3").dump()), hits);
    Client c = client();
    auto builtIn = c.readCorvantisFeed(background_, c.corvantisFeeds[0]);
    ASSERT_TRUE(builtIn.second);
    EXPECT_EQ(builtIn.second->text(), kBadSignature);
    // Client, address and document stay the same, so this key is the only reason why the second
    // read succeeds.
    c.corvantisKey = other.publicKey;
    auto explicitKey = c.readCorvantisFeed(background_, c.corvantisFeeds[0]);
    EXPECT_FALSE(explicitKey.second) << explicitKey.second->text();
}

TEST_F(CorvantisFeedFetching, EndedContextStopsBeforeTheSecondFeed) {
    RouteHits first;
    RouteHits second;
    serve(companionHost(), std::string(kFeedPath), 200, feed(), first);
    serve(mainSite(), std::string(kFeedPath), 200, feed(), second);
    Client c = client();
    auto [context, cancel] = Context::withCancel(background_);
    // Cancelled before the call, so the first attempt already fails.
    cancel();

    auto [app, error] = c.corvantisCatalog(context);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(ErrorIdentity::cancelled));
    // The transport saw the first address although no server was reached. A second address would
    // mean that the client had treated the cancelled context as just another failed feed.
    EXPECT_EQ(
        requests_->urls(),
        std::vector<std::string>{"https://desktop.corvantis.example/desktop/releases/latest.json"});
    EXPECT_EQ(first.count + second.count, 0);
    expectBareEntry(app);
}

TEST_F(CorvantisFeedFetching, SlowFeedGivesUpAfterTheFeedTimeOut) {
    RouteHits second;
    companionHost().routes().Get(std::string(kFeedPath),
                                 [this](const httplib::Request&, httplib::Response& response) {
                                     // Far longer than the client's 300 milliseconds, so the
                                     // client gives up first; TearDown opens the gate afterwards.
                                     release_.waitFor(std::chrono::seconds(20));
                                     response.set_content(feed(), "application/json");
                                 });
    serve(mainSite(), std::string(kFeedPath), 200, feed("2.0.0"), second);
    Client c = client("https://catalog.lumivox.example", std::chrono::milliseconds(300));

    auto slow = c.readCorvantisFeed(background_, c.corvantisFeeds[0]);
    ASSERT_TRUE(slow.second);
    EXPECT_EQ(slow.second->text(), kUnreachable);
    // The time-out belongs to this one feed, not to the caller's context. If it looked like an
    // ended context, the catalog call below could not tell it from a cancel and would have to stop
    // before the main site.
    EXPECT_FALSE(slow.second->isContextEnd());
    auto [app, error] = c.corvantisCatalog(background_);
    ASSERT_FALSE(error) << error->text();
    EXPECT_EQ(app.Latest, "2.0.0");
}

TEST_F(CorvantisFeedFetching, OtherServersGetTheBareEntryWithoutAnyRequest) {
    RouteHits first;
    RouteHits second;
    serve(companionHost(), std::string(kFeedPath), 200, feed(), first);
    serve(mainSite(), std::string(kFeedPath), 200, feed(), second);
    // Both feeds are in order; the catalog server's address is all that differs from the other
    // tests.
    Client other = client("https://other.lumivox.example");
    auto [app, error] = other.corvantisCatalog(background_);
    // Not an error: for another server the bare entry is the regular answer, and the empty request
    // list shows that no feed was tried.
    EXPECT_FALSE(error);
    expectBareEntry(app);
    EXPECT_TRUE(requests_->urls().empty());
    EXPECT_EQ(first.count + second.count, 0);
}

TEST(CorvantisInstallerAddress, OnlyTheReleaseFileOnAFeedHostOverHttps) {
    ClientEnvironment environment;
    environment.settings =
        feed_test::exampleSettings(feed_test::freshEcdsaKeys(), feed_test::freshEd25519Keys());
    Client c = NewClient("https://catalog.lumivox.example", environment);
    Client other = NewClient("https://other.lumivox.example", environment);
    CorvantisRelease release{.Version = "1.2.3",
                             .File = "Corvantis-1.2.3-setup.exe",
                             .Size = 10,
                             .SHA256 = std::string(64, 'a'),
                             .AppSHA256 = std::string(64, 'b')};
    const std::string file = "/desktop/releases/Corvantis-1.2.3-setup.exe";
    struct Case {
        std::string url;
        bool accepted;
    };
    // The scheme may be in upper case, but the rest must match the expected address as text. So
    // ":443" is refused although it is the https default, and so are an empty query, "%2D" in
    // place of "-", and a path with "x/.." that would resolve to the right folder.
    const Case cases[] = {
        {"https://desktop.corvantis.example" + file, true},
        {"https://www.lumivox.example" + file, true},
        {"HTTPS://desktop.corvantis.example" + file, true},
        {"http://desktop.corvantis.example" + file, false},
        {"https://catalog.lumivox.example" + file, false},
        {"https://DESKTOP.corvantis.example" + file, false},
        {"https://desktop.corvantis.example:443" + file, false},
        {"https://desktop.corvantis.example" + file + "?x=1", false},
        {"https://desktop.corvantis.example" + file + "?", false},
        {"https://desktop.corvantis.example" + file + "#f", false},
        {"https://me@desktop.corvantis.example" + file, false},
        {"https://desktop.corvantis.example/desktop/releases/Corvantis-1.2.3%2Dsetup.exe", false},
        {"https://desktop.corvantis.example/desktop/releases/Corvantis-1.2.4-setup.exe", false},
        {"https://desktop.corvantis.example/desktop/Corvantis-1.2.3-setup.exe", false},
        {"https://desktop.corvantis.example/desktop/releases/x/../Corvantis-1.2.3-setup.exe",
         false},
        {"desktop.corvantis.example" + file, false},
    };
    for (const Case& c2 : cases) {
        EXPECT_EQ(c.corvantisInstallerURL(c2.url, release), c2.accepted) << c2.url;
    }
    // The very address accepted above is refused for a client of another catalog server.
    EXPECT_FALSE(other.corvantisInstallerURL("https://desktop.corvantis.example" + file, release));

    // Hosts configured with a port admit their installers on that port only.
    environment.settings.companionHost = "https://desktop.corvantis.example:8443";
    environment.settings.mainSite = "https://www.lumivox.example:9443";
    Client ported = NewClient("https://catalog.lumivox.example", environment);
    // A port belongs to its own host, so the main site's 9443 is wrong on the companion host.
    // ":08443" is the same number but not the same text, and the plain addresses that were
    // accepted before no longer are.
    const Case portedCases[] = {
        {"https://desktop.corvantis.example:8443" + file, true},
        {"https://www.lumivox.example:9443" + file, true},
        {"https://desktop.corvantis.example" + file, false},
        {"https://www.lumivox.example" + file, false},
        {"https://desktop.corvantis.example:9443" + file, false},
        {"https://desktop.corvantis.example:08443" + file, false},
        {"https://me@desktop.corvantis.example:8443" + file, false},
        {"http://desktop.corvantis.example:8443" + file, false},
    };
    for (const Case& c2 : portedCases) {
        EXPECT_EQ(ported.corvantisInstallerURL(c2.url, release), c2.accepted) << c2.url;
    }

    // Listed feed hosts are compared with their scheme, and only https is ever accepted.
    c.corvantisFeeds = {"http://desktop.corvantis.example/desktop/releases/latest.json"};
    // Refused because the listed feed uses http and the address https. The next address does match
    // the list, scheme included, and is refused for not being https.
    EXPECT_FALSE(c.corvantisInstallerURL("https://desktop.corvantis.example" + file, release));
    EXPECT_FALSE(c.corvantisInstallerURL("http://desktop.corvantis.example" + file, release));
}

}  // namespace
}  // namespace lumivox
