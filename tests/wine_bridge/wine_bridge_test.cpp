#include "platform/linux/wine/wine_bridge.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/wine/wine_bridge_location.hpp"
#include "support/scratch_directory.hpp"
#include "wine_bridge_test_support.hpp"

namespace lumivox::wine_bridge_test {
namespace {

using namespace std::chrono_literals;

// Every line a stand-in bridge was sent, once it has ended.
std::vector<json::Value> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<json::Value> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(json::Value::parse(line, nullptr, false));
    }
    return lines;
}

// Whether `lines` hold a cancel of the request of that operation, after the request itself.
bool cancelledAfterwards(const std::vector<json::Value>& lines, std::string_view op) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].value("op", "") != op) {
            continue;
        }
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            if (lines[j].value("op", "") == "cancel" && lines[j].contains("target") &&
                lines[j]["target"] == lines[i]["id"]) {
                return true;
            }
        }
    }
    return false;
}

TEST(WineBridge, ABridgeThatNeverAnswersHoldsNoCallerForever) {
    test_support::ScratchDirectory scratch;
    const auto received = scratch.path() / "received.jsonl";
    {
        // A misbehaving peer: it reads every request and answers none, its output kept open.
        WineBridge silent(
            {.command = {"/bin/sh", "-c", "exec 3>&1; exec cat > \"$0\"", received.string()},
             .quickLimit = 2s});

        auto quick = silent.request({{"op", "installed"}, {"appId", "{X}"}});
        ASSERT_FALSE(quick);
        EXPECT_EQ(quick.error().text(), "winsys-bridge did not answer in time");

        auto [context, cancel] = Context::withTimeout(Context::background(), 300ms);
        auto run = silent.request(context, {{"op", "run"}, {"executable", "Z:\\setup.exe"}});
        ASSERT_FALSE(run);
        EXPECT_TRUE(run.error().is(ErrorIdentity::deadline)) << run.error().text();
    }
    // The stand-in has seen the end of its input and ended, so its file is complete.
    const auto lines = linesOf(received);
    EXPECT_TRUE(cancelledAfterwards(lines, "installed"));
    EXPECT_TRUE(cancelledAfterwards(lines, "run"));
}

TEST(WineBridge, ABridgeThatCannotRunFailsEveryCallAtOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> command;
        const char* error;
    };
    const Case cases[] = {
        {"no such program",
         {"/nonexistent/wine", "winsys-bridge.exe"},
         "winsys-bridge cannot start: cannot start /nonexistent/wine: No such file or directory"},
        {"ends at once", {"/bin/sh", "-c", "exit 3"}, "winsys-bridge ended before it answered"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // A quick limit far beyond the test's own: only the bridge's end can end these calls.
        WineBridge broken({.command = each.command, .quickLimit = std::chrono::hours(1)});
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto reply = broken.request(Context::background(), {{"op", "run"}});
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().text(), each.error);
        }
        EXPECT_EQ(broken.processId(), -1);
    }
}

TEST(WineBridge, StartsWithTheLauncherEnvironmentLessTheWithheldVariables) {
    test_support::ScratchDirectory scratch;
    const auto seen = scratch.path() / "environment";
    ASSERT_EQ(::setenv("LUMIVOX_TEST_ENGINE_ONLY", "engine", 1), 0);
    ASSERT_EQ(::setenv("LUMIVOX_TEST_ENGINE_ONLY_NOT", "kept", 1), 0);
    ASSERT_EQ(::setenv("LUMIVOX_TEST_INHERITED", "kept", 1), 0);
    {
        // A stand-in that writes what it was given and ends without an answer.
        WineBridge bridge({.command = {"/bin/sh", "-c", "env > \"$0\"", seen.string()},
                           .environment = {{"LUMIVOX_TEST_SET", "set"}},
                           .withheld = {"LUMIVOX_TEST_ENGINE_ONLY"},
                           .quickLimit = std::chrono::hours(1)});
        ASSERT_FALSE(bridge.request({{"op", "installed"}, {"appId", "{X}"}}));
    }
    ::unsetenv("LUMIVOX_TEST_ENGINE_ONLY");
    ::unsetenv("LUMIVOX_TEST_ENGINE_ONLY_NOT");
    ::unsetenv("LUMIVOX_TEST_INHERITED");

    std::ifstream in(seen);
    std::vector<std::string> lumivox;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("LUMIVOX_TEST_")) {
            lumivox.push_back(line);
        }
    }
    std::sort(lumivox.begin(), lumivox.end());
    EXPECT_EQ(lumivox,
              (std::vector<std::string>{"LUMIVOX_TEST_ENGINE_ONLY_NOT=kept",
                                        "LUMIVOX_TEST_INHERITED=kept", "LUMIVOX_TEST_SET=set"}));
}

TEST(WineBridge, RepliesNestedPastTheLimitAreRefusedAndTheNextReplyCounts) {
    // A stand-in that answers its Nth request with a value nested as deep as the Nth number it
    // was given, and then once more plainly. A reply the reader refuses is passed over like any
    // line that is not a reply, so the plain one is the caller's answer.
    const std::size_t limit = json::kDeepestNesting;
    const std::vector<std::size_t> depths = {200'000, limit, limit - 1};  // the reply's object
                                                                          // is one level more
    std::string script = R"(n=0
while read -r line; do
  n=$((n+1))
  id=$(printf '%s' "$line" | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
  eval "depth=\${$n}"
  open=$(printf "%0${depth}d" 0 | tr 0 '[')
  close=$(printf "%0${depth}d" 0 | tr 0 ']')
  printf '{"id":%s,"ok":true,"value":%s%s}\n' "$id" "$open" "$close"
  printf '{"id":%s,"ok":true,"value":"plain"}\n' "$id"
done)";
    std::vector<std::string> command = {"/bin/sh", "-c", script, "stand-in"};
    for (std::size_t depth : depths) {
        command.push_back(std::to_string(depth));
    }
    WineBridge bridge({.command = command, .quickLimit = 20s});
    for (std::size_t depth : depths) {
        SCOPED_TRACE(depth);
        auto reply = bridge.request({{"op", "installed"}, {"appId", "{X}"}});
        ASSERT_TRUE(reply) << reply.error().text();
        if (depth + 1 > limit) {
            EXPECT_EQ(*reply, "plain");
        } else {
            // At the limit the whole value arrives, copied out to the caller.
            ASSERT_TRUE(reply->is_array());
            EXPECT_EQ(reply->dump(), std::string(depth, '[') + std::string(depth, ']'));
        }
    }
}

class RealWineBridge : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(windowsProgramsPresent()); }
};

TEST_F(RealWineBridge, RepliesReachTheirOwnCallers) {
    auto bridge = realBridge();
    std::vector<std::future<std::pair<std::string, Result<json::Value>>>> calls;
    for (int i = 0; i < 8; ++i) {
        calls.push_back(std::async(std::launch::async, [&, i] {
            const std::string path = "/tmp/lumivox-overlap-" + std::to_string(i);
            return std::pair(path, bridge->request({{"op", "windowsPath"}, {"path", path}}));
        }));
    }
    for (auto& call : calls) {
        auto [path, reply] = call.get();
        ASSERT_TRUE(reply) << reply.error().text();
        EXPECT_EQ(reply->value("path", ""), onDriveZ(path));
    }
}

TEST_F(RealWineBridge, RefusesTextThatIsNotUtf8AndGoesOn) {
    auto bridge = realBridge();
    // A host file name may be any bytes; JSON text may not.
    auto refused = bridge->request({{"op", "windowsPath"}, {"path", "/tmp/caf\xe9"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "text that is not UTF-8 cannot be sent to winsys-bridge");

    auto translated = bridge->request({{"op", "windowsPath"}, {"path", "/tmp/café"}});
    ASSERT_TRUE(translated) << translated.error().text();
    EXPECT_EQ(translated->value("path", ""), "Z:\\tmp\\café");
}

TEST_F(RealWineBridge, IsStartedAgainAfterItDied) {
    test_support::ScratchDirectory scratch;
    const auto busy = copyFixture("winsys_echo_app.exe", scratch.path() / "Busy" / "busy.exe");
    auto bridge = realBridge();

    // The program outlives the bridge, which ends with no chance to answer.
    auto running = std::async(std::launch::async, [&] {
        return bridge->request(
            Context::background(),
            {{"op", "run"}, {"executable", onDriveZ(busy)}, {"arguments", {"--sleep=30000"}}});
    });
    ASSERT_TRUE(eventually([&] { return report(busy).has_value(); }));
    const pid_t first = bridge->processId();
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);

    auto ran = running.get();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().text(), "winsys-bridge ended before it answered");

    auto again = bridge->request({{"op", "running"}, {"directory", onDriveZ(busy.parent_path())}});
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->value("running", false), true);
    EXPECT_GT(bridge->processId(), 0);
    EXPECT_NE(bridge->processId(), first);
}

TEST(WineBridgeLocation, WithNoneBesideTheProgramItIsTheWindowsBuilds) {
    ASSERT_FALSE(std::filesystem::exists(
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "winsys-bridge.exe"));
    EXPECT_EQ(locateWinsysBridge(), bridgeProgram());
}

}  // namespace
}  // namespace lumivox::wine_bridge_test
