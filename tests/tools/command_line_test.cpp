/*
 * Runs the release tool with a table of broken argument lists and expects a usage error from each,
 * with the scratch folder left as it was.
 */
#include "release_tool_fixture.hpp"

namespace lumivox::test_support {
namespace {

// A malformed command line ends with status 2 before any file is read or written.
TEST_F(ReleaseToolTest, MalformedCommandLinesAreUsageErrors) {
    // The key and catalog are created properly, so that in the sign-suite cases the arguments are
    // what is wrong, not the files they name.
    makeKey("ecdsa-p256", "suite.pem");
    const std::string key = path("suite.pem");
    const std::string catalog = writeFile("catalog.json", sampleCatalog("www.lumivox.example"));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"publish"},
        {"keygen", "ed25519"},
        {"keygen", "rsa", path("new.pem")},
        {"keygen", "ed25519", path("new.pem"), path("extra.pem")},
        {"sign-suite", "--key", key, "--catalog", catalog},
        {"sign-suite", "--key", key, "--catalog", catalog, "--expires-in", "1h"},
        {"sign-suite", "--key", key, "--catalog", catalog, "--expires-in", "-60"},
        {"sign-suite", "--key", key, "--catalog", catalog, "--expires-in", "60", "--issued-at",
         "1.5"},
        {"sign-suite", "--key", key, "--key", key, "--catalog", catalog, "--expires-in", "60"},
        {"sign-suite", "--key", key, "--catalog", catalog, "--expires-in", "60", "--colour", "x"},
        {"sign-corvantis", "--version", "1.0.0", "--installer", catalog, "--app", catalog, "--key"},
        {"inspect", "--now", "yesterday"},
        {"inspect", "--connect-to", "catalog.lumivox.example:443"},
        {"inspect", "catalog.lumivox.example"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& arg : args) {
            shown += " " + arg;
        }
        // Names the failing case in the test output, since the cases share one assertion.
        SCOPED_TRACE("lumivox-release" + shown);
        expectRefused(runReleaseTool(args), 2);
    }
    // Just the two prepared files remain: the keygen cases must not have left new.pem or extra.pem
    // behind.
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"catalog.json", "suite.pem"}));
}

}  // namespace
}  // namespace lumivox::test_support
