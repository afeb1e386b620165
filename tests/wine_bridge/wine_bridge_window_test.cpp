/*
 * Runs a windowed fixture under Wine and closes it through WineBridgeSystem, following the app's
 * progress in the log it writes. The log's "ready" line must appear before the running and closing
 * checks mean anything.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/wine/wine_bridge_system.hpp"
#include "support/scratch_directory.hpp"
#include "wine_bridge_test_support.hpp"

namespace lumivox::wine_bridge_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that can't be opened reads as empty, so this can be polled before the app has made its
// log.
std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WineBridgeWindows, ClosesARunningAppThroughItsWindow) {
    ASSERT_TRUE(windowsProgramsPresent());
    test_support::ScratchDirectory scratch;
    WineBridgeSystem system(realBridgeOnOwnDesktop());
    const fs::path folder = scratch.path() / "Apps" / "Window App";
    // The program sits one level below the folder asked about, so Running and Close must match
    // subfolders too.
    const auto app = copyFixture("winsys_window_app.exe", folder / "bin" / "app.exe");
    const fs::path log = app.parent_path() / "app.log";

    EXPECT_FALSE(system.Running(folder.string()));
    // Started in its own folder, where its relative log lands.
    ASSERT_TRUE(system.Spawn(app.string(), {"--log=app.log"}));
    ASSERT_TRUE(eventually([&] { return contentOf(log).find("ready\n") != std::string::npos; }))
        << contentOf(log);
    EXPECT_TRUE(system.Running(folder.string()));

    auto [context, cancel] = Context::withTimeout(Context::background(), 60s);
    auto closed = system.Close(context, folder.string(), "app.exe");
    ASSERT_TRUE(closed) << closed.error().text();
    EXPECT_FALSE(system.Running(folder.string()));
    // The app's own log line shows that its window got the close request.
    EXPECT_NE(contentOf(log).find("close main\n"), std::string::npos) << contentOf(log);
}

}  // namespace
}  // namespace lumivox::wine_bridge_test
