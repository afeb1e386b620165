/*
 * Runs the release tool's `keygen` and signing commands as separate processes and checks what they
 * leave on disk, print and return. The parameterised cases run once per algorithm and take the
 * expected sizes from the parameter. The `openssl` command, which these tests need, is the
 * independent judge: it reads keys the tool wrote and makes keys the tool must sign with. Files
 * live in the fixture's scratch folder, whose listing also shows whether a run left anything
 * extra.
 */
#include <sys/stat.h>

#include "catalog/catalog.hpp"
#include "core/crypto.hpp"
#include "release_tool_fixture.hpp"

namespace lumivox::test_support {
namespace {

struct KeyKind {
    std::string algorithm;
    // Counted after base64 decoding: 65 for P-256 (a marker byte and two 32-byte coordinates), 32
    // for Ed25519.
    std::size_t publicKeySize;
    // Base64 turns each started group of 3 bytes into 4 characters: 65 bytes make 22 groups and 88
    // characters, 32 bytes make 11 groups and 44.
    std::size_t printedLength;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of KeyKind.
void PrintTo(const KeyKind& kind, std::ostream* out) {
    *out << kind.algorithm;
}

class KeygenTest : public ReleaseToolTest, public ::testing::WithParamInterface<KeyKind> {};

// The public half as OpenSSL reads it from the key file: the tail of SubjectPublicKeyInfo.
Bytes publicKeyByOpenSsl(const std::string& keyFile, std::size_t size) {
    ToolRun run = runProcess({"openssl", "pkey", "-in", keyFile, "-pubout", "-outform", "DER"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Stepping back `size` bytes from the end of a shorter output would leave the buffer; the
    // empty result makes the comparison with a real key fail instead.
    if (run.out.size() < size) {
        return {};
    }
    return Bytes(run.out.end() - static_cast<std::ptrdiff_t>(size), run.out.end());
}

TEST_P(KeygenTest, WritesAnOwnerOnlyKeyFileAndPrintsItsPublicKey) {
    // Even with a permissive umask the key must not be readable by anyone else.
    mode_t previous = ::umask(0);
    // The child inherits the umask, which belongs to the whole process. It is restored before the
    // first ASSERT, which could leave the test early.
    ToolRun run = runReleaseTool({"keygen", GetParam().algorithm, path("key.pem")});
    ::umask(previous);

    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), GetParam().printedLength);
    auto publicKey = base64Decode(lines[0]);
    ASSERT_TRUE(publicKey);
    ASSERT_EQ(publicKey->size(), GetParam().publicKeySize);

    struct stat info {};
    ASSERT_EQ(::stat(path("key.pem").c_str(), &info), 0);
    // With a umask of 0 nothing is masked off, so 0600 has to come from the tool itself.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"key.pem"});

    // The file is standard PKCS#8: OpenSSL finds the same public key in it.
    EXPECT_EQ(publicKeyByOpenSsl(path("key.pem"), GetParam().publicKeySize), *publicKey);
    // And every run makes a new key.
    EXPECT_NE(makeKey(GetParam().algorithm, "other.pem"), *publicKey);
}

TEST_P(KeygenTest, NeverOverwritesAnExistingFile) {
    // The content is no key at all, so the refusal must rest on the file being there.
    writeFile("key.pem", "an older key that must survive\n");
    ToolRun run = runReleaseTool({"keygen", GetParam().algorithm, path("key.pem")});
    expectRefused(run, 1);
    EXPECT_EQ(readFile(path("key.pem")), "an older key that must survive\n");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"key.pem"});
}

INSTANTIATE_TEST_SUITE_P(Algorithms, KeygenTest,
                         ::testing::Values(KeyKind{"ecdsa-p256", 65, 88},
                                           KeyKind{"ed25519", 32, 44}),
                         [](const auto& info) {
                             // Test name suffixes may not hold a hyphen, so "ecdsa-p256" cannot be
                             // used as it is.
                             return info.param.algorithm == "ed25519" ? "Ed25519" : "EcdsaP256";
                         });

TEST_F(ReleaseToolTest, KeygenIntoAMissingFolderFailsWithoutLeavingAnything) {
    // Nothing creates `missing`, and the empty listing below proves that the tool did not create
    // it either.
    ToolRun run = runReleaseTool({"keygen", "ed25519", path("missing/key.pem")});
    expectRefused(run, 1);
    EXPECT_TRUE(folderEntries().empty());
}

// Keys that OpenSSL made sign feeds the launcher accepts, so a release team may keep its keys
// in whatever PKCS#8 tooling it already uses.
TEST_F(ReleaseToolTest, SignsWithKeysMadeByOpenSsl) {
    ToolRun made = runProcess({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                               "ec_paramgen_curve:P-256", "-out", path("suite.pem")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    made = runProcess({"openssl", "genpkey", "-algorithm", "ed25519", "-out", path("corv.pem")});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    writeFile("catalog.json",
              R"({"apps":[{"id":"ovidra","name":"Lumivox Ovidra",)"
              R"("app_id":"{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}","executable":"Ovidra.exe"}]})");
    // The same 1700000000 goes to signing and to verification, which keeps the current time out of
    // the test.
    ToolRun suite =
        runReleaseTool({"sign-suite", "--key", path("suite.pem"), "--catalog", path("catalog.json"),
                        "--expires-in", "3600", "--issued-at", "1700000000"});
    ASSERT_EQ(suite.exitCode, 0) << suite.err;
    auto catalog =
        verifyUpdateCatalog(suite.out, publicKeyByOpenSsl(path("suite.pem"), 65), 1700000000);
    ASSERT_TRUE(catalog) << catalog.error().text();
    ASSERT_EQ(catalog->Apps.size(), 1u);
    EXPECT_EQ(catalog->Apps[0].ID, "ovidra");

    writeFile("setup.exe", "installer bytes");
    // One file stands in both places, as the check below looks at the signature and the version.
    ToolRun corvantis =
        runReleaseTool({"sign-corvantis", "--key", path("corv.pem"), "--version", "2.0.1",
                        "--installer", path("setup.exe"), "--app", path("setup.exe")});
    ASSERT_EQ(corvantis.exitCode, 0) << corvantis.err;
    auto release = verifyCorvantisRelease(corvantis.out, publicKeyByOpenSsl(path("corv.pem"), 32));
    ASSERT_TRUE(release) << release.error().text();
    EXPECT_EQ(release->Version, "2.0.1");
}

}  // namespace
}  // namespace lumivox::test_support
