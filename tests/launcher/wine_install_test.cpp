// The whole road of one install on Linux: the demo catalog published by `lumivox-release serve`,
// the testhook launcher showing it, the user's click on an app's install button going through the
// page's own handlers, and the app's real Inno-style installer run by winsys-bridge.exe under Wine
// in a prefix of the test's own, which ends with the app's uninstall entry in that prefix's
// registry and its program where the entry says.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/child_program.hpp"
#include "launcher/launcher_process.hpp"
#include "launcher/wine_prefix.hpp"
#include "launcher/x_display.hpp"
#include "support/missing_programs.hpp"
#include "support/scratch_directory.hpp"
#include "wine_install_test_paths.hpp"

namespace lumivox::launcher_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Wine is slow, the more so on a loaded machine: every limit here is generous.
constexpr auto kBootLimit = 600s;
constexpr auto kPageLimit = 180s;
constexpr auto kInstallLimit = 300s;
constexpr auto kWineToolLimit = 120s;
// A script waits behind whatever the window thread does, a first look at Wine included.
constexpr auto kScriptLimit = 120s;

// The app the test installs; the prefix is fresh, so it is not installed yet.
constexpr const char* kChosenApp = "pellin";

constexpr std::string_view kHowToBuild =
    "Build the Windows programs first:\n"
    "  cmake --preset windows && cmake --build --preset windows --target winsys-bridge "
    "demo_installers\n"
    "or configure this build with -DLUMIVOX_WINSYS_BRIDGE=<winsys-bridge.exe> and "
    "-DLUMIVOX_WINDOWS_DEMO_DIR=<the demo folder of another Windows build>.";

fs::path demoCatalog() {
    return fs::path(kDemoDir) / "catalog.json";
}
fs::path demoInstallers() {
    return fs::path(kDemoDir) / "installers";
}

testing::AssertionResult windowsProgramsPresent() {
    std::vector<fs::path> missing;
    for (const fs::path& path : {fs::path(kWinsysBridge), demoCatalog()}) {
        if (!fs::is_regular_file(path)) {
            missing.push_back(path);
        }
    }
    if (!fs::is_directory(demoInstallers()) || fs::is_empty(demoInstallers())) {
        missing.push_back(demoInstallers());
    }
    return test_support::nothingMissing(missing, kHowToBuild);
}

struct CatalogApp {
    std::string id;
    std::string name;
    std::string appId;
    std::string executable;
    std::string latest;
    std::string installer;
};

std::optional<CatalogApp> demoApp(std::string_view id) {
    std::ifstream in(demoCatalog(), std::ios::binary);
    auto document = json::Value::parse(std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>(), nullptr, false);
    if (document.is_discarded() || !document.contains("apps")) {
        return std::nullopt;
    }
    for (const auto& app : document["apps"]) {
        if (app.value("id", "") == id) {
            return CatalogApp{app.value("id", ""),     app.value("name", ""),
                              app.value("app_id", ""), app.value("executable", ""),
                              app.value("latest", ""), app.value("installer", "")};
        }
    }
    return std::nullopt;
}

std::vector<std::string> demoAppNames() {
    std::ifstream in(demoCatalog(), std::ios::binary);
    auto document = json::Value::parse(std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>(), nullptr, false);
    std::vector<std::string> names;
    if (!document.is_discarded() && document.contains("apps")) {
        for (const auto& app : document["apps"]) {
            names.push_back(app.value("name", ""));
        }
    }
    return names;
}

// The values of one registry key as `wine reg query` prints them ("    Name    REG_SZ    Data").
std::map<std::string, std::string> registryValues(const std::string& output) {
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        std::string line = output.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? output.size() : end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        constexpr std::string_view kSeparator = "    REG_SZ    ";
        std::size_t type = line.find(kSeparator);
        if (!line.starts_with("    ") || type == std::string::npos) {
            continue;
        }
        values[line.substr(4, type - 4)] = line.substr(type + kSeparator.size());
    }
    return values;
}

// The program path of an uninstall command line: the text between its first pair of quotes.
std::string quotedProgram(const std::string& command) {
    std::size_t open = command.find('"');
    std::size_t close = open == std::string::npos ? open : command.find('"', open + 1);
    if (close == std::string::npos) {
        return command;
    }
    return command.substr(open + 1, close - open - 1);
}

std::string jsQuoted(std::string_view text) {
    return json::Value(std::string(text)).dump();
}

class LauncherWineInstallTest : public ::testing::Test {
  protected:
    // One Wine prefix for the whole run: making one takes most of a minute.
    static void SetUpTestSuite() {
        if (!windowsProgramsPresent()) {
            return;
        }
        place_ = std::make_unique<test_support::ScratchDirectory>();
        bootReport_ = makeWinePrefix(prefix(), wineEnvironment(), kBootLimit);
        prefixReady_ = bootReport_.empty();
    }

    static void TearDownTestSuite() {
        if (place_) {
            // Only this prefix's Wine session: the shared one belongs to other tests.
            runProgram({"wineserver", "-k"}, wineEnvironment(), kWineToolLimit);
            runProgram({"wineserver", "-w"}, wineEnvironment(), kWineToolLimit);
            place_.reset();
        }
    }

    static fs::path prefix() { return place_->path() / "wine"; }

    // Everything that runs Wine, the launcher included, shares this: its own prefix, and neither
    // Mono nor Gecko ever offered.
    static EnvironmentChanges wineEnvironment() {
        return {
            {"HOME", place_->path().string()},
            {"WINEPREFIX", prefix().string()},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
            {"WINEDEBUG", "-all"},
        };
    }

    void SetUp() override {
        ASSERT_TRUE(windowsProgramsPresent());
        ASSERT_TRUE(prefixReady_) << bootReport_;
        ASSERT_TRUE(display_.open()) << "no X display: run under xvfb-run";
        fs::create_directories(scratch_.path() / "run");
    }

    std::map<std::string, std::optional<std::string>> launcherEnvironment(
        const std::string& server, const std::string& control) const {
        std::map<std::string, std::optional<std::string>> environment;
        for (const auto& [name, value] : wineEnvironment()) {
            environment[name] = value;
        }
        environment["XDG_RUNTIME_DIR"] = (scratch_.path() / "run").string();
        environment["XDG_CACHE_HOME"] = (scratch_.path() / "cache").string();
        environment["QUORVALE_LAUNCHER_SERVER"] = server;
        environment["QUORVALE_LAUNCHER_HOME"] = home().string();
        environment["LUMIVOX_TEST_CONTROL"] = control;
        return environment;
    }

    fs::path home() const { return scratch_.path() / "launcher-home"; }

    // Runs `body` in the page until `done` accepts its value or `limit` passes; the last value.
    static json::Value pollPage(ControlSocket& control, const std::string& body,
                                const std::function<bool(const json::Value&)>& done,
                                std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        json::Value last;
        while (std::chrono::steady_clock::now() < deadline) {
            json::Value reply = control.run(body, kScriptLimit);
            if (reply.is_null()) {
                return json::Value("the page stopped answering");
            }
            last = reply.value("ok", false) ? reply["value"] : reply;
            if (done(last)) {
                return last;
            }
            std::this_thread::sleep_for(250ms);
        }
        return last;
    }

    static inline std::unique_ptr<test_support::ScratchDirectory> place_;
    static inline bool prefixReady_ = false;
    static inline std::string bootReport_;

    test_support::ScratchDirectory scratch_;
    XDisplay display_;
};

TEST_F(LauncherWineInstallTest, InstallsAnAppOfTheCatalogIntoTheWinePrefixFromItsCard) {
    const auto app = demoApp(kChosenApp);
    ASSERT_TRUE(app.has_value()) << "no " << kChosenApp << " in " << demoCatalog();

    ChildProgram server({LUMIVOX_RELEASE_TOOL, "serve", "--description", demoCatalog().string(),
                         "--installers", demoInstallers().string(), "--port", "0"},
                        {});
    const auto url = server.waitForLine("serving ", 30s);
    ASSERT_TRUE(url.has_value()) << "the catalog server did not start:\n" << server.output();

    ControlSocket control((scratch_.path() / "control.sock").string());
    LauncherProcess launcher(launcherEnvironment(*url, control.path()));
    ASSERT_TRUE(control.accept(60s)) << "the launcher never connected:\n" << launcher.errors();

    // The catalog on screen, and the chosen app offered for installation.
    const std::string names =
        "return [...document.querySelectorAll('#apps .card h2')].map((e) => e.textContent)";
    const json::Value expectedNames = demoAppNames();
    EXPECT_EQ(
        pollPage(
            control, names, [&](const json::Value& v) { return v == expectedNames; }, kPageLimit),
        expectedNames)
        << launcher.errors() << server.output();
    const std::string card = "document.querySelector('#apps .card." + app->id + "')";
    const std::string installButton = "[...(" + card +
                                      "?.querySelectorAll('.card-actions button') ?? [])]"
                                      ".find((e) => e.textContent === 'インストール')";
    ASSERT_EQ(pollPage(
                  control, "const b = " + installButton + "; return b ? !b.disabled : null",
                  [](const json::Value& v) { return v == true; }, kPageLimit),
              true)
        << "no install button to press on " << app->name << "\n"
        << launcher.errors();

    // The user's path: the card's button, then the confirmation's OK.
    ASSERT_EQ(control.run(installButton + ".click(); await new Promise((r) => setTimeout(r, 0)); "
                                          "const d = document.getElementById('confirm'); "
                                          "return [d.open, "
                                          "document.getElementById('confirmTitle').textContent]",
                          kScriptLimit)["value"],
              json::Value::array({true, app->name + "をインストールしますか？"}));
    ASSERT_EQ(control.run("document.getElementById('confirmOk').click(); "
                          "return document.getElementById('confirm').open",
                          kScriptLimit)["value"],
              false);

    // The card says installed once the launcher has seen the installer's entry; a failed job
    // ends the wait at once with its message.
    const std::string progress =
        "const s = await launcherState(); "
        "return {pills: " +
        card +
        "?.querySelector('.pills')?.textContent ?? null, "
        "job: s.job && s.job.appId === " +
        jsQuoted(app->id) + " ? s.job : null}";
    const json::Value finished = pollPage(
        control, progress,
        [](const json::Value& v) {
            if (!v.is_object() || !v.contains("job") || !v["job"].is_object()) {
                return false;
            }
            const std::string phase = v["job"].value("phase", "");
            return phase == "failed" || phase == "cancelled" ||
                   (phase == "done" && v["pills"].is_string() &&
                    v["pills"].get<std::string>().starts_with("インストール済み"));
        },
        kInstallLimit);
    ASSERT_TRUE(finished.is_object() && finished.contains("job")) << finished.dump();
    EXPECT_EQ(finished["job"].value("action", ""), "install") << finished.dump();
    ASSERT_EQ(finished["job"].value("phase", ""), "done") << finished.dump();
    EXPECT_EQ(finished["pills"], "インストール済み v" + app->latest) << finished.dump();
    // The downloaded installer does not outlive its job.
    EXPECT_FALSE(fs::exists(home() / "downloads" / app->installer));

    // What Windows itself now says, read from the prefix by Wine's own tools.
    const std::string key =
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + app->appId + "_is1";
    Finished query = runProgram({"wine", "reg", "query", key}, wineEnvironment(), kWineToolLimit);
    ASSERT_EQ(query.status, 0) << query.output;
    auto values = registryValues(query.output);
    EXPECT_EQ(values["DisplayVersion"], app->latest) << query.output;
    ASSERT_FALSE(values["InstallLocation"].empty()) << query.output;
    ASSERT_FALSE(values["UninstallString"].empty()) << query.output;

    std::string location = values["InstallLocation"];
    while (location.ends_with('\\')) {
        location.pop_back();  // Inno Setup writes the folder with a final backslash
    }
    for (const std::string& windowsPath :
         {location + "\\" + app->executable, quotedProgram(values["UninstallString"])}) {
        Finished translated =
            runProgram({"winepath", "-u", windowsPath}, wineEnvironment(), kWineToolLimit);
        ASSERT_EQ(translated.status, 0) << translated.output;
        std::string hostPath = translated.output.substr(0, translated.output.find('\n'));
        EXPECT_TRUE(hostPath.starts_with(prefix().string()))
            << windowsPath << " is outside the test's prefix: " << hostPath;
        EXPECT_TRUE(fs::is_regular_file(hostPath)) << windowsPath << " -> " << hostPath;
    }

    // A window manager's close button ends the launcher with its work done.
    auto window = display_.findWindow(launcher.pid(), "Lumivox Launcher");
    ASSERT_TRUE(window.has_value());
    display_.askToClose(*window);
    EXPECT_EQ(launcher.waitForExit(60s), 0) << launcher.errors();
    EXPECT_EQ(server.stop(30s), 0) << server.output();
}

// The launcher's own update from its page: the new installer (here the demo installer of an app
// that is not installed yet, so that its run leaves a mark) downloaded, started under Wine, and the
// launcher ending through its exit steps: the window goes before the single-instance lock is let
// go, the status is 0, and the installer keeps running after the launcher has gone.
TEST_F(LauncherWineInstallTest, ASelfUpdateStartsTheNewInstallerAndEndsTheLauncher) {
    constexpr const char* kInstallerApp = "mirelo";
    const auto app = demoApp(kInstallerApp);
    ASSERT_TRUE(app.has_value()) << "no " << kInstallerApp << " in " << demoCatalog();

    // The demo catalog with a launcher release newer than any launcher.
    std::ifstream in(demoCatalog(), std::ios::binary);
    json::Value description = json::Value::parse(std::istreambuf_iterator<char>(in),
                                                 std::istreambuf_iterator<char>(), nullptr, false);
    ASSERT_TRUE(description.is_object());
    description["launcher"] = {{"latest", "99.0.0"}, {"installer", app->installer}};
    const fs::path descriptionFile = scratch_.path() / "catalog-with-launcher.json";
    std::ofstream(descriptionFile, std::ios::binary) << description.dump();

    ChildProgram server({LUMIVOX_RELEASE_TOOL, "serve", "--description", descriptionFile.string(),
                         "--installers", demoInstallers().string(), "--port", "0"},
                        {});
    const auto url = server.waitForLine("serving ", 30s);
    ASSERT_TRUE(url.has_value()) << "the catalog server did not start:\n" << server.output();

    ControlSocket control((scratch_.path() / "control.sock").string());
    LauncherProcess launcher(launcherEnvironment(*url, control.path()));
    ASSERT_TRUE(control.accept(60s)) << "the launcher never connected:\n" << launcher.errors();
    ASSERT_EQ(pollPage(
                  control, "const s = await launcherState(); return s.loaded && !!s.launcherUpdate",
                  [](const json::Value& v) { return v == true; }, kPageLimit),
              true)
        << launcher.errors() << server.output();
    auto window = display_.findWindow(launcher.pid(), "Lumivox Launcher");
    ASSERT_TRUE(window.has_value());
    const std::string runtime = (scratch_.path() / "run").string();
    ASSERT_FALSE(lockIsFree(runtime));

    ASSERT_EQ(control.run("return await launcherUpdateSelf()", kScriptLimit)["ok"], true)
        << launcher.errors();
    // Until the process is gone the lock may only be free once the window has gone.
    bool lockFreeWithWindow = false;
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + kInstallLimit;
    while (!status && std::chrono::steady_clock::now() < deadline) {
        const bool lockFree = lockIsFree(runtime);
        if (lockFree && display_.findWindow(launcher.pid(), "Lumivox Launcher", 0ms)) {
            lockFreeWithWindow = true;
        }
        status = launcher.waitForExit(lockFree ? 100ms : 0ms);
    }
    ASSERT_TRUE(status.has_value()) << "the launcher did not end after its update:\n"
                                    << launcher.errors();
    EXPECT_EQ(*status, 0) << launcher.errors();
    EXPECT_FALSE(lockFreeWithWindow) << "the lock was let go before the window was destroyed";
    EXPECT_TRUE(lockIsFree(runtime));
    // The installer runs from the downloads folder, so it stays there.
    EXPECT_TRUE(fs::is_regular_file(home() / "downloads" / "launcher-99.0.0-setup.exe"));

    // The installer really started, and finishes on its own after the launcher ended.
    const std::string key =
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + app->appId + "_is1";
    bool installed = false;
    for (auto until = std::chrono::steady_clock::now() + kInstallLimit;
         !installed && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(1s)) {
        Finished query =
            runProgram({"wine", "reg", "query", key}, wineEnvironment(), kWineToolLimit);
        installed =
            query.status == 0 && registryValues(query.output)["DisplayVersion"] == app->latest;
    }
    EXPECT_TRUE(installed) << "the launcher's new installer never ran";
    EXPECT_EQ(server.stop(30s), 0) << server.output();
}

}  // namespace
}  // namespace lumivox::launcher_test
