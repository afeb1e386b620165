#include <unistd.h>

#include <optional>

#include "catalog/catalog.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "release_tool_fixture.hpp"

namespace lumivox::test_support {
namespace {

constexpr std::int64_t kLargestInstaller = 536'870'912;

// Bytes that differ from position to position, long enough to be read in several pieces.
std::string patterned(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed) % 251);
    }
    return bytes;
}

class SignCorvantisTest : public ReleaseToolTest {
  protected:
    void SetUp() override { publicKey_ = makeKey("ed25519", "corvantis.pem"); }

    ToolRun sign(const std::string& version, const std::string& installer, const std::string& app,
                 const std::string& key = "corvantis.pem") const {
        return runReleaseTool({"sign-corvantis", "--key", path(key), "--version", version,
                               "--installer", installer, "--app", app});
    }

    // A file of `size` bytes that takes no room on disk.
    std::string sparseFile(const std::string& name, std::int64_t size) const {
        std::string file = writeFile(name, "");
        EXPECT_EQ(::truncate(file.c_str(), size), 0);
        return file;
    }

    Bytes publicKey_;
};

TEST_F(SignCorvantisTest, DocumentVerifiesAndDescribesTheFiles) {
    const std::string installer = patterned(700'000, 7);
    const std::string app = patterned(90'000, 11);
    ToolRun run = sign("3.10.0", writeFile("setup.exe", installer), writeFile("app.exe", app));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(linesOf(run.out).size(), 1u);

    auto release = verifyCorvantisRelease(run.out, publicKey_);
    ASSERT_TRUE(release) << release.error().text();
    EXPECT_EQ(release->Version, "3.10.0");
    EXPECT_EQ(release->File, "Corvantis-3.10.0-setup.exe");
    EXPECT_EQ(release->Size, static_cast<std::int64_t>(installer.size()));
    EXPECT_EQ(release->SHA256, sha256Hex(installer));
    EXPECT_EQ(release->AppSHA256, sha256Hex(app));

    // Standard Base64 members, the signature over the decoded payload bytes.
    auto document = json::parse(run.out, json::Trailing::whitespaceOnly);
    ASSERT_TRUE(document);
    auto payload = base64Decode((*document)["payload"].get<std::string>());
    auto signature = base64Decode((*document)["signature"].get<std::string>());
    ASSERT_TRUE(payload && signature);
    EXPECT_TRUE(verifyEd25519(publicKey_, *payload, *signature));

    Bytes otherKey = makeKey("ed25519", "other.pem");
    EXPECT_FALSE(verifyCorvantisRelease(run.out, otherKey));
}

TEST_F(SignCorvantisTest, InstallerSizeIsHeldToWhatTheLauncherAccepts) {
    const std::string app = writeFile("app.exe", "app");
    struct Case {
        std::int64_t size;
        bool accepted;
    };
    for (const Case& c :
         {Case{kLargestInstaller, true}, Case{kLargestInstaller + 1, false}, Case{0, false}}) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        ToolRun run = sign("1.0.0", sparseFile("setup.exe", c.size), app);
        if (c.accepted) {
            ASSERT_EQ(run.exitCode, 0) << run.err;
            auto release = verifyCorvantisRelease(run.out, publicKey_);
            ASSERT_TRUE(release) << release.error().text();
            EXPECT_EQ(release->Size, c.size);
        } else {
            expectRefused(run, 1);
        }
    }
}

TEST_F(SignCorvantisTest, RefusesVersionsFilesAndKeysTheLauncherCouldNotUse) {
    makeKey("ecdsa-p256", "suite.pem");
    const std::string installer = writeFile("setup.exe", "installer");
    const std::string app = writeFile("app.exe", "app");
    struct Case {
        std::string name;
        std::string version;
        std::string installer;
        std::string app;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"leading zero", "1.02.3", installer, app, "corvantis.pem"},
        {"six-digit part", "123456.0.0", installer, app, "corvantis.pem"},
        {"two parts", "1.2", installer, app, "corvantis.pem"},
        {"trailing line break", "1.2.3\n", installer, app, "corvantis.pem"},
        {"missing installer", "1.2.3", path("absent.exe"), app, "corvantis.pem"},
        {"installer is a folder", "1.2.3", path(""), app, "corvantis.pem"},
        {"missing app", "1.2.3", installer, path("absent.exe"), "corvantis.pem"},
        {"suite key", "1.2.3", installer, app, "suite.pem"},
        {"missing key", "1.2.3", installer, app, "absent.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(sign(c.version, c.installer, c.app, c.key), 1);
    }
}

}  // namespace
}  // namespace lumivox::test_support
