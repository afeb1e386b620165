// The publisher check of the Windows adapter against real Authenticode signatures: fixture
// programs and the demo's installer signed at test time (sign_fixtures.sh) by a certificate for
// the publisher and by one for another subject, both trusted in the current user's root store
// of the prefix the test runs in for as long as it runs, and unsigned copies.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "core/utf8_path.hpp"
#include "manager/manager.hpp"
#include "platform/windows/winsys/winsys_windows.hpp"
#include "scripted_http_server.hpp"
#include "transport_under_test.hpp"
#include "winsys_test_support.hpp"

namespace lumivox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using transport_test::Reply;
using transport_test::ScriptedHttpServer;
using transport_test::ScriptedRequest;
using winsys_test::ScratchFolder;
using winsys_test::utf8;
using winsys_test::waitForReport;

constexpr std::string_view kPublisher = "CN=Lumivox Test publisher, O=ルミボックス, C=JP";

fs::path signedFixture(std::wstring_view name) {
    return winsys_test::programFolder() / L"signed" / name;
}

// A certificate trusted as a root by the current user until the test ends.
class TrustedRoot {
  public:
    explicit TrustedRoot(const fs::path& certificate) {
        const auto bytes = winsys_test::readFile(certificate);
        store_ =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (bytes && store_ != nullptr) {
            CertAddEncodedCertificateToStore(
                store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(bytes->data()),
                static_cast<DWORD>(bytes->size()), CERT_STORE_ADD_REPLACE_EXISTING, &added_);
        }
    }
    ~TrustedRoot() {
        if (added_ != nullptr) {
            CertDeleteCertificateFromStore(added_);  // frees the context too
        }
        if (store_ != nullptr) {
            CertCloseStore(store_, 0);
        }
    }
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;

    bool trusted() const { return added_ != nullptr; }

  private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT added_ = nullptr;
};

class PublisherCheck : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(publisher.trusted() && other.trusted()) << "cannot trust the test roots";
    }

    // A copy of a signed fixture in the scratch folder, as the downloads folder would hold it.
    fs::path download(std::wstring_view fixture, std::wstring_view as) {
        const fs::path copy = scratch.path() / L"ダウンロード" / as;
        fs::create_directories(copy.parent_path());
        fs::copy_file(signedFixture(fixture), copy, fs::copy_options::overwrite_existing);
        return copy;
    }

    TrustedRoot publisher{signedFixture(L"publisher.cer")};
    TrustedRoot other{signedFixture(L"other.cer")};
    ScratchFolder scratch;
    std::shared_ptr<winsys::WindowsSystem> system = winsys::New();
};

TEST_F(PublisherCheck, OnlyAnInstallerSignedByThePublisherRuns) {
    struct Case {
        std::string name;
        std::wstring fixture;
        std::string publisher;
        bool runs;
        bool tamper = false;
    };
    const std::vector<Case> cases = {
        {"signed by the publisher", L"signed-by-publisher.exe", std::string(kPublisher), true},
        {"signed by another subject", L"signed-by-other.exe", std::string(kPublisher), false},
        {"unsigned", L"unsigned.exe", std::string(kPublisher), false},
        {"changed after signing", L"signed-by-publisher.exe", std::string(kPublisher), false, true},
        {"the subject's common name alone", L"signed-by-publisher.exe", "CN=Lumivox Test publisher",
         false},
        {"no publisher set: no check", L"unsigned.exe", "", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path program = download(c.fixture, std::to_wstring(++n) + L"-setup.exe");
        if (c.tamper) {
            // One byte of the code, well before the signature at the end.
            std::string bytes = winsys_test::readFile(program).value();
            bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
            winsys_test::writeFile(program, bytes);
        }
        auto held = system->Hold(utf8(program));
        ASSERT_TRUE(held) << c.name << ": " << held.error().text();
        auto ran = system->RunHeld(Context::background(), **held, c.publisher, utf8(program),
                                   {"--exit=7"});
        if (c.runs) {
            ASSERT_TRUE(ran) << c.name << ": " << ran.error().text();
            EXPECT_EQ(*ran, 7) << c.name;
            EXPECT_TRUE(waitForReport(program, 1s)) << c.name;
        } else {
            ASSERT_FALSE(ran) << c.name << ": it ran";
            EXPECT_TRUE(ran.error().is(ErrorIdentity::notVerified))
                << c.name << ": " << ran.error().text();
            EXPECT_FALSE(fs::exists(program.wstring() + L".report.json")) << c.name;
        }
    }
}

TEST_F(PublisherCheck, SpawnHeldChecksTheSameWay) {
    const fs::path good = download(L"signed-by-publisher.exe", L"launcher-good-setup.exe");
    const fs::path bad = download(L"signed-by-other.exe", L"launcher-bad-setup.exe");
    auto heldBad = system->Hold(utf8(bad));
    ASSERT_TRUE(heldBad);
    auto refused = system->SpawnHeld(**heldBad, kPublisher, utf8(bad), {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorIdentity::notVerified)) << refused.error().text();

    auto heldGood = system->Hold(utf8(good));
    ASSERT_TRUE(heldGood);
    ASSERT_TRUE(system->SpawnHeld(**heldGood, kPublisher, utf8(good), {"--spawned"}));
    EXPECT_TRUE(waitForReport(good));
    EXPECT_FALSE(fs::exists(bad.wstring() + L".report.json"));
}

// End to end: the real Manager, WinHTTP and the adapter install from a catalog server on
// loopback, with the publisher set as a release build sets it: the fixture installer, and the
// demo's own installer as the suite's installers are made.
TEST_F(PublisherCheck, TheManagerInstallsOnlyWhatThePublisherSigned) {
    winsys_test::ScopedEnvironment localAppData(L"LOCALAPPDATA",
                                                (scratch.path() / L"local").wstring());
    const fs::path downloads = scratch.path() / L"ダウンロード";
    fs::create_directories(downloads);
    fs::copy_file(winsys_test::fixture("winsys_fake_uninstaller.exe"),
                  downloads / L"winsys_fake_uninstaller.exe");
    // Where the demo installer puts Ovidra when no folder is given.
    const fs::path demoFolder = scratch.path() / L"local" / L"Programs" / L"Lumivox Ovidra";
    constexpr std::string_view kDemoAppId = "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}";
    struct Case {
        std::string id;
        std::wstring installer;
        bool installs;
        bool demo = false;
        std::string appId = {};
        std::string bytes = {};
    };
    std::vector<Case> cases = {
        {"signed", L"installer-signed-by-publisher.exe", true},
        {"other", L"installer-signed-by-other.exe", false},
        {"unsigned", L"installer-unsigned.exe", false},
        {"demo-other", L"demo-signed-by-other.exe", false, true},
        {"demo-unsigned", L"demo-unsigned.exe", false, true},
        {"demo-signed", L"demo-signed-by-publisher.exe", true, true},
    };
    ScriptedHttpServer server;
    json::Value apps = json::Value::array();
    for (Case& c : cases) {
        c.bytes = winsys_test::readFile(signedFixture(c.installer)).value();
        // The fixture installer takes its entry from a note beside it; the demo's is Ovidra's.
        c.appId = c.demo ? std::string(kDemoAppId) : winsys_test::newGuid();
        if (!c.demo) {
            winsys_test::writeFile(downloads / lumivox::utf8Path(c.id + "-1.0.0-setup.exe.json"),
                                   nlohmann::json{{"appId", c.appId}, {"version", "1.0.0"}}.dump());
        }
        const std::string route = "/files/" + c.id + ".exe";
        server.on(route, [&c](const ScriptedRequest&, Reply& reply) {
            reply.answer(200, c.bytes, {{"Content-Type", "application/octet-stream"}});
        });
        apps.push_back({{"id", c.id},
                        {"name", "Lumivox " + c.id},
                        {"app_id", c.appId},
                        {"executable", c.demo ? "QuorvaleOvidra.exe" : "App.exe"},
                        {"latest", "1.0.0"},
                        {"installer_url", server.url(route)},
                        {"installer_sha256", sha256Hex(c.bytes)}});
    }
    server.on("/v1/launcher", [&apps](const ScriptedRequest&, Reply& reply) {
        reply.answer(200, json::Value{{"apps", apps}}.dump(),
                     {{"Content-Type", "application/json"}});
    });
    server.start();
    ClientEnvironment environment;
    environment.transport = transport_test::makeTransport(transport_test::ProxyChoice::none);
    auto client =
        std::make_shared<const Client>(NewClient(server.url("/"), std::move(environment)));
    auto manager = std::make_shared<Manager>("0.1.22", client, system, utf8(downloads));
    manager->InstallerPublisher = std::string(kPublisher);
    ASSERT_TRUE(manager->Refresh(Context::background()));

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Leaves no entry behind for the next case, nor for the next test, when a case stops.
        struct EntryCleanup {
            std::string_view appId;
            ~EntryCleanup() { winsys_test::removeUninstallEntry(appId); }
        } cleanup{c.appId};
        ASSERT_TRUE(manager->Install(c.id, false)) << c.id;
        manager->waitForBackgroundWork();
        const auto state = manager->State();
        ASSERT_TRUE(state.Job && state.Apps && state.Apps->size() == cases.size()) << c.id;
        const AppView& view = state.Apps->at(i);
        auto [installed, found] = system->Installed(c.appId);
        if (c.installs) {
            EXPECT_EQ(state.Job->Phase, JobPhase::done) << c.id << ": " << state.Job->Message;
            EXPECT_TRUE(found && installed.Version == "1.0.0") << c.id;
            EXPECT_TRUE(view.Installed && view.Version == "1.0.0") << c.id;
            if (c.demo) {
                EXPECT_EQ(installed.Location, utf8(demoFolder) + "\\");
                EXPECT_TRUE(fs::exists(demoFolder / L"QuorvaleOvidra.exe"));
            }
        } else {
            EXPECT_EQ(state.Job->Phase, JobPhase::failed) << c.id;
            EXPECT_EQ(
                state.Job->Message,
                "ダウンロードしたファイルが公開されたものと一致しません。安全のため中止しました")
                << c.id;
            EXPECT_FALSE(found || view.Installed) << c.id << ": the installer ran";
            EXPECT_FALSE(fs::exists(demoFolder)) << c.id << ": the installer ran";
        }
    }
}

}  // namespace
}  // namespace lumivox
