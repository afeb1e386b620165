/*
 * Runs the release tool's `serve` command in the background and checks it from outside, over HTTP
 * and through its output files. SetUp() lays out an installers folder, description() builds a
 * valid document, and startServer() writes that document to disk and launches the tool on it. A
 * test then either reads the origin from the announced line and sends requests, or spoils the
 * document first and expects an early exit with an error. startServer() reuses the same file names
 * on every call, so two servers running at once need separate output files.
 */
#include <httplib.h>
#include <signal.h>

#include <memory>
#include <optional>

#include "catalog/catalog.hpp"
#include "core/context.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "platform/linux/curl_transport.hpp"
#include "release_tool_fixture.hpp"
#include "server_process.hpp"

namespace lumivox::test_support {
namespace {

// The letters are upper case on purpose: a refusal case below feeds the lower-case spelling of
// this id and expects it to be turned down.
constexpr std::string_view kOvidraAppId = "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}";
constexpr std::string_view kPellinAppId = "{9F21C6A4-7E03-4B5D-8C19-E4A70B3D62F5}";

// Computes the expected digest from the bytes the test wrote itself, so the catalog's value is
// checked against an independent one.
std::string digestOf(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finishHex();
}

class ServeTest : public ReleaseToolTest {
  protected:
    void SetUp() override {
        // Must come first, as writeFile() does not create folders.
        std::filesystem::create_directory(path("installers"));
        // 200,000 filler bytes and a 12-byte ending, 200,012 in all. The distinct ending shows up
        // a body that was cut short.
        ovidraInstaller = std::string(200'000, 'o') + "ovidra 1.1.0";
        writeFile("installers/ovidra-1.1.0-setup.exe", ovidraInstaller);
        // The space in the name is there to test the URL, where it must appear as %20.
        writeFile("installers/launcher 0.2.0.exe", "launcher installer");
        // Lies in the folder but is not described: never served.
        writeFile("installers/private.txt", "not for the network");
    }

    // Ovidra with an installer, Pellin without one, and a launcher release.
    static json::Value description() {
        // Tests change this value through paths such as d["apps"][0]["installer"], so the order of
        // the apps matters: Ovidra is entry 0, Pellin entry 1. The markup and the Japanese text
        // check escaping and UTF-8 on the way through.
        return {{"apps",
                 {{{"id", "ovidra"},
                   {"name", "Lumivox Ovidra"},
                   {"summary", "<b>ノート</b>"},
                   {"app_id", kOvidraAppId},
                   {"executable", "QuorvaleOvidra.exe"},
                   {"latest", "1.1.0"},
                   {"installer", "ovidra-1.1.0-setup.exe"},
                   {"release_notes", "速くなりました"}},
                  {{"id", "pellin"},
                   {"name", "Lumivox Pellin"},
                   {"app_id", kPellinAppId},
                   {"executable", "QuorvalePellin.exe"},
                   {"latest", "2.0.0"}}}},
                {"launcher", {{"latest", "0.2.0"}, {"installer", "launcher 0.2.0.exe"}}}};
    }

    std::unique_ptr<ServerProcess> startServer(const json::Value& document,
                                               std::vector<std::string> extra = {}) {
        // description.json lands beside the installers folder, not in it, and it stays there for
        // tests that start another process on the same document.
        std::vector<std::string> args = {"serve", "--description",
                                         writeFile("description.json", document.dump()),
                                         "--installers", path("installers")};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ServerProcess>(args, path("out.txt"), path("err.txt"));
    }

    // The address the server announced on its first line.
    static std::string originOf(ServerProcess& server) {
        std::optional<std::string> line = server.waitForLine("serving ");
        EXPECT_TRUE(line.has_value()) << server.err();
        return line ? line->substr(std::string_view("serving ").size()) : "";
    }

    std::string ovidraInstaller;
};

TEST_F(ServeTest, TheLauncherReadsTheCatalogAndDownloadsTheInstallers) {
    auto server = startServer(description());
    const std::string origin = originOf(*server);
    ASSERT_TRUE(origin.starts_with("http://127.0.0.1:")) << origin;

    // The launcher's own client, as QUORVALE_LAUNCHER_SERVER would point it there.
    ClientEnvironment environment;
    // A real transport, so the catalog request crosses the network stack to the running server.
    environment.transport = std::make_shared<CurlTransport>();
    Client client = NewClient(origin, std::move(environment));
    auto catalog = client.primaryCatalog(Context::background());
    ASSERT_TRUE(catalog) << catalog.error().text();
    ASSERT_EQ(catalog->Apps.size(), 2u);
    const App& ovidra = catalog->Apps[0];
    EXPECT_EQ(ovidra.ID, "ovidra");
    EXPECT_EQ(ovidra.Summary, "<b>ノート</b>");
    EXPECT_EQ(ovidra.Latest, "1.1.0");
    EXPECT_EQ(ovidra.InstallerURL, origin + "/files/ovidra-1.1.0-setup.exe");
    EXPECT_EQ(ovidra.InstallerSHA256, digestOf(ovidraInstaller));
    EXPECT_EQ(ovidra.ManualURL, origin + "/manual#ovidra");
    EXPECT_EQ(ovidra.ReleaseNotes, "速くなりました");
    // Pellin's description names no installer, which must reach the launcher as an empty URL and
    // not as a broken link.
    EXPECT_EQ(catalog->Apps[1].InstallerURL, "");
    ASSERT_TRUE(catalog->Launcher);
    EXPECT_EQ(catalog->Launcher->InstallerURL, origin + "/files/launcher%200.2.0.exe");
    EXPECT_EQ(catalog->Launcher->InstallerSHA256, digestOf("launcher installer"));

    // A plain HTTP client, separate from the launcher's code, so that status, headers and raw
    // bodies can be checked.
    httplib::Client http(origin);
    auto installer = http.Get("/files/ovidra-1.1.0-setup.exe");
    ASSERT_TRUE(installer);
    EXPECT_EQ(installer->status, 200);
    EXPECT_EQ(installer->body, ovidraInstaller);
    EXPECT_EQ(installer->get_header_value("Content-Length"),
              std::to_string(ovidraInstaller.size()));
    auto launcher = http.Get("/files/launcher%200.2.0.exe");
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->body, "launcher installer");

    // The legacy per-app document carries the same release.
    auto legacy = http.Get("/ovidra/version");
    ASSERT_TRUE(legacy);
    auto legacyDocument = json::parse(legacy->body, json::Trailing::whitespaceOnly);
    ASSERT_TRUE(legacyDocument);
    EXPECT_EQ((*legacyDocument)["installer_sha256"], digestOf(ovidraInstaller));

    // The manual page shows catalog text as text.
    auto manual = http.Get("/manual");
    ASSERT_TRUE(manual);
    EXPECT_NE(manual->body.find("&lt;b&gt;ノート&lt;/b&gt;"), std::string::npos) << manual->body;

    // Only what the description names leaves the machine.
    for (const char* other :
         {"/files/private.txt", "/files/../description.json", "/files/%2e%2e/description.json",
          "/description.json", "/v1/launcher/extra"}) {
        // The traversal paths aim at a description.json that really exists one level above the
        // installers folder, and private.txt exists too. A 404 for them therefore means refusal
        // and not a missing file.
        auto refused = http.Get(other);
        ASSERT_TRUE(refused) << other;
        EXPECT_EQ(refused->status, 404) << other;
    }

    // The server is stopped before its log is read, so no line can still be on its way.
    EXPECT_EQ(server->stop(SIGTERM), 0) << server->err();
    const auto lines = linesOf(server->out());
    // Compares whole lines, so a longer line that merely contains the text does not count.
    auto logged = [&lines](std::string_view line) {
        return std::ranges::find(lines, line) != lines.end();
    };
    // This entry comes from the launcher client's catalog call above; the test itself never asks
    // for that path.
    EXPECT_TRUE(logged("GET /v1/launcher 200")) << server->out();
    EXPECT_TRUE(logged("GET /files/ovidra-1.1.0-setup.exe 200")) << server->out();
    EXPECT_TRUE(logged("GET /files/private.txt 404")) << server->out();
    // The summary names each published file with its size and digest.
    EXPECT_TRUE(logged("ovidra ovidra-1.1.0-setup.exe " + std::to_string(ovidraInstaller.size()) +
                       " bytes sha256 " + digestOf(ovidraInstaller)))
        << server->out();
    // Refused requests belong in the request log and must not show up as errors.
    EXPECT_EQ(server->err(), "");
}

TEST_F(ServeTest, EndsCleanlyOnEachStopSignal) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        auto server = startServer(description());
        // Waiting for the announcement makes sure the server is up before the signal goes out; a
        // signal sent during start-up would test something else.
        ASSERT_FALSE(originOf(*server).empty());
        // A process killed by the signal would give -1, so 0 proves that it handled the signal and
        // exited by itself.
        EXPECT_EQ(server->stop(signal), 0) << server->err();
    }
}

TEST_F(ServeTest, RefusesADescriptionTheLauncherWouldNotShowAsWritten) {
    // `change` spoils one thing in a fresh valid document, and `message` is a part of the error
    // line that must name that fault.
    struct Case {
        std::string name;
        std::function<void(json::Value&)> change;
        std::string message;
    };
    // Near misses are chosen so that the intended check has to catch them:
    // "ovidra-9.9.9-setup.exe" is a proper file name and fails when opened, while
    // "../description.json" points to an existing file and fails for its form.
    const std::vector<Case> cases = {
        {"missing installer",
         [](json::Value& d) { d["apps"][0]["installer"] = "ovidra-9.9.9-setup.exe"; },
         "cannot open"},
        {"installer outside the folder",
         [](json::Value& d) { d["apps"][0]["installer"] = "../description.json"; },
         "plain name of a file"},
        {"hidden installer", [](json::Value& d) { d["apps"][0]["installer"] = ".."; },
         "plain name of a file"},
        {"installer not a name", [](json::Value& d) { d["apps"][0]["installer"] = 7; },
         "plain name of a file"},
        {"app id in lower case",
         [](json::Value& d) { d["apps"][0]["app_id"] = "{3b7e9d20-51c4-4e8a-a6f2-0d94c1e5b378}"; },
         "would drop the entry \"ovidra\""},
        {"same id twice", [](json::Value& d) { d["apps"][1]["id"] = "ovidra"; },
         "would drop the entry \"ovidra\""},
        {"version the launcher cannot compare",
         [](json::Value& d) { d["apps"][0]["latest"] = "1.1"; },
         "would not offer the installer of \"ovidra\""},
        {"launcher release without installer",
         [](json::Value& d) { d["launcher"].erase("installer"); }, "launcher release"},
        {"no apps", [](json::Value& d) { d["apps"] = json::Value::array(); }, "at least one app"},
        {"wrongly typed value", [](json::Value& d) { d["apps"][0]["name"] = 1; },
         "not a valid catalog description"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value document = description();
        c.change(document);
        auto server = startServer(document);
        // A server that wrongly accepted the document would keep running, and the wait would end
        // with -1 after its time limit.
        EXPECT_EQ(server->waitForExit(), 1);
        // Nothing on standard output means that no address was announced before the refusal.
        EXPECT_EQ(server->out(), "");
        const std::string err = server->err();
        EXPECT_EQ(linesOf(err).size(), 1u) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }

    // Kept out of the table because it needs a file on disk. The name is plain and the file opens,
    // which leaves its size as the reason for refusal.
    writeFile("installers/empty.exe", "");
    json::Value document = description();
    document["apps"][0]["installer"] = "empty.exe";
    auto server = startServer(document);
    EXPECT_EQ(server->waitForExit(), 1);
    EXPECT_NE(server->err().find("is empty"), std::string::npos) << server->err();
}

TEST_F(ServeTest, APortInUseOrOutOfRangeIsRefused) {
    auto first = startServer(description());
    const std::string origin = originOf(*first);
    ASSERT_FALSE(origin.empty());
    const std::string port = origin.substr(origin.rfind(':') + 1);

    // Built directly, because startServer() would truncate the output files the first server is
    // still writing. The description is the one written for the first server.
    auto second = std::make_unique<ServerProcess>(
        std::vector<std::string>{"serve", "--description", path("description.json"), "--installers",
                                 path("installers"), "--port", port},
        path("second-out.txt"), path("second-err.txt"));
    EXPECT_EQ(second->waitForExit(), 1);
    EXPECT_NE(second->err().find("cannot listen on 127.0.0.1:" + port), std::string::npos)
        << second->err();

    // 65536 is one above the highest port, and the second command line lacks --description. Both
    // are errors in the arguments and exit with 2, unlike the refusals above, which exit with 1.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"serve", "--description", path("description.json"),
                                   "--installers", path("installers"), "--port", "65536"},
          std::vector<std::string>{"serve", "--installers", path("installers")}}) {
        expectRefused(runReleaseTool(args), 2);
    }
    // The first server must have come through the failed attempt on its port unharmed.
    EXPECT_EQ(first->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace lumivox::test_support
