// The launcher for a user whose folders carry Japanese characters, under the Japanese ANSI code
// page: the home folder from QUORVALE_LAUNCHER_HOME as the launcher reads it, and an install, an
// update and an uninstall of the demo's Ovidra through the real Manager, the Windows adapter and
// WinHTTP against a catalog server on loopback.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/crypto.hpp"
#include "core/utf8_path.hpp"
#include "manager/manager.hpp"
#include "platform/windows/winsys/utf16.hpp"
#include "platform/windows/winsys/winsys_windows.hpp"
#include "scripted_http_server.hpp"
#include "shell/launcher_folders.hpp"
#include "shell/shell_platform.hpp"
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
using winsys_test::ScratchFolder;
using winsys_test::utf8;

constexpr UINT kJapaneseCodePage = 932;
constexpr std::string_view kOvidraAppId = "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}";
// "ユーザー": a Japanese account name, as it appears in the user's folders.
const std::wstring kUserName = L"\u30e6\u30fc\u30b6\u30fc";
const std::string kUserNameUtf8 = "\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6\xE3\x83\xBC";

// Sets an environment variable for the test, as an inherited one would be seen: by Windows and
// by the C library's copy (which getenv reads, in the ANSI code page). Puts back what was there.
class ScopedVariable {
  public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        std::wstring saved(32768, L'\0');
        SetLastError(ERROR_SUCCESS);
        DWORD length =
            GetEnvironmentVariableW(name, saved.data(), static_cast<DWORD>(saved.size()));
        if (length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
            saved.resize(length);
            saved_ = saved;
        }
        set(value);
    }
    ~ScopedVariable() { set(saved_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    // Nothing unsets the variable. The C library cannot hold an empty value; Windows can.
    void set(const std::optional<std::wstring>& value) const {
        _wputenv_s(name_, value.value_or(L"").c_str());
        SetEnvironmentVariableW(name_, value ? value->c_str() : nullptr);
    }

  private:
    const wchar_t* name_;
    std::optional<std::wstring> saved_;
};

// Leaves no uninstall entry behind when a test stops half-way.
struct EntryCleanup {
    ~EntryCleanup() { winsys_test::removeUninstallEntry(kOvidraAppId); }
};

std::vector<fs::path> contentOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        entries.push_back(entry.path());
    }
    return entries;
}

TEST(JapaneseHome, TheWineSessionUsesTheJapaneseAnsiCodePage) {
    // Everything below proves something only when narrow text means code page 932.
    EXPECT_EQ(GetACP(), kJapaneseCodePage);
}

TEST(JapaneseHome, TheLauncherReadsItsHomeAndDerivesItsFoldersInUtf8) {
    ScratchFolder scratch;
    const fs::path home = scratch.path() / kUserName / L"Launcher";
    ScopedVariable setting(L"QUORVALE_LAUNCHER_HOME", home.wstring());
    auto platform = newShellPlatform();

    const std::string homeSetting = platform->environmentValue("QUORVALE_LAUNCHER_HOME");
    EXPECT_EQ(homeSetting, scratch.text() + "\\" + kUserNameUtf8 + "\\Launcher");
    const LauncherFolders folders =
        launcherFolders(*platform, homeSetting, scratch.text() + "\\default");
    // What the web view engine and the Windows calls get to see.
    EXPECT_EQ(winsys::toUtf16(folders.browserData).value_or(L"(not UTF-8)"),
              home.wstring() + L"\\WebView2");
    EXPECT_EQ(winsys::toUtf16(folders.downloads).value_or(L"(not UTF-8)"),
              home.wstring() + L"\\downloads");
}

TEST(JapaneseHome, AnEmptyOrUnsetHomeIsTheDefaultUnderAJapaneseLocalAppData) {
    ScratchFolder scratch;
    const fs::path local = scratch.path() / kUserName / L"AppData" / L"Local";
    ScopedVariable localAppData(L"LocalAppData", local.wstring());
    auto platform = newShellPlatform();
    for (const std::optional<std::wstring>& value :
         {std::optional<std::wstring>(L""), std::optional<std::wstring>()}) {
        ScopedVariable setting(L"QUORVALE_LAUNCHER_HOME", L"");
        setting.set(value);
        const std::string homeSetting = platform->environmentValue("QUORVALE_LAUNCHER_HOME");
        EXPECT_EQ(homeSetting, "");
        const LauncherFolders folders =
            launcherFolders(*platform, homeSetting, defaultHomeFolder(*platform));
        EXPECT_EQ(winsys::toUtf16(folders.browserData).value_or(L"(not UTF-8)"),
                  local.wstring() + L"\\Quorvale\\Launcher\\WebView2");
    }
}

// The warning box of the launcher process `processId`, once it is up.
HWND launcherBox(DWORD processId) {
    struct Search {
        DWORD process;
        HWND box = nullptr;
    } search{processId};
    eventually([&] {
        EnumWindows(
            [](HWND window, LPARAM context) -> BOOL {
                auto& search = *reinterpret_cast<Search*>(context);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                std::array<wchar_t, 64> name{};
                GetClassNameW(window, name.data(), name.size());
                if (owner == search.process && std::wstring_view(name.data()) == L"#32770") {
                    search.box = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.box != nullptr;
    });
    return search.box;
}

TEST(JapaneseHome, TheLauncherStartsWithAJapaneseHomeThatDoesNotExistAndLeavesNothingBehind) {
    ScratchFolder scratch;
    ScopedVariable home(L"QUORVALE_LAUNCHER_HOME",
                        (scratch.path() / kUserName / L"Launcher").wstring());
    // No catalog server answers there: the first refresh fails at once, and downloads nothing.
    ScopedVariable server(L"QUORVALE_LAUNCHER_SERVER", L"http://127.0.0.1:9");
    winsys_test::ChildProcess launcher(utf8Path(LUMIVOX_LAUNCHER_PROGRAM), {});

    // This build has no browser engine: the specified warning, not a crash.
    HWND box = launcherBox(launcher.id());
    ASSERT_NE(box, nullptr) << "no warning box";
    const std::wstring warning =
        L"WebView2 Runtime が見つかりません。Microsoft Edge WebView2 Runtime "
        L"をインストールしてから起動してください。";
    // The box may be found before its text is in it.
    EXPECT_TRUE(eventually([&] {
        std::vector<std::wstring> texts;
        EnumChildWindows(
            box,
            [](HWND child, LPARAM context) -> BOOL {
                std::array<wchar_t, 512> text{};
                GetWindowTextW(child, text.data(), text.size());
                reinterpret_cast<std::vector<std::wstring>*>(context)->emplace_back(text.data());
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&texts));
        return std::find(texts.begin(), texts.end(), warning) != texts.end();
    })) << "no box with the runtime warning";
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(launcher.waitForExit(20s), std::optional<DWORD>(0));
    EXPECT_TRUE(contentOf(scratch.path()).empty()) << "the launcher makes none of its folders";
}

// The demo's Ovidra installer in one of its folders, and the version its name gives.
struct DemoInstaller {
    std::string version;
    std::string bytes;
};

DemoInstaller demoOvidra(std::string_view folder) {
    constexpr std::string_view prefix = "ovidra-";
    constexpr std::string_view suffix = "-setup.exe";
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(utf8Path(LUMIVOX_DEMO_DIR) / utf8Path(folder), error)) {
        const std::string name = utf8(entry.path().filename());
        if (name.starts_with(prefix) && name.ends_with(suffix)) {
            return DemoInstaller{
                .version = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()),
                .bytes = winsys_test::readFile(entry.path()).value_or("")};
        }
    }
    throw std::runtime_error("no demo Ovidra installer in " + std::string(folder));
}

// The demo's Ovidra published by a catalog server on loopback, at one version at a time: the
// older one, then the newest.
class CatalogServer {
  public:
    CatalogServer() : older(demoOvidra("older")), newest(demoOvidra("installers")) {
        server_.on("/v1/launcher", [this](const ScriptedRequest&, Reply& reply) {
            std::lock_guard lock(mutex_);
            reply.answer(200, catalog_.dump(), {{"Content-Type", "application/json"}});
        });
        for (const DemoInstaller* installer : {&older, &newest}) {
            digests_[installer->version] = sha256Hex(installer->bytes);
            server_.on("/files/ovidra-" + installer->version + "-setup.exe",
                       [bytes = installer->bytes](const ScriptedRequest&, Reply& reply) {
                           reply.answer(200, bytes, {{"Content-Type", "application/octet-stream"}});
                       });
        }
        server_.start();
    }

    void publish(const std::string& version) {
        std::lock_guard lock(mutex_);
        catalog_ = {{"apps",
                     {{{"id", "ovidra"},
                       {"name", "Lumivox Ovidra"},
                       {"app_id", kOvidraAppId},
                       {"executable", "QuorvaleOvidra.exe"},
                       {"latest", version},
                       {"installer_url", server_.url("/files/ovidra-" + version + "-setup.exe")},
                       {"installer_sha256", digests_.at(version)}}}}};
    }

    std::string url() const { return server_.url("/"); }

    const DemoInstaller older;
    const DemoInstaller newest;

  private:
    ScriptedHttpServer server_;
    std::mutex mutex_;
    json::Value catalog_ = json::Value::object();
    std::map<std::string, std::string> digests_;
};

class JapaneseHomeJobs : public ::testing::Test {
  protected:
    JapaneseHomeJobs()
        : home(scratch.path() / kUserName / L"Quorvale" / L"Launcher"),
          localAppData(scratch.path() / kUserName / L"AppData" / L"Local"),
          homeSetting(L"QUORVALE_LAUNCHER_HOME", home.wstring()),
          // The demo installer puts the app under %LOCALAPPDATA%\Programs, as Inno Setup does.
          localAppDataSetting(L"LOCALAPPDATA", localAppData.wstring()) {
        fs::create_directories(localAppData);
        // The launcher's own road from the environment to the downloads folder.
        auto platform = newShellPlatform();
        const LauncherFolders folders =
            launcherFolders(*platform, platform->environmentValue("QUORVALE_LAUNCHER_HOME"),
                            scratch.text() + "\\default");
        ClientEnvironment environment;
        environment.transport = transport_test::makeTransport(ProxyChoice::none);
        client = std::make_shared<const Client>(NewClient(catalog.url(), std::move(environment)));
        manager = std::make_shared<Manager>("0.1.22", client, system, folders.downloads);
    }

    // Publishes `version`, refreshes, and runs `start`'s job to its end; the job's last state.
    Job runJob(const std::string& version, const std::function<Status()>& start) {
        catalog.publish(version);
        if (auto refreshed = manager->Refresh(Context::background()); !refreshed) {
            ADD_FAILURE() << refreshed.error().text();
            return {};
        }
        if (Status started = start(); !started) {
            ADD_FAILURE() << started.error().text();
            return {};
        }
        manager->waitForBackgroundWork();
        return manager->State().Job.value_or(Job{});
    }

    std::string installedVersion() {
        auto [installed, found] = system->Installed(kOvidraAppId);
        return found ? installed.Version : "";
    }

    EntryCleanup cleanup;
    ScratchFolder scratch;
    const fs::path home;
    const fs::path localAppData;
    ScopedVariable homeSetting;
    ScopedVariable localAppDataSetting;
    CatalogServer catalog;
    std::shared_ptr<winsys::WindowsSystem> system = winsys::New();
    std::shared_ptr<const Client> client;
    std::shared_ptr<Manager> manager;
};

TEST_F(JapaneseHomeJobs, InstallsUpdatesAndUninstallsWithNothingLeftBehind) {
    const fs::path downloads = home / L"downloads";
    const fs::path appFolder = localAppData / L"Programs" / L"Lumivox Ovidra";
    ASSERT_FALSE(fs::exists(home)) << "the home folder does not exist before the first download";

    Job install = runJob(catalog.older.version, [&] { return manager->Install("ovidra", false); });
    EXPECT_EQ(install.Phase, JobPhase::done) << install.Message;
    EXPECT_EQ(installedVersion(), catalog.older.version);
    // The download went to the Japanese home's downloads folder, and its installer is gone.
    EXPECT_TRUE(fs::is_directory(downloads));
    EXPECT_TRUE(eventually([&] { return contentOf(downloads).empty(); }, 5s))
        << "left behind: " << utf8(contentOf(downloads).front());
    auto [installed, found] = system->Installed(kOvidraAppId);
    EXPECT_EQ(installed.Location, utf8(appFolder) + "\\");
    EXPECT_TRUE(fs::exists(appFolder / L"QuorvaleOvidra.exe"));

    Job update = runJob(catalog.newest.version, [&] { return manager->Install("ovidra", true); });
    EXPECT_EQ(update.Phase, JobPhase::done) << update.Message;
    EXPECT_EQ(installedVersion(), catalog.newest.version);
    EXPECT_TRUE(eventually([&] { return contentOf(downloads).empty(); }, 5s))
        << "left behind: " << utf8(contentOf(downloads).front());

    Job uninstall = runJob(catalog.newest.version, [&] { return manager->Uninstall("ovidra"); });
    EXPECT_EQ(uninstall.Phase, JobPhase::done) << uninstall.Message;
    EXPECT_EQ(installedVersion(), "");
    EXPECT_TRUE(eventually([&] { return !fs::exists(appFolder); }, 20s));

    // Nothing went anywhere but the Japanese user's folder: no folder under a mangled name.
    std::vector<fs::path> top = contentOf(scratch.path());
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top.front().filename().wstring(), kUserName);
    std::vector<fs::path> homeContent = contentOf(home);
    ASSERT_EQ(homeContent.size(), 1u);
    EXPECT_EQ(homeContent.front(), downloads);
}

}  // namespace
}  // namespace lumivox
