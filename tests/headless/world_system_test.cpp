// The scripted world that stands in for Windows in end-to-end tests: it must behave the way the
// Windows adapter's callers rely on, or the end-to-end tests prove nothing.

#include "headless/world_system.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "world.hpp"

namespace lumivox::headless_test {
namespace {

using headless::unquote;
using headless::WorldBridgeFile;
using headless::WorldSystem;

// The cases trace the rules. A command with a closed pair of quotes gives the text between them.
// Otherwise it is cut after ".exe" in any case, so UNINS000.EXE loses its switch, and a lone
// opening quote stays in the result. Without ".exe" only the outer blanks go.
TEST(WorldUnquote, ReadsTheUninstallerPathAsTheWindowsAdapterDoes) {
    struct Case {
        std::string command;
        std::string path;
    };
    const std::vector<Case> cases = {
        {R"("C:\Apps\Ovidra\unins000.exe" /SILENT)", R"(C:\Apps\Ovidra\unins000.exe)"},
        {R"(  "C:\Program Files\P\unins000.exe"  )", R"(C:\Program Files\P\unins000.exe)"},
        {R"(C:\Apps\Pellin\UNINS000.EXE /VERYSILENT)", R"(C:\Apps\Pellin\UNINS000.EXE)"},
        {R"("C:\Apps\Broken\unins000.exe /SILENT)", R"("C:\Apps\Broken\unins000.exe)"},
        {"  C:\\Apps\\tool  ", "C:\\Apps\\tool"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unquote(c.command), c.path) << c.command;
    }
}

TEST(WorldSystemTest, InstalledAndRunningReadTheWorldAfreshEachTime) {
    World world;
    // One instance serves the whole test while the files change beneath it, so a cached registry
    // or process list would fail the later checks.
    WorldSystem system(world.root());
    // No registry.json exists yet; that means nothing is installed rather than an error.
    EXPECT_FALSE(system.Installed("{A}").second);

    world.write("registry.json", {{"{A}",
                                   {{"DisplayVersion", "1.2.0"},
                                    {"InstallLocation", "/apps/Foo"},
                                    {"UninstallString", "\"/apps/Foo/unins000.exe\" /SILENT"}}},
                                  {"{B}", {{"DisplayVersion", 5}}}});
    // The key is written as {A} and asked for as {a}: identifiers match without regard to case.
    auto [a, foundA] = system.Installed("{a}");
    EXPECT_TRUE(foundA);
    EXPECT_EQ(a.Version, "1.2.0");
    EXPECT_EQ(a.Location, "/apps/Foo");
    EXPECT_EQ(a.Uninstall, "/apps/Foo/unins000.exe");
    auto [b, foundB] = system.Installed("{B}");
    EXPECT_TRUE(foundB);
    // A version that is not text is read as empty, and the entry still counts as installed.
    EXPECT_EQ(b.Version, "");

    world.write("running.json", {"/apps/Foo/bin/tool.exe", "/apps/Foobar/x.exe"});
    struct Case {
        std::string directory;
        bool running;
    };
    // A folder matches programs at any depth below it, ignoring case and a trailing slash. The
    // match must end at a folder boundary: /apps/Fo is a prefix of /apps/Foo/bin/tool.exe but not
    // one of its folders. An empty directory matches nothing, or it would match every program.
    const std::vector<Case> cases = {
        {"/apps/Foo", true}, {"/apps/foo/", true},   {"/apps/Foo/bin", true},
        {"/apps/Fo", false}, {"/apps/Foobar", true}, {"/apps/Foo/lib", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(system.Running(c.directory), c.running) << c.directory;
    }
}

TEST(WorldSystemTest, RunFollowsItsScriptAndEveryActionIsLogged) {
    World world;
    WorldSystem system(world.root());
    // A script can be keyed by bare file name, as setup.exe is, or by full path, as
    // /tools/broken.exe is.
    world.write("programs.json", {{"setup.exe",
                                   {{"exitCode", 2},
                                    {"files", {{"apps/app/App.exe", "program"}}},
                                    {"registry", {{"{A}", {{"DisplayVersion", "2.0.0"}}}}}}},
                                  {"/tools/broken.exe", {{"startError", "not a program"}}}});

    auto ran = system.Run(Context::background(), "/downloads/setup.exe", {"/VERYSILENT"});
    ASSERT_TRUE(ran);
    // A non-zero exit code is a value, not an error, and the script's files and registry entries
    // are applied all the same.
    EXPECT_EQ(*ran, 2);
    EXPECT_EQ(system.Installed("{A}").first.Version, "2.0.0");
    EXPECT_TRUE(std::filesystem::exists(world.root() / "apps/app/App.exe"));

    auto broken = system.Run(Context::background(), "/tools/broken.exe", {});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), "not a program");
    // A program that is neither scripted nor present cannot be started.
    EXPECT_FALSE(system.Run(Context::background(), "/nowhere/x.exe", {}));

    EXPECT_FALSE(system.Start("/nowhere/App.exe", "/nowhere"));
    // Started a second time to read the error text, which adds another line to the log.
    EXPECT_EQ(system.Start("/nowhere/App.exe", "/nowhere").error().text(),
              "アプリを起動できませんでした");
    EXPECT_TRUE(system.OpenURL("https://a.example/manual"));

    std::vector<json::Value> calls = world.calls();
    // Failed actions are logged too: three runs, two starts and one opened link make six. The
    // check must stop the test, since the indexes below reach 5.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], json::Value::parse(R"({"op":"run","executable":"/downloads/setup.exe",)"
                                           R"("arguments":["/VERYSILENT"]})"));
    EXPECT_EQ(calls[3],
              json::Value::parse(
                  R"({"op":"start","executable":"/nowhere/App.exe","directory":"/nowhere"})"));
    EXPECT_EQ(calls[5],
              json::Value::parse(R"({"op":"openUrl","link":"https://a.example/manual"})"));
}

TEST(WorldSystemTest, CloseEndsTheFolderProgramsUnlessTheyRefuse) {
    World world;
    WorldSystem system(world.root());
    world.write("running.json", {"/apps/Foo/Foo.exe", "/apps/Bar/Bar.exe"});

    // The root folder would cover every running program, so it is refused before anything is
    // closed.
    EXPECT_EQ(system.Close(Context::background(), "/", "Foo.exe").error().text(),
              "invalid application directory");
    ASSERT_TRUE(system.Close(Context::background(), "/apps/Foo", "Foo.exe"));
    // Only the program under /apps/Foo has gone from the list; the one under /apps/Bar is
    // untouched.
    EXPECT_EQ(world.read("running.json"), json::Value({"/apps/Bar/Bar.exe"}));

    world.write("behaviour.json", {{"refuseClose", {"/apps/Bar"}}});
    // A refusing program never leaves the list, so the context's 200 ms limit is what ends the
    // wait. The error must then be identifiable as a deadline, and the program must still be
    // listed.
    auto deadline = Context::withTimeout(Context::background(), std::chrono::milliseconds(200));
    auto refused = system.Close(deadline.first, "/apps/Bar", "Bar.exe");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorIdentity::deadline));
    EXPECT_EQ(world.read("running.json"), json::Value({"/apps/Bar/Bar.exe"}));
}

// An absent file, an empty one and one of 16385 bytes, a byte over 16 KiB, all give the same
// message, so the user is told the same thing in each case. A record of normal size comes back
// exactly as written, without being parsed.
TEST(WorldSystemTest, BridgeFileIsTheRecordWhenItHasAPlausibleSize) {
    World world;
    WorldBridgeFile bridge(world.root());
    const std::string missing = "連携対応版のCorvantis Desktopを起動してください";
    EXPECT_EQ(bridge.readPlaintext().error().text(), missing);

    World::writeFile(world.root() / "bridge.json", "");
    EXPECT_EQ(bridge.readPlaintext().error().text(), missing);
    World::writeFile(world.root() / "bridge.json", std::string(16 * 1024 + 1, ' '));
    EXPECT_EQ(bridge.readPlaintext().error().text(), missing);

    World::writeFile(world.root() / "bridge.json", R"({"host":"127.0.0.1:1","token":"t"})");
    EXPECT_EQ(bridge.readPlaintext(), R"({"host":"127.0.0.1:1","token":"t"})");
}

}  // namespace
}  // namespace lumivox::headless_test
