// The host against the product's own layout: the default catalog server with signed update feeds,
// the maker's main site as the fallback, and the companion's signed release feed, all over HTTPS
// on loopback with a certificate authority made for the test.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/feed_test_helpers.hpp"
#include "host_process.hpp"
#include "suite_server.hpp"
#include "support/loopback_server.hpp"
#include "support/test_certificates.hpp"
#include "world.hpp"

namespace lumivox::headless_test {
namespace {

using feed_test::bytesOf;

// The braces matter: the catalog's app_id and the registry key in the scripted world both use this
// constant, so the host finds an installed app only if the two agree.
constexpr std::string_view kOvidraAppId = "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}";
// The same identifier appears without braces in the AppId line of profileText, so the two must be
// changed together.
constexpr std::string_view kCorvantisAppId = "{5E0A7C93-2B4D-4F61-8A3E-91C7D2B60F14}";

// An install settings file as the companion's installer writes it: UTF-16 with a byte order mark.
std::string profileText(std::string_view components) {
    std::string text =
        "[Setup]\r\nLanguage=ja\r\n[Install]\r\n"
        "AppId=5E0A7C93-2B4D-4F61-8A3E-91C7D2B60F14\r\nComponents=" +
        std::string(components) + "\r\n";
    // The byte order mark marks the text as little-endian, so in the loop below each character's
    // own byte comes first and a zero byte follows.
    std::string utf16 = "\xFF\xFE";
    // Widening byte by byte is right for ASCII only: 'S' becomes 53 00, while a multi-byte UTF-8
    // character would turn into several wrong ones. Component names passed in must therefore be
    // ASCII.
    for (char c : text) {
        utf16 += c;
        utf16 += '\0';
    }
    return utf16;
}

// Wraps bytes for a "files" entry of programs.json. A JSON string must be valid text, and the
// UTF-16 profile starts with FF FE, which is not UTF-8, so such content travels as base64.
json::Value fileContent(std::string_view bytes) {
    return {{"base64", base64Encode(bytesOf(bytes))}};
}

// Member order carries the set-up. The authority comes before the servers because their
// certificates are issued from it in the initializers, and the servers come before the routes that
// register on them. SetUp then publishes and starts the servers, a test scripts its world, and
// start() launches the host last.
class HeadlessProduct : public ::testing::Test {
  protected:
    void SetUp() override {
        // The certificate lies beside the world folder rather than in it, so it is not one of the
        // world's own files; start() passes the same path as --cacert.
        authority.writeCertificate(world.root().parent_path() / "ca.pem");
        // The length is 204800 + 27 = 204827 bytes, which the fallback test later expects as the
        // job's received count.
        ovidraInstaller = std::string(200 * 1024, 'v') + "ovidra 2.0.0 from the maker";
        publishSuite();
        publishCompanion("1.5.0");
        catalogHost.start();
        mainSite.start();
        companionHost.start();
    }

    // The same signed suite on the catalog server and, as the fallback, on the main site. The
    // installer's address is on the main site; the launcher fetches it from the catalog server
    // first.
    void publishSuite() {
        // The extra brace level makes "apps" an array with one object in it. The hash is taken
        // from ovidraInstaller, so that member must be filled before this runs.
        json::Value catalog = {
            {"apps",
             {{{"id", "ovidra"},
               {"name", "Lumivox Ovidra"},
               {"app_id", kOvidraAppId},
               {"executable", "Ovidra.exe"},
               {"latest", "2.0.0"},
               {"installer_url", "https://www.lumivox.example/files/ovidra-2.0.0.exe"},
               {"installer_sha256", sha256Hex(ovidraInstaller)}}}}};
        // Wall-clock time is needed because the host is another process and compares against its
        // own clock; steady_clock has no epoch the two could share. The window runs from a minute
        // ago to an hour ahead, so a small delay does not matter.
        std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        std::string envelope = feed_test::signedUpdateEnvelope(
            updateKeys, feed_test::updatePayload(now - 60, now + 3600, catalog));
        primaryFeed.set(envelope);
        fallbackFeed.set(envelope);
    }

    // Builds installer and program from the version, then a signed record that describes exactly
    // those bytes. For "1.5.0" the file is Corvantis-1.5.0-setup.exe with a size of 153600 + 21 =
    // 153621. The members keep the bytes so that a test can script an installer whose output
    // matches app_sha256.
    void publishCompanion(std::string_view version) {
        corvantisInstaller =
            std::string(150 * 1024, 'c') + "Corvantis setup " + std::string(version);
        corvantisProgram = "Corvantis Desktop program " + std::string(version);
        std::string file = "Corvantis-" + std::string(version) + "-setup.exe";
        json::Value record = {{"version", version},
                              {"file", file},
                              {"size", corvantisInstaller.size()},
                              {"sha256", sha256Hex(corvantisInstaller)},
                              {"app_sha256", sha256Hex(corvantisProgram)}};
        companionFeed.set(feed_test::corvantisDocument(corvantisKeys, record.dump()));
        companionFiles.put(file, corvantisInstaller);
    }

    // Call this after the world files are written and the servers started. Each public name is
    // redirected to a loopback port by --connect-to, while the URLs keep the name that the
    // server's certificate was issued for. It returns once the catalog has loaded; a time-out is
    // recorded as a failure, but the host is still returned.
    HostProcess& start() {
        std::vector<std::string> arguments = {
            "--world",          world.root().string(),
            "--default-server", "https://catalog.lumivox.example",
            "--main-site",      "https://www.lumivox.example",
            "--companion-host", "https://desktop.corvantis.example",
            "--update-host",    "updates.lumivox.example",
            "--download-page",  "https://download.lumivox.example/download",
            "--update-key",     base64Encode(updateKeys.publicKey),
            "--corvantis-key",  base64Encode(corvantisKeys.publicKey),
            "--cacert",         (world.root().parent_path() / "ca.pem").string(),
            "--connect-to",     catalogHost.connectTo("catalog.lumivox.example:443"),
            "--connect-to",     mainSite.connectTo("www.lumivox.example:443"),
            "--connect-to",     companionHost.connectTo("desktop.corvantis.example:443"),
        };
        // The empty server variable counts as unset, so --default-server decides the address.
        host = std::make_unique<HostProcess>(
            arguments,
            std::map<std::string, std::string>{{"QUORVALE_LAUNCHER_SERVER", ""},
                                               {"QUORVALE_LAUNCHER_HOME", world.home().string()}});
        json::Value loaded =
            host->waitForState([](const json::Value& s) { return s["loaded"] == true; });
        EXPECT_FALSE(loaded.is_null()) << "the catalog never loaded:\n" << host->errors();
        return *host;
    }

    // Returns a copy of the app's entry, or null with a recorded failure when the id is absent, so
    // the caller's own checks then fail too.
    json::Value app(const json::Value& state, std::string_view id) {
        for (const json::Value& view : state["apps"]) {
            if (view["id"] == id) {
                return view;
            }
        }
        ADD_FAILURE() << "no app " << id << " in " << state.dump();
        return nullptr;
    }

    // Declared first, so it is destroyed last and the world folder outlives the host process that
    // uses it.
    World world;
    test_support::TestCertificateAuthority authority;
    KeyPair updateKeys = feed_test::freshEcdsaKeys();
    KeyPair corvantisKeys = feed_test::freshEd25519Keys();
    std::string ovidraInstaller;
    std::string corvantisInstaller;
    std::string corvantisProgram;

    test_support::LoopbackServer catalogHost{
        authority.issueServerCertificate({"catalog.lumivox.example"})};
    test_support::LoopbackServer mainSite{
        authority.issueServerCertificate({"www.lumivox.example"})};
    test_support::LoopbackServer companionHost{
        authority.issueServerCertificate({"desktop.corvantis.example"})};
    DocumentRoute primaryFeed{catalogHost, "/updates/suite.json"};
    DocumentRoute fallbackFeed{mainSite, "/updates/suite.json"};
    // This fixed path also matches the pattern of companionFiles. The server tries handlers in the
    // order they were registered, so this route must stay declared before companionFiles, or the
    // feed would be answered as a missing file.
    DocumentRoute companionFeed{companionHost, "/desktop/releases/latest.json"};
    FileRoutes catalogFiles{catalogHost};
    FileRoutes mainFiles{mainSite};
    FileRoutes companionFiles{companionHost, "/desktop/releases/"};
    // Declared last and so destroyed first, while the servers and the world folder still exist.
    std::unique_ptr<HostProcess> host;
};

TEST_F(HeadlessProduct, InstallerMissingOnTheCatalogServerIsFetchedFromTheSignedFallback) {
    // Only the main site gets the file, so the catalog server answers 404 for it.
    mainFiles.put("ovidra-2.0.0.exe", ovidraInstaller);
    // The script is keyed by the name the host gives its download, ovidra-2.0.0-setup.exe, not by
    // the name in the URL, ovidra-2.0.0.exe.
    world.write("programs.json",
                {{"ovidra-2.0.0-setup.exe",
                  {{"files", {{"apps/ovidra/Ovidra.exe", "ovidra program"}}},
                   {"registry", {{kOvidraAppId, world.entry("2.0.0", "ovidra")}}}}}});
    start();
    json::Value state = host->value("launcherState");
    EXPECT_EQ(state["server"], "https://catalog.lumivox.example");
    EXPECT_FALSE(state.contains("updateWarnings")) << state.dump();
    EXPECT_EQ(app(state, "ovidra")["canInstall"], true);

    // The call itself resolves to null; the outcome of the installation is read from the job.
    EXPECT_TRUE(host->value("launcherInstall", {"ovidra", false}).is_null());
    json::Value job = host->waitForFinishedJob();

    EXPECT_EQ(job["phase"], "done") << job.dump() << "\n" << host->errors();
    EXPECT_EQ(job["message"], "Lumivox Ovidra v2.0.0 をインストールしました");
    EXPECT_EQ(job["received"], static_cast<std::int64_t>(ovidraInstaller.size()));
    // The route counts a request before it looks for the file, so the 404 is a hit as well. One
    // hit on each server shows one failed try and one successful download.
    EXPECT_EQ(catalogFiles.hits("ovidra-2.0.0.exe"), 1);
    EXPECT_EQ(mainFiles.hits("ovidra-2.0.0.exe"), 1);
    EXPECT_GE(fallbackFeed.hits(), 1);
    auto runs = world.callsOf("run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["executable"], (world.downloads() / "ovidra-2.0.0-setup.exe").string());
}

TEST_F(HeadlessProduct, CompanionUpdateAtTheSameVersionAddsItsDesktopPart) {
    const std::string location = world.path("apps/corvantis");
    world.write("registry.json", {{kCorvantisAppId, world.entry("1.5.0", "corvantis")}});
    // Only "manager" is recorded as installed, which is why an update is offered although both
    // versions are 1.5.0.
    World::writeFile(world.root() / "apps/corvantis/corvantis-install.ini", profileText("manager"));
    World::writeFile(world.root() / "apps/corvantis/CorvantisSetup.exe", "older setup");
    // The companion's installer keeps the chosen components and adds the desktop part.
    world.write(
        "programs.json",
        {{"corvantis-1.5.0-setup.exe",
          {{"files",
            {{"apps/corvantis/corvantis-install.ini", fileContent(profileText("manager,desktop"))},
             {"apps/corvantis/CorvantisDesktop.exe", fileContent(corvantisProgram)},
             {"apps/corvantis/CorvantisSetup.exe", fileContent(corvantisProgram)}}},
           {"registry", {{kCorvantisAppId, world.entry("1.5.0", "corvantis")}}}}}});
    start();
    json::Value before = app(host->value("launcherState"), "corvantis");
    EXPECT_EQ(before["installed"], true);
    EXPECT_EQ(before["version"], "1.5.0");
    EXPECT_EQ(before["needsDesktop"], true);
    // Equal versions alone would leave nothing to install; the absent desktop part is what makes
    // this true.
    EXPECT_EQ(before["canInstall"], true);

    EXPECT_TRUE(host->value("launcherInstall", {"corvantis", false}).is_null());
    json::Value job = host->waitForFinishedJob();

    EXPECT_EQ(job["action"], "update");
    EXPECT_EQ(job["phase"], "done") << job.dump() << "\n" << host->errors();
    EXPECT_EQ(job["message"], "Corvantis Desktop を v1.5.0 に更新しました");
    auto runs = world.callsOf("run");
    ASSERT_EQ(runs.size(), 1u);
    // The arguments are compared as an ordered list: the common switches first, then the folder
    // and the components. The installed "manager" must be kept and "desktop" added, giving
    // manager,desktop.
    std::vector<std::string> switches = kInstallerSwitches;
    switches.insert(switches.end(),
                    {"/TYPE=custom", "/DIR=" + location, "/COMPONENTS=manager,desktop"});
    EXPECT_EQ(runs[0]["arguments"], json::Value(switches));
    EXPECT_EQ(companionFiles.hits("Corvantis-1.5.0-setup.exe"), 1);

    // The state is read again because the scripted installer has rewritten the profile. The flag
    // is now left out rather than set to false, and a second install is refused as up to date.
    json::Value after = app(host->value("launcherState"), "corvantis");
    EXPECT_FALSE(after.contains("needsDesktop")) << after.dump();
    EXPECT_EQ(host->rejection("launcherInstall", {"corvantis", false}),
              "すでに最新版（v1.5.0）です");
}

}  // namespace
}  // namespace lumivox::headless_test
