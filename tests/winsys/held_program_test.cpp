// A held program runs only as itself: RunHeld and SpawnHeld of the Windows adapter start the
// file the hold has open, and a path that leads elsewhere by the time the program starts (a
// folder link above it re-pointed) starts nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "folder_links.hpp"
#include "platform/windows/winsys/winsys_windows.hpp"
#include "winsys_test_support.hpp"

namespace lumivox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using winsys_test::ScratchFolder;
using winsys_test::utf8;
using winsys_test::waitForReport;

// Two folders hold byte-identical programs of the same name; the downloads folder is a link to
// the first. What tells them apart is which file is which, not what is in them.
class HeldProgram : public testing::Test {
  protected:
    void SetUp() override {
        verified = scratch.copyFixture("winsys_echo_app.exe", L"verified\\setup.exe");
        other = scratch.copyFixture("winsys_echo_app.exe", L"other\\setup.exe");
        if (!winsys_test::pointFolderLink(downloads, L"verified")) {
            GTEST_SKIP() << "this system makes no folder links for the test";
        }
    }
    void TearDown() override { EXPECT_TRUE(winsys_test::removeFolderLink(downloads)); }

    ScratchFolder scratch;
    fs::path verified;
    fs::path other;
    const fs::path downloads = scratch.path() / L"downloads";
    const std::string installer = utf8(downloads / L"setup.exe");
    std::shared_ptr<winsys::WindowsSystem> system = winsys::New();
};

TEST_F(HeldProgram, TheHeldFileRunsThroughItsPath) {
    auto held = system->Hold(installer);
    ASSERT_TRUE(held) << held.error().text();
    auto ran = system->RunHeld(Context::background(), **held, "", installer, {"--exit=7"});
    ASSERT_TRUE(ran) << ran.error().text();
    EXPECT_EQ(*ran, 7);
    EXPECT_TRUE(waitForReport(verified, 1s));
    fs::remove(verified.wstring() + L".report.json");

    ASSERT_TRUE(system->SpawnHeld(**held, "", installer, {"--spawned"}));
    auto report = waitForReport(verified);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->at("arguments"), nlohmann::json::array({"--spawned"}));
}

TEST_F(HeldProgram, PathThatNowLeadsToAnotherFileStartsNothing) {
    auto held = system->Hold(installer);
    ASSERT_TRUE(held) << held.error().text();
    ASSERT_TRUE(winsys_test::pointFolderLink(downloads, L"other"));

    auto ran = system->RunHeld(Context::background(), **held, "", installer, {"--exit=7"});
    ASSERT_FALSE(ran) << "another program ran to its end with " << *ran;
    EXPECT_TRUE(ran.error().is(ErrorIdentity::notVerified)) << ran.error().text();

    auto spawned = system->SpawnHeld(**held, "", installer, {});
    ASSERT_FALSE(spawned) << "another program was started";
    EXPECT_TRUE(spawned.error().is(ErrorIdentity::notVerified)) << spawned.error().text();

    // Ended while still suspended: it never wrote its report. A start that is let through
    // writes it within a second (the case above).
    EXPECT_FALSE(waitForReport(other, 1s));
    EXPECT_FALSE(waitForReport(verified, 1s));
}

}  // namespace
}  // namespace lumivox
