#include <chrono>
#include <optional>

#include "catalog/catalog.hpp"
#include "core/json.hpp"
#include "release_tool_fixture.hpp"

namespace lumivox::test_support {
namespace {

constexpr std::int64_t kIssuedAt = 1'700'000'000;

std::int64_t unixNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The payload object of an envelope, read without checking the signature.
json::Value payloadOf(const std::string& envelope) {
    auto parsed = json::parse(envelope, json::Trailing::whitespaceOnly);
    if (!parsed || !parsed->contains("signed_update")) {
        ADD_FAILURE() << "not an envelope: " << envelope;
        return {};
    }
    std::string signedText = (*parsed)["signed_update"].get<std::string>();
    auto payload = base64UrlDecode(signedText.substr(0, signedText.find('.')));
    if (!payload) {
        ADD_FAILURE() << "payload is not base64url";
        return {};
    }
    return json::Value::parse(payload->begin(), payload->end());
}

class SignSuiteTest : public ReleaseToolTest {
  protected:
    void SetUp() override {
        publicKey_ = makeKey("ecdsa-p256", "suite.pem");
        writeFile("catalog.json", sampleCatalog("www.lumivox.example"));
    }

    ToolRun sign(std::vector<std::string> extra) const {
        std::vector<std::string> args = {"sign-suite", "--key", path("suite.pem"), "--catalog",
                                         path("catalog.json")};
        args.insert(args.end(), extra.begin(), extra.end());
        return runReleaseTool(args);
    }

    Bytes publicKey_;
};

TEST_F(SignSuiteTest, EnvelopeVerifiesUnderThePrintedKeyAndCarriesTheCatalog) {
    ToolRun run = sign({"--issued-at", std::to_string(kIssuedAt), "--expires-in", "86400"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(linesOf(run.out).size(), 1u);

    auto catalog = verifyUpdateCatalog(run.out, publicKey_, kIssuedAt + 100);
    ASSERT_TRUE(catalog) << catalog.error().text();
    ASSERT_EQ(catalog->Apps.size(), 2u);
    EXPECT_EQ(catalog->Apps[0].ID, "ovidra");
    EXPECT_EQ(catalog->Apps[0].InstallerURL, "https://www.lumivox.example/dl/ovidra-1.4.0.exe");
    EXPECT_EQ(catalog->Apps[1].ID, "pellin");
    ASSERT_TRUE(catalog->Launcher);
    EXPECT_EQ(catalog->Launcher->Latest, "0.2.0");

    json::Value payload = payloadOf(run.out);
    EXPECT_EQ(payload["purpose"], "quorvale-updates/1");
    EXPECT_EQ(payload["issued_at"], kIssuedAt);
    EXPECT_EQ(payload["expires_at"], kIssuedAt + 86400);

    // The signature binds the envelope to this key alone.
    Bytes otherKey = makeKey("ecdsa-p256", "other.pem");
    EXPECT_FALSE(verifyUpdateCatalog(run.out, otherKey, kIssuedAt + 100));
}

TEST_F(SignSuiteTest, IssuedAtDefaultsToTheCurrentTime) {
    std::int64_t before = unixNow();
    ToolRun run = sign({"--expires-in", "600"});
    std::int64_t after = unixNow();
    ASSERT_EQ(run.exitCode, 0) << run.err;

    json::Value payload = payloadOf(run.out);
    ASSERT_TRUE(payload["issued_at"].is_number_integer());
    std::int64_t issuedAt = payload["issued_at"].get<std::int64_t>();
    EXPECT_GE(issuedAt, before);
    EXPECT_LE(issuedAt, after);
    EXPECT_EQ(payload["expires_at"].get<std::int64_t>(), issuedAt + 600);
    EXPECT_TRUE(verifyUpdateCatalog(run.out, publicKey_, after));
}

TEST_F(SignSuiteTest, ValidityWindowIsHeldToWhatTheLauncherAccepts) {
    struct Case {
        std::string expiresIn;
        bool accepted;
    };
    for (const Case& c : {Case{"604800", true}, Case{"604801", false}, Case{"0", false}}) {
        SCOPED_TRACE("--expires-in " + c.expiresIn);
        ToolRun run = sign({"--issued-at", std::to_string(kIssuedAt), "--expires-in", c.expiresIn});
        if (c.accepted) {
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_TRUE(verifyUpdateCatalog(run.out, publicKey_, kIssuedAt));
        } else {
            expectRefused(run, 1);
        }
    }
}

TEST_F(SignSuiteTest, RefusesCatalogsAndKeysTheLauncherCouldNotUse) {
    makeKey("ed25519", "companion.pem");
    writeFile("garbage.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    // Over the launcher's 512 KiB envelope limit once encoded.
    const std::string oversized = R"({"apps":[{"id":"ovidra","name":"Lumivox Ovidra",)"
                                  R"("app_id":"{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}",)"
                                  R"("executable":"QuorvaleOvidra.exe","release_notes":")" +
                                  std::string(400'000, 'x') + R"("}]})";
    struct Case {
        std::string name;
        std::string key;
        std::optional<std::string> catalog;  // none: the file does not exist
    };
    const std::string valid = sampleCatalog("www.lumivox.example");
    const std::vector<Case> cases = {
        {"not JSON", "suite.pem", "apps: ovidra"},
        {"text after the document", "suite.pem", valid + " {}"},
        {"an array", "suite.pem", "[]"},
        {"apps of the wrong type", "suite.pem", R"({"apps":"ovidra"})"},
        {"account of the wrong type", "suite.pem", R"({"apps":[],"account":"someone"})"},
        {"too large to publish", "suite.pem", oversized},
        {"missing catalog", "suite.pem", std::nullopt},
        {"companion key", "companion.pem", valid},
        {"damaged key", "garbage.pem", valid},
        {"missing key", "absent.pem", valid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string catalog = path("case.json");
        std::filesystem::remove(catalog);
        if (c.catalog) {
            writeFile("case.json", *c.catalog);
        }
        ToolRun run = runReleaseTool(
            {"sign-suite", "--key", path(c.key), "--catalog", catalog, "--expires-in", "3600"});
        expectRefused(run, 1);
    }
}

}  // namespace
}  // namespace lumivox::test_support
