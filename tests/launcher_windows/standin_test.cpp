// LumivoxLauncher.exe with the stand-in WebView2 runtime beside it (tests/webview2_standin), so
// that its real engine runs under Wine: the settings it makes, the user-data folder, the call
// script before the page, the page's calls answered only from its own document (also before
// onload), navigations and windows refused, and a browser that dies brought back once, then the
// runtime box and status 0. The stand-in writes down every call it gets; the page's side is what
// the stand-in's scenario makes it do.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/utf8_path.hpp"
#include "launcher_windows.hpp"
#include "platform/windows/winsys/utf16.hpp"
#include "winsys_test_support.hpp"

namespace lumivox {
namespace {

using namespace std::chrono_literals;
using winsys_test::ChildProcess;
using winsys_test::eventually;
using winsys_test::ScratchFolder;
using namespace launcher_windows;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        all.push_back(line);
    }
    return all;
}

class LauncherWithStandIn : public testing::Test {
  protected:
    void SetUp() override {
        home_ = homeParent_.path() / L"ユーザー" / L"Lumivox";
        std::wstring server = L"http://127.0.0.1:" + std::to_wstring(unusedLoopbackPort());
        SetEnvironmentVariableW(L"QUORVALE_LAUNCHER_SERVER", server.c_str());
        SetEnvironmentVariableW(L"QUORVALE_LAUNCHER_HOME", home_.c_str());
        SetEnvironmentVariableW(L"LUMIVOX_WEBVIEW2_STANDIN_LOG", log_.c_str());
        program_ = install_.path() / u8"LumivoxLauncher.exe";
        std::filesystem::copy_file(launcherProgram(), program_);
        std::filesystem::copy_file(lumivox::utf8Path(LUMIVOX_WEBVIEW2_STANDIN),
                                   install_.path() / u8"WebView2Loader.dll");
    }
    void TearDown() override {
        for (const wchar_t* name :
             {L"QUORVALE_LAUNCHER_SERVER", L"QUORVALE_LAUNCHER_HOME",
              L"LUMIVOX_WEBVIEW2_STANDIN_LOG", L"LUMIVOX_WEBVIEW2_STANDIN_SCENARIO"}) {
            SetEnvironmentVariableW(name, nullptr);
        }
    }

    ChildProcess start(const std::wstring& scenario) {
        SetEnvironmentVariableW(L"LUMIVOX_WEBVIEW2_STANDIN_SCENARIO", scenario.c_str());
        return ChildProcess(program_, {});
    }

    std::vector<std::string> record() const {
        return lines(winsys_test::readFile(log_).value_or(""));
    }
    bool recorded(const std::string& line) const {
        for (const std::string& got : record()) {
            if (got == line) {
                return true;
            }
        }
        return false;
    }
    // Where `line` stands in the record, if it is there.
    std::optional<std::size_t> position(const std::string& prefix) const {
        std::vector<std::string> all = record();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].rfind(prefix, 0) == 0) {
                return i;
            }
        }
        return std::nullopt;
    }
    std::size_t countOf(const std::string& prefix) const {
        std::size_t count = 0;
        for (const std::string& got : record()) {
            count += got.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }
    // The settlement of promise `sequence` went to the page.
    bool settled(int sequence) const {
        const std::string call = "(" + std::to_string(sequence) + ", ";
        for (const std::string& got : record()) {
            if (got.rfind("ExecuteScript ", 0) == 0 && got.find(call) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The user closes the window; the launcher ends with status 0.
    static void closeAndExpectCleanExit(const ChildProcess& launcher) {
        std::optional<HWND> window = findWindow(launcher.id(), false);
        ASSERT_TRUE(window.has_value());
        PostMessageW(*window, WM_CLOSE, 0, 0);
        std::optional<DWORD> status = launcher.waitForExit(20s);
        ASSERT_TRUE(status.has_value()) << "still running after its window was closed";
        EXPECT_EQ(*status, 0u);
    }

    // The runtime box comes up over the window; dismissed, the launcher ends with status 0.
    static void expectRuntimeBoxThenCleanExit(const ChildProcess& launcher) {
        std::optional<HWND> box;
        ASSERT_TRUE(
            eventually([&] { return (box = findWindow(launcher.id(), true)).has_value(); }, 30s))
            << "no runtime box";
        PostMessageW(*box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        std::optional<DWORD> status = launcher.waitForExit(20s);
        ASSERT_TRUE(status.has_value()) << "still running after the box was dismissed";
        EXPECT_EQ(*status, 0u);
    }

    ScratchFolder install_;
    ScratchFolder homeParent_;
    ScratchFolder logs_;
    std::filesystem::path home_;
    std::filesystem::path log_ = logs_.path() / u8"standin.log";
    std::filesystem::path program_;
};

TEST_F(LauncherWithStandIn, TheEngineSetsUpTheBrowserAndAnswersOnlyItsOwnDocument) {
    ChildProcess launcher = start(L"foreign-call,early-call");
    ASSERT_TRUE(eventually([&] { return settled(1); }, 30s))
        << "the page's call made before onload was never answered";

    // The user-data folder is the home's WebView2, across the Japanese name.
    EXPECT_TRUE(
        recorded("CreateCoreWebView2EnvironmentWithOptions browserFolder=(none) userDataFolder=" +
                 winsys::toUtf8((home_ / L"WebView2").wstring()) + " options=none"));
    for (const char* off : {"put_AreDefaultContextMenusEnabled 0", "put_AreDevToolsEnabled 0",
                            "put_AreHostObjectsAllowed 0", "put_IsStatusBarEnabled 0",
                            "put_AreBrowserAcceleratorKeysEnabled 0"}) {
        EXPECT_TRUE(recorded(off)) << off;
    }
    for (const char* event : {"add_navigation-starting", "add_frame-navigation", "add_new-window",
                              "add_web-message", "add_process-failed", "add_source-changed",
                              "add_content-loading", "add_permission-requested"}) {
        EXPECT_TRUE(recorded(event)) << event;
    }
    // The call script is in place before the page is asked for, and it is the page's.
    std::optional<std::size_t> script = position("AddScriptToExecuteOnDocumentCreated ");
    std::optional<std::size_t> page = position("NavigateToString ");
    ASSERT_TRUE(script && page);
    EXPECT_LT(*script, *page);
    EXPECT_NE(record()[*script].find("launcherState"), std::string::npos);
    EXPECT_TRUE(recorded("document created with 1 scripts"));
    // The browser fills the window's client area and has the focus.
    RECT client{};
    std::optional<HWND> window = findWindow(launcher.id(), false);
    ASSERT_TRUE(window.has_value());
    GetClientRect(*window, &client);
    EXPECT_TRUE(recorded("put_Bounds 0 0 " + std::to_string(client.right) + " " +
                         std::to_string(client.bottom)));
    EXPECT_TRUE(recorded("put_IsVisible 1"));
    EXPECT_GE(countOf("MoveFocus "), 1u);

    closeAndExpectCleanExit(launcher);
    EXPECT_FALSE(settled(900)) << "a call claiming another document was answered";
    EXPECT_EQ(countOf("E_NOTIMPL "), 0u) << "the engine called what the stand-in does not offer";
}

TEST_F(LauncherWithStandIn, NavigatingAwayIsCancelledAndThePageStays) {
    ChildProcess launcher = start(L"navigate-away");
    ASSERT_TRUE(eventually([&] { return settled(50); }, 30s))
        << "the page no longer answered after the attempts";
    EXPECT_TRUE(recorded("page navigates to https://evil.example/: cancelled"));
    EXPECT_TRUE(recorded("page moves to #apps: allowed"));
    EXPECT_TRUE(recorded("page opens a window: handled"));
    EXPECT_TRUE(recorded("frame loads https://evil.example/frame: cancelled"));
    EXPECT_EQ(countOf("NavigateToString "), 1u);
    closeAndExpectCleanExit(launcher);
}

TEST_F(LauncherWithStandIn, ABrowserThatDiesComesBackOnceThenTheBox) {
    ChildProcess launcher = start(L"early-call,crash-browser:2");
    expectRuntimeBoxThenCleanExit(launcher);
    EXPECT_EQ(countOf("CreateCoreWebView2EnvironmentWithOptions "), 2u) << "restarted once";
    EXPECT_EQ(countOf("NavigateToString "), 2u);
    EXPECT_GE(countOf("Close"), 1u) << "the dead browser's controller was closed";
    EXPECT_TRUE(settled(1));
    EXPECT_TRUE(settled(2)) << "the new browser's page is answered as the first was";
}

// Each of these leaves no page the launcher could stand behind: the box, never a blank window.
struct BoxCase {
    const wchar_t* scenario;
    const char* what;
    friend void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.what; }
};

class LauncherGivesUp : public LauncherWithStandIn, public testing::WithParamInterface<BoxCase> {};

TEST_P(LauncherGivesUp, EndsInTheRuntimeBoxWithStatusZero) {
    ChildProcess launcher = start(GetParam().scenario);
    expectRuntimeBoxThenCleanExit(launcher);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LauncherGivesUp,
    testing::Values(BoxCase{L"crash-renderer:1,fail-load:2", "the reload after a crash fails"},
                    BoxCase{L"fail-load:1", "the page itself does not load"},
                    BoxCase{L"refuse-script", "the call script is refused"},
                    BoxCase{L"refuse-new-window", "pop-ups cannot be guarded"},
                    BoxCase{L"refuse-frame-navigation", "frames cannot be guarded"},
                    BoxCase{L"refuse-web-message", "no call could arrive"}),
    [](const testing::TestParamInfo<BoxCase>& info) {
        std::string name;
        for (const wchar_t* c = info.param.scenario; *c != L'\0'; ++c) {
            if ((*c >= L'a' && *c <= L'z') || (*c >= L'0' && *c <= L'9')) {
                name += static_cast<char>(*c);
            }
        }
        return name;
    });

}  // namespace
}  // namespace lumivox
