// The verified installer cannot be swapped while an update waits for the app to close: through
// the real Manager, the Windows adapter and WinHTTP, another program's attempts to write to the
// downloaded installer, rename it, delete it or put another file in its place all fail, and
// the installer that runs is the one that was verified.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/crypto.hpp"
#include "manager/manager.hpp"
#include "platform/windows/winsys/winsys_windows.hpp"
#include "scripted_http_server.hpp"
#include "transport_under_test.hpp"
#include "winsys_test_support.hpp"

namespace lumivox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using transport_test::ProxyChoice;
using transport_test::Reply;
using transport_test::ScriptedHttpServer;
using transport_test::ScriptedRequest;
using winsys_test::eventually;
using winsys_test::fixture;
using winsys_test::ScratchFolder;

// Points LOCALAPPDATA, where the fixture installer installs, into the test's scratch folder.
class LocalAppDataIn {
  public:
    explicit LocalAppDataIn(const fs::path& folder) {
        std::wstring saved(32768, L'\0');
        const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", saved.data(),
                                                     static_cast<DWORD>(saved.size()));
        if (length > 0) {
            saved.resize(length);
            saved_ = saved;
        }
        SetEnvironmentVariableW(L"LOCALAPPDATA", folder.c_str());
    }
    ~LocalAppDataIn() {
        SetEnvironmentVariableW(L"LOCALAPPDATA", saved_ ? saved_->c_str() : nullptr);
    }
    LocalAppDataIn(const LocalAppDataIn&) = delete;
    LocalAppDataIn& operator=(const LocalAppDataIn&) = delete;

  private:
    std::optional<std::wstring> saved_;
};

TEST(InstallerHold, InstallerCannotBeChangedWhileTheUpdateWaitsForTheAppToClose) {
    ScratchFolder scratch;
    LocalAppDataIn localAppData(scratch.path() / L"local");
    const std::string appId = winsys_test::newGuid();
    const fs::path downloads = scratch.path() / L"downloads";
    const fs::path installerPath = downloads / L"hold-1.4.0-setup.exe";

    // Version 1.0.0 is installed and runs: a program without windows, which only ends when the
    // test ends it, keeps the job in its closing phase.
    const fs::path app = scratch.copyFixture("winsys_echo_app.exe", L"app\\HoldApp.exe");
    winsys_test::UninstallEntry entry(
        HKEY_CURRENT_USER, appId,
        {winsys_test::UninstallEntry::text(L"DisplayVersion", L"1.0.0"),
         winsys_test::UninstallEntry::text(L"InstallLocation", app.parent_path().wstring())});
    winsys_test::ChildProcess running(app, {L"--sleep=120000"});

    // The verified installer installs 1.4.0 (its settings and its uninstaller lie beside it);
    // the program another process tries to put in its place installs nothing.
    const std::string verified =
        winsys_test::readFile(fixture("winsys_fake_installer.exe")).value();
    const std::string planted = winsys_test::readFile(fixture("winsys_echo_app.exe")).value();
    fs::create_directories(downloads);
    winsys_test::writeFile(fs::path(installerPath.wstring() + L".json"),
                           nlohmann::json{{"appId", appId}, {"version", "1.4.0"}}.dump());
    fs::copy_file(fixture("winsys_fake_uninstaller.exe"),
                  downloads / L"winsys_fake_uninstaller.exe");
    const fs::path plantedPath = downloads / L"planted.exe";
    winsys_test::writeFile(plantedPath, planted);

    ScriptedHttpServer server;
    server.on("/files/hold-setup.exe", [&verified](const ScriptedRequest&, Reply& reply) {
        reply.answer(200, verified, {{"Content-Type", "application/octet-stream"}});
    });
    server.on("/v1/launcher", [&](const ScriptedRequest&, Reply& reply) {
        const json::Value catalog = {{"apps",
                                      {{{"id", "hold"},
                                        {"name", "Lumivox Hold"},
                                        {"app_id", appId},
                                        {"executable", "HoldApp.exe"},
                                        {"latest", "1.4.0"},
                                        {"installer_url", server.url("/files/hold-setup.exe")},
                                        {"installer_sha256", sha256Hex(verified)}}}}};
        reply.answer(200, catalog.dump(), {{"Content-Type", "application/json"}});
    });
    server.start();
    ClientEnvironment environment;
    environment.transport = transport_test::makeTransport(ProxyChoice::none);
    auto client =
        std::make_shared<const Client>(NewClient(server.url("/"), std::move(environment)));
    std::shared_ptr<winsys::WindowsSystem> system = winsys::New();
    auto manager =
        std::make_shared<Manager>("0.1.22", client, system, winsys_test::utf8(downloads));
    ASSERT_TRUE(manager->Refresh(Context::background()));

    ASSERT_TRUE(manager->Install("hold", true));
    std::optional<Job> job;
    ASSERT_TRUE(eventually([&] {
        job = manager->State().Job;
        return job && job->Phase != JobPhase::downloading && job->Phase != JobPhase::verifying;
    }));
    ASSERT_EQ(job->Phase, JobPhase::closing) << job->Message;

    const std::wstring installer = installerPath.wstring();
    winsys::UniqueHandle writer(CreateFileW(installer.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer) << "the installer opened for writing";
    EXPECT_FALSE(MoveFileExW(installer.c_str(), (installer + L".moved").c_str(), 0))
        << "the installer renamed";
    EXPECT_FALSE(DeleteFileW(installer.c_str())) << "the installer deleted";
    EXPECT_FALSE(MoveFileExW(plantedPath.c_str(), installer.c_str(), MOVEFILE_REPLACE_EXISTING))
        << "another file put in the installer's place";
    // Reading stays open to everyone, a virus scanner included.
    EXPECT_EQ(winsys_test::readFile(installerPath), verified);

    running.terminate();
    manager->waitForBackgroundWork();
    job = manager->State().Job;
    ASSERT_TRUE(job && (job->Phase == JobPhase::done || job->Phase == JobPhase::failed));
    EXPECT_EQ(job->Phase, JobPhase::done) << job->Message;
    EXPECT_EQ(job->Message, "Lumivox Hold を v1.4.0 に更新しました");
    auto [installed, found] = system->Installed(appId);
    EXPECT_TRUE(found);
    EXPECT_EQ(installed.Version, "1.4.0");
    // The hold ends before the installer is deleted, or the deletion would fail.
    EXPECT_TRUE(eventually([&] { return !fs::exists(installerPath); }, 5s));
    winsys_test::removeUninstallEntry(appId);
}

}  // namespace
}  // namespace lumivox
