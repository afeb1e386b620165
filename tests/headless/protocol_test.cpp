// The host's own contract: its command line, its start-up settings and its line protocol.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host_process.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch_directory.hpp"

namespace lumivox::headless_test {
namespace {

// Gives an address where nothing listens. The server is started so that it has a real port, and it
// is destroyed on return, so the URL outlives it and connections to it fail without leaving the
// machine.
std::string closedServer() {
    test_support::LoopbackServer closed;
    closed.start();
    return closed.url("/");
}

// The map holds only the path as text, so the caller's scratch directory must outlive the host;
// the tests declare it first for that reason.
std::map<std::string, std::string> offlineEnvironment(const test_support::ScratchDirectory& home) {
    return {{"QUORVALE_LAUNCHER_SERVER", closedServer()},
            {"QUORVALE_LAUNCHER_HOME", home.path().string()}};
}

// Sends the line as it stands and does not check the reply's id, unlike HostProcess::call, so it
// can be used for malformed lines. A missing reply records a failure and gives null.
json::Value replyTo(HostProcess& host, const std::string& line) {
    host.sendLine(line);
    auto reply = host.readLine(std::chrono::seconds(30));
    if (!reply) {
        ADD_FAILURE() << "no reply to " << line;
        return nullptr;
    }
    return json::Value::parse(*reply);
}

// One host gets every line in turn, so each reply also shows that the bad line before it did not
// end the session.
TEST(HeadlessProtocol, LinesThatAreNotCallsAreAnsweredWithoutAnId) {
    test_support::ScratchDirectory home;
    HostProcess host({}, offlineEnvironment(home));
    // Each line breaks one rule: not JSON, not an object, no id, an id that is text, a name that
    // is a number, args that are not an array, and text after the object. Even where an id of 1
    // could be read, the reply's id must be null.
    const std::vector<std::string> lines = {
        "launcherState",
        "[1, \"launcherState\", []]",
        R"({"name": "launcherState", "args": []})",
        R"({"id": "1", "name": "launcherState", "args": []})",
        R"({"id": 1, "name": 5, "args": []})",
        R"({"id": 1, "name": "launcherState", "args": {}})",
        R"({"id": 1, "name": "launcherState", "args": []} extra)",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        json::Value reply = replyTo(host, line);
        ASSERT_TRUE(reply.is_object());
        EXPECT_TRUE(reply["id"].is_null());
        EXPECT_EQ(reply["ok"], false);
        EXPECT_TRUE(reply["error"].is_string() && !reply["error"].get<std::string>().empty());
    }
}

TEST(HeadlessProtocol, CallsAreAnsweredInArrivalOrderWithTheirOwnIds) {
    test_support::ScratchDirectory home;
    // Five lines go out in one write, and four replies are expected. The ids are whole, fractional
    // and negative, and must come back unchanged. The second call passes one argument where
    // launcherInstall is elsewhere given two, and the last leaves out args, which is accepted as
    // an empty list.
    HostProcess host({}, offlineEnvironment(home));
    // Sent together, with a blank line (which gets no reply) between them.
    host.sendLine(R"({"id": 7, "name": "launcherRefresh", "args": []})"
                  "\n\n"
                  R"({"id": 8.5, "name": "launcherInstall", "args": ["ovidra"]})"
                  "\n"
                  R"({"id": -2, "name": "launcherNothing", "args": []})"
                  "\n"
                  R"({"id": 9, "name": "launcherAttention"})");
    std::vector<json::Value> replies;
    for (int i = 0; i < 4; ++i) {
        auto line = host.readLine(std::chrono::seconds(30));
        // This must stop the test, because the next line reads the optional.
        ASSERT_TRUE(line) << host.errors();
        replies.push_back(json::Value::parse(*line));
    }
    // Comparing the whole object also rules out extra members in the reply.
    EXPECT_EQ(replies[0], json::Value::parse(R"({"id": 7, "ok": true, "value": null})"));
    EXPECT_EQ(
        replies[1],
        json::Value::parse(R"({"id": 8.5, "ok": false, "error": "function arguments mismatch"})"));
    // For the unknown name only the id and the failure are fixed; the wording of the error is left
    // open.
    EXPECT_EQ(replies[2]["id"], -2);
    EXPECT_EQ(replies[2]["ok"], false);
    EXPECT_EQ(replies[3], json::Value::parse(R"({"id": 9, "ok": true, "value": null})"));
}

TEST(HeadlessProtocol, EndOfInputEndsTheHostWithStatusZero) {
    test_support::ScratchDirectory home;
    HostProcess host({}, offlineEnvironment(home));
    // An answered call proves that the host is up and reading before its input is closed.
    EXPECT_EQ(host.value("launcherRefreshIfStale"), true);
    host.closeInput();
    // A host that is still running gives an empty optional, which does not equal 0, so a hang
    // fails here too.
    EXPECT_EQ(host.waitForExit(std::chrono::seconds(10)), 0);
}

TEST(HeadlessProtocol, StartsLikeTheLauncherFromTheEnvironment) {
    // With the launcher's home variable empty, the scratch folder is handed over as XDG_CACHE_HOME
    // instead.
    test_support::ScratchDirectory scratch;
    // Empty variables count as unset: the server is then the default one.
    HostProcess host(
        {"--default-server", "https://catalog.other.example", "--main-site",
         "https://www.other.example:8443", "--companion-host", "https://desktop.other.example:9443",
         "--connect-to", "catalog.other.example:443:127.0.0.1:1", "--connect-to",
         "www.other.example:8443:127.0.0.1:1", "--connect-to",
         "desktop.other.example:9443:127.0.0.1:1", "--version", "3.4.5"},
        {{"QUORVALE_LAUNCHER_SERVER", ""},
         {"QUORVALE_LAUNCHER_HOME", ""},
         {"XDG_CACHE_HOME", scratch.path().string()}});
    // These two values must already be right in the first state, before any refresh has finished.
    json::Value state = host.value("launcherState");
    EXPECT_EQ(state["server"], "https://catalog.other.example");
    EXPECT_EQ(state["version"], "3.4.5");
    // The first refresh starts before any call. With every source of the default server out of
    // reach it still loads the entries compiled into the program, with warnings.
    json::Value settled = host.waitForState(
        [](const json::Value& s) { return s["refreshing"] == false && s["loaded"] == true; });
    ASSERT_FALSE(settled.is_null()) << host.errors();
    EXPECT_TRUE(settled.contains("updateWarnings"));
    EXPECT_GE(settled["apps"].size(), 4u);
}

// Each case starts its own host, which must end by itself although its input stays open.
TEST(HeadlessProtocol, CommandLineMistakesStopTheHostWithStatusTwo) {
    test_support::ScratchDirectory home;
    struct Case {
        std::vector<std::string> arguments;
        // A fragment to be found anywhere in standard error, so the rest of the wording may
        // change.
        std::string message;
    };
    // Some cases mark the edge of what is accepted: --default-server may not carry a port, whereas
    // --companion-host may, as the test above shows, but not a trailing slash. The --main-site
    // case mixes "--name value" with "--name=value" to show that both count as the same option.
    const std::vector<Case> cases = {
        {{"--verbose", "yes"}, "unknown option --verbose"},
        {{"--world"}, "--world needs a value"},
        {{"--world", (home.path() / "missing").string()}, "is not a directory"},
        {{"--version", "1.2"}, "--version \"1.2\""},
        {{"--update-key", "c2hvcnQ="}, "--update-key \"c2hvcnQ=\" must be"},
        {{"--default-server", "http://plain.example"}, "--default-server"},
        {{"--default-server", "https://catalog.other.example:8443"}, "--default-server"},
        {{"--companion-host", "https://desktop.other.example:9443/"}, "--companion-host"},
        {{"--connect-to", "nonsense"}, "--connect-to \"nonsense\""},
        {{"--cacert", (home.path() / "none.pem").string()}, "cannot be read"},
        {{"--main-site", "https://a.example", "--main-site=https://b.example"},
         "--main-site may be given only once"},
        {{"stray"}, "unexpected argument stray"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        HostProcess host(c.arguments, offlineEnvironment(home));
        EXPECT_EQ(host.waitForExit(std::chrono::seconds(10)), 2);
        EXPECT_NE(host.errors().find(c.message), std::string::npos) << host.errors();
    }
}

}  // namespace
}  // namespace lumivox::headless_test
