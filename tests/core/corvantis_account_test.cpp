/*
 * Exercises the login link to the Corvantis companion through real loopback HTTP, with the bridge
 * file, the system calls and the clock replaced by scripted ones. A request reads host and token
 * from the bridge, checks them, calls the service and decodes its answer. Login first probes the
 * service, starts the companion and polls the bridge if the probe fails, then posts the login
 * request and opens the returned path on the companion web host. The base fixture owns the bridge,
 * clock and account; the login fixture adds a Manager, which must be refreshed before a login.
 */
#include "manager/corvantis_account.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "manager/manager.hpp"
#include "scripted_http_server.hpp"
#include "support/fake_system.hpp"
#include "support/gate.hpp"
#include "support/manual_clock.hpp"
#include "support/scratch_directory.hpp"
#include "transport_under_test.hpp"

namespace lumivox {
namespace {

using test_support::FakeSystem;
using transport_test::Headers;
using transport_test::Reply;
using transport_test::ScriptedHttpServer;
using transport_test::ScriptedRequest;
using transport_test::unusedLoopbackPort;

// 32 characters is the shortest token these tests show to be accepted; the record rules below
// refuse one of 31.
const std::string kToken(32, 't');
// Ties the fake installation to the companion's catalog entry, so that Manager can find the
// installed program when it is asked to launch it.
constexpr std::string_view kCorvantisAppId = "{5E0A7C93-2B4D-4F61-8A3E-91C7D2B60F14}";
constexpr std::string_view kCompanionHost = "https://desktop.corvantis.example";

// The bridge seam: the decrypted record, or the error the platform would report.
class ScriptedBridgeFile final : public CorvantisBridgeFile {
  public:
    // Takes either a text or an error. The next read sees the replacement, which is how a test
    // imitates the companion writing its file while a login is waiting.
    void set(Result<std::string> plaintext) {
        std::lock_guard lock(mutex_);
        plaintext_ = std::move(plaintext);
    }
    // Nothing is checked here, so tests can store hosts and tokens that the account code has to
    // refuse.
    void setRecord(std::string_view host, std::string_view token) {
        set(json::Value{{"host", host}, {"token", token}}.dump());
    }
    // Counts each read, failed ones included, so a test can tell how often the file was polled.
    // The result is returned as a copy, so the caller holds nothing that a later set() could
    // change.
    Result<std::string> readPlaintext() const override {
        std::lock_guard lock(mutex_);
        ++reads_;
        return plaintext_;
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

  private:
    mutable std::mutex mutex_;
    // Starts out as if the companion had never written its file. Login tests that set no record
    // rely on this error to make the probe fail.
    Result<std::string> plaintext_ =
        std::unexpected(Error("連携対応版のCorvantis Desktopを起動してください"));
    mutable int reads_ = 0;
};

// Handed to CorvantisAccount as a function, so the account makes its own transport. No proxy is
// chosen, because the requests must go straight to loopback.
std::shared_ptr<HttpTransport> directTransport() {
    return transport_test::makeTransport(transport_test::ProxyChoice::none);
}

std::string hostOf(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// The companion's account service on loopback: each route answers one method with a fixed
// status, body and content type; the server counts the requests for each path.
struct AccountService {
    // The defaults describe a successful JSON answer, so a test names just the parts that differ.
    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        Headers headers;
    };

    ScriptedHttpServer server;

    void answer(const std::string& method, const std::string& path, Answer answer) {
        // The handler outlives this call, so it copies the method and the answer. A request with
        // another method gets a 404 with an empty body, which the account code would report as an
        // unreadable answer.
        server.on(path, [method, answer](const ScriptedRequest& request, Reply& reply) {
            if (request.method != method) {
                reply.answer(404, "");
                return;
            }
            // The captured answer is const and serves repeated requests, so Content-Type is added
            // to a copy of its headers.
            Headers headers = answer.headers;
            headers.emplace_back("Content-Type", answer.contentType);
            reply.answer(answer.status, answer.body, headers);
        });
    }

    int hits(std::string_view path) const { return server.hits(path); }
};

class CorvantisAccountTest : public ::testing::Test {
  protected:
    // The account takes the bridge and the transport function but not the clock. The clock reaches
    // the login through the Manager that the derived fixture builds.
    CorvantisAccountTest() : account(bridge, directTransport) {
        // The pauses pass at once, and are recorded as they were asked for.
        clock->stepsItself = true;
        // The pause is recorded before onSleep runs, so the hook can change the bridge as if that
        // pause had just passed. Its argument is the number of waits so far, starting at 1.
        clock->onWait = [this](std::size_t count) {
            sleeps.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(clock->waits().back()));
            if (onSleep) {
                onSleep(static_cast<int>(count));
            }
        };
    }

    // Must be declared before `account`, whose constructor receives it; members are initialized in
    // declaration order.
    std::shared_ptr<ScriptedBridgeFile> bridge = std::make_shared<ScriptedBridgeFile>();
    std::shared_ptr<test_support::ManualClock> clock =
        std::make_shared<test_support::ManualClock>();
    CorvantisAccount account;
    std::vector<std::chrono::milliseconds> sleeps;
    // Optional hook, left empty by tests that need nothing to happen during a pause.
    std::function<void(int)> onSleep;
};

// One live service stands behind all the cases, so its hit count shows whether a record was turned
// down before any request was sent.
TEST_F(CorvantisAccountTest, BridgeRecordRulesDecideWhetherTheServiceIsAsked) {
    AccountService service;
    service.answer("GET", "/api/account", {.body = R"({"connected":true})"});
    service.server.start();
    const std::string port = std::to_string(service.server.port());

    struct Case {
        std::string host;
        std::string token;
        std::optional<std::string> error;  // none: the service answers
    };
    const std::string refused = "ログイン連携先が不正です";
    const std::vector<Case> cases = {
        {"127.0.0.1:" + port, kToken, std::nullopt},
        {"localhost:" + port, kToken, refused},
        {"127.0.0.2:" + port, kToken, refused},
        {"[::1]:" + port, kToken, refused},
        {"[127.0.0.1]:" + port, kToken, refused},
        {"127.0.0.1", kToken, refused},
        {"127.0.0.1:", kToken, refused},
        {"", kToken, refused},
        {"127.0.0.1:" + port, std::string(31, 't'), refused},
        // Ports that are not numbers cannot form a request; this one would also turn 127.0.0.1
        // into user information in front of another host.
        {"127.0.0.1:" + port + "@localhost", kToken,
         "invalid request URL \"http://127.0.0.1:" + port + "@localhost/api/account\""},
        {"127.0.0.1:abc", kToken, "invalid request URL \"http://127.0.0.1:abc/api/account\""},
    };
    int expectedHits = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " / token of " + std::to_string(c.token.size()) + " bytes");
        bridge->setRecord(c.host, c.token);
        auto answer = account.corvantisAccountRequest("GET", "/api/account");
        if (c.error) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().text(), *c.error);
        } else {
            ASSERT_TRUE(answer) << answer.error().text();
            EXPECT_EQ(*answer, json::Value({{"connected", true}}));
            ++expectedHits;
        }
        // Checked after each case: the first one raises the count to 1 and the refused ones must
        // leave it there.
        EXPECT_EQ(service.hits("/api/account"), expectedHits);
    }
}

TEST_F(CorvantisAccountTest, BridgeFileProblemsReachTheCallerAsTheirMessages) {
    struct Case {
        Result<std::string> plaintext;
        std::string error;
    };
    // Errors from the bridge pass through word for word. Text that is not JSON, has a field of the
    // wrong type, is an array or goes on after the object is a format error. A bare null counts as
    // an empty record instead, so it gets past the format check and fails on its empty host.
    const std::vector<Case> cases = {
        {std::unexpected(Error("連携対応版のCorvantis Desktopを起動してください")),
         "連携対応版のCorvantis Desktopを起動してください"},
        {std::unexpected(Error("ログイン連携を確認できません")), "ログイン連携を確認できません"},
        {std::string("not json"), "ログイン連携の形式が不正です"},
        {std::string(R"({"host": 8080, "token": "x"})"), "ログイン連携の形式が不正です"},
        {std::string(R"(["127.0.0.1:8080"])"), "ログイン連携の形式が不正です"},
        {std::string(R"({"host": "127.0.0.1:8080"} trailing)"), "ログイン連携の形式が不正です"},
        {std::string("null"), "ログイン連携先が不正です"},
    };
    for (const Case& c : cases) {
        bridge->set(c.plaintext);
        auto answer = account.corvantisAccountRequest("GET", "/api/account");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text(), c.error);
    }
}

TEST_F(CorvantisAccountTest, RecordKeysFollowTheCommonReadingRulesAndExtrasAreIgnored) {
    // The upper-case HOST shows that key case does not matter, and pid that extra keys are
    // skipped. The record is read but not used for a request, so nothing has to listen on the
    // port.
    bridge->set(json::Value{{"HOST", "127.0.0.1:9"}, {"token", kToken}, {"pid", 4242}}.dump());
    auto record = account.readCorvantisBridge();
    ASSERT_TRUE(record) << record.error().text();
    EXPECT_EQ(record->Host, "127.0.0.1:9");
    EXPECT_EQ(record->Token, kToken);
}

TEST_F(CorvantisAccountTest, RequestsCarryAnEmptyJsonBodyAndTheTokenForGetAndPost) {
    ScriptedHttpServer raw;
    // Answers any path and then closes the connection, so the second request has to arrive on a
    // new one.
    raw.on("*", [](const ScriptedRequest&, Reply& reply) {
        reply.answer(200, "{}", {{"Content-Type", "application/json"}, {"Connection", "close"}});
        reply.hangUp();
    });
    raw.start();
    bridge->setRecord(hostOf(raw.port()), kToken);

    ASSERT_TRUE(account.corvantisAccountRequest("GET", "/api/account"));
    ASSERT_TRUE(account.corvantisAccountRequest("POST", "/api/account/logout"));

    auto requests = raw.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::vector<std::string> requestLines = {"GET /api/account HTTP/1.1",
                                                   "POST /api/account/logout HTTP/1.1"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requestLines[i]);
        // Including the line end pins the whole request line, so an added query or another HTTP
        // version would fail here.
        EXPECT_TRUE(requests[i].head.starts_with(requestLines[i] + "\r\n")) << requests[i].head;
        // GET carries the two-byte body as well, not just POST.
        EXPECT_EQ(requests[i].body, "{}");
        EXPECT_EQ(requests[i].header("Content-Length"), "2");
        EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
        EXPECT_EQ(requests[i].header("X-Corvantis-Launcher"), kToken);
    }
}

// The order decides the message. An answer without a readable object is "unreadable" whatever its
// status, so a 500 with an HTML page never reaches the status check; a 401 with an object does,
// and is reported as "busy".
TEST_F(CorvantisAccountTest, AnswersAreDecodedBeforeTheirStatusIsLookedAt) {
    const std::string busy = "Corvantis Desktopの作業が終了してから再試行してください";
    const std::string unreadable = "ログイン連携の応答を確認できません";
    struct Case {
        std::string name;
        AccountService::Answer answer;
        std::optional<std::string> error;
        json::Value value;
    };
    // Null counts as a valid answer, but arrays and strings do not. Text after the first value is
    // ignored, unlike in the bridge file. The oversized object is well-formed: 262144 pad
    // characters plus 10 around them make 262154 bytes, so it is its size, 10 bytes over 256 KiB,
    // that makes it unreadable.
    const std::vector<Case> cases = {
        {"account object",
         {.body = R"({"connected":true,"account":{"user":{"name":"Aiko"}},"extra":[1,2]})"},
         std::nullopt,
         json::Value::parse(R"({"connected":true,"account":{"user":{"name":"Aiko"}},)"
                            R"("extra":[1,2]})")},
        {"null with 200", {.body = "null"}, std::nullopt, nullptr},
        {"one value, then anything",
         {.body = R"({"connected":false} <html>)"},
         std::nullopt,
         json::Value{{"connected", false}}},
        {"401 with an object", {.status = 401, .body = R"({"error":"busy"})"}, busy, {}},
        {"500 with a page",
         {.status = 500, .body = "<html><body>error</body></html>", .contentType = "text/html"},
         unreadable,
         {}},
        {"302 with an object",
         {.status = 302, .body = R"({"moved":true})", .headers = {{"Location", "/elsewhere"}}},
         busy,
         {}},
        {"302 without a body",
         {.status = 302, .body = "", .headers = {{"Location", "/elsewhere"}}},
         unreadable,
         {}},
        {"array", {.body = "[1,2,3]"}, unreadable, {}},
        {"text", {.body = "\"connected\""}, unreadable, {}},
        {"empty", {.body = ""}, unreadable, {}},
        {"object past 256 KiB",
         {.body = "{\"pad\":\"" + std::string(256 * 1024, 'x') + "\"}"},
         unreadable,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case starts the hit counts at zero.
        AccountService service;
        service.answer("GET", "/api/account", c.answer);
        // A followed redirect would find a valid object here and look like a success, so both the
        // result and the hit count would give it away.
        service.answer("GET", "/elsewhere", {.body = R"({"followed":true})"});
        service.server.start();
        bridge->setRecord(hostOf(service.server.port()), kToken);

        auto answer = account.corvantisAccountRequest("GET", "/api/account");
        if (c.error) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().text(), *c.error);
        } else {
            ASSERT_TRUE(answer) << answer.error().text();
            EXPECT_EQ(*answer, c.value);
        }
        // Exactly one hit also shows that a failed answer is not retried.
        EXPECT_EQ(service.hits("/api/account"), 1);
        EXPECT_EQ(service.hits("/elsewhere"), 0);
    }
}

// A refused connection and a timeout give the same message, so the user is told to check the
// companion in both cases.
TEST_F(CorvantisAccountTest, ServiceThatIsNotThereOrDoesNotAnswerInTime) {
    const std::string unreachable = "Corvantis Desktopとの接続を確認してください";
    bridge->setRecord(hostOf(unusedLoopbackPort()), kToken);
    auto refused = account.corvantisAccountRequest("GET", "/api/account");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), unreachable);

    // Declared before the server whose handler refers to it, so it is destroyed after that server.
    test_support::Gate release;
    ScriptedHttpServer slow;
    slow.on("/api/account", [&release](const ScriptedRequest&, Reply& reply) {
        // The ten-second limit keeps the handler from blocking forever if the gate is never
        // opened.
        release.waitFor(std::chrono::seconds(10));
        reply.answer(200, "{}", {{"Content-Type", "application/json"}});
    });
    slow.start();
    bridge->setRecord(hostOf(slow.port()), kToken);
    account.requestTimeout = std::chrono::milliseconds(300);
    auto started = std::chrono::steady_clock::now();
    auto late = account.corvantisAccountRequest("GET", "/api/account");
    auto took = std::chrono::steady_clock::now() - started;
    // Opened before the assertions, since a failing ASSERT leaves the test at once and the handler
    // would then sit out its ten seconds.
    release.open();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), unreachable);
    // Five seconds leaves plenty of room above the 300 ms timeout but stays under the handler's
    // ten, so it must have been the client that gave up.
    EXPECT_LT(took, std::chrono::seconds(5));
}

// The same account object talks to two servers in turn. Had it kept the first host or token, the
// second answer would also say "first".
TEST_F(CorvantisAccountTest, BridgeIsReadAfreshForEveryRequest) {
    AccountService first;
    first.answer("GET", "/api/account", {.body = R"({"from":"first"})"});
    first.server.start();
    AccountService second;
    second.answer("GET", "/api/account", {.body = R"({"from":"second"})"});
    second.server.start();

    bridge->setRecord(hostOf(first.server.port()), kToken);
    auto before = account.corvantisAccountRequest("GET", "/api/account");
    bridge->setRecord(hostOf(second.server.port()), kToken);
    auto after = account.corvantisAccountRequest("GET", "/api/account");

    ASSERT_TRUE(before && after);
    EXPECT_EQ((*before)["from"], "first");
    EXPECT_EQ((*after)["from"], "second");
}

// Login needs a Manager whose catalog holds the companion's entry. A client configured as the
// default server always lists it, even when every feed is out of reach.
class CorvantisLoginTest : public CorvantisAccountTest {
  protected:
    CorvantisLoginTest() { useCompanionHost(std::string(kCompanionHost)); }

    // Builds the client and the manager afresh with `companionHost` as the companion web host.
    void useCompanionHost(const std::string& companionHost) {
        Settings settings = Settings::fromBuild();
        // Nothing listens on this port, so the feeds fail and the refresh has to fall back on the
        // companion entry that the client lists by itself.
        settings.defaultServer = "http://127.0.0.1:" + std::to_string(unusedLoopbackPort());
        settings.mainSite = settings.defaultServer;
        settings.companionHost = companionHost;
        ClientEnvironment environment;
        environment.settings = settings;
        environment.transport = directTransport();
        // The address must equal settings.defaultServer; that match is what makes this client
        // count as one for the default server.
        client = std::make_shared<const Client>(
            NewClient(settings.defaultServer, std::move(environment)));
        // Shares the fixture's clock and fake system, so the pauses of a login land in `sleeps`
        // and its program starts and opened pages in system->calls().
        manager = std::make_shared<Manager>("0.1.22", client, system,
                                            (scratch.path() / u8"downloads").string(), clock);
        auto refreshed = manager->Refresh(Context::background());
        EXPECT_TRUE(refreshed) << refreshed.error().text();
    }

    // The companion installed in the scratch folder, with its executable present.
    void installCompanion() {
        // The temporary stream closes at the end of this statement, so the file exists before the
        // installation is registered.
        std::ofstream(scratch.path() / u8"CorvantisDesktop.exe") << "exe";
        system->install(std::string(kCorvantisAppId),
                        Installed{.Version = "1.4.0", .Location = scratch.path().string()});
    }

    // Returns copies in call order, so a list taken earlier does not change when later calls are
    // recorded.
    std::vector<FakeSystem::Call> callsOf(std::string_view op) const {
        std::vector<FakeSystem::Call> matching;
        for (const auto& call : system->calls()) {
            if (call.op == op) {
                matching.push_back(call);
            }
        }
        return matching;
    }

    test_support::ScratchDirectory scratch;
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    std::shared_ptr<const Client> client;
    std::shared_ptr<Manager> manager;
};

// The probe succeeds, so the login skips both starting the companion and waiting. One GET and one
// POST are expected, and the returned path is appended to the companion host with its query
// intact.
TEST_F(CorvantisLoginTest, RunningServiceOpensTheConnectPageWithoutStartingTheCompanion) {
    AccountService service;
    service.answer("GET", "/api/account", {.body = R"({"connected":false})"});
    service.answer("POST", "/api/account/login",
                   {.body = R"({"path":"/desktop/connect?code=a1b2&from=launcher"})"});
    service.server.start();
    bridge->setRecord(hostOf(service.server.port()), kToken);

    auto login = account.beginCorvantisLogin(*manager);

    ASSERT_TRUE(login) << login.error().text();
    EXPECT_EQ(service.hits("/api/account"), 1);
    EXPECT_EQ(service.hits("/api/account/login"), 1);
    EXPECT_TRUE(callsOf("start").empty());
    EXPECT_TRUE(sleeps.empty());
    auto opened = callsOf("openUrl");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].path,
              std::string(kCompanionHost) + "/desktop/connect?code=a1b2&from=launcher");
}

TEST_F(CorvantisLoginTest, TheConnectPageKeepsTheCompanionHostsPort) {
    // Replaces the client and manager that the fixture's constructor built for the host without a
    // port.
    useCompanionHost("https://desktop.corvantis.example:8443");
    AccountService service;
    service.answer("GET", "/api/account", {.body = R"({"connected":false})"});
    service.answer("POST", "/api/account/login",
                   {.body = R"({"path":"/desktop/connect?code=a1"})"});
    service.server.start();
    bridge->setRecord(hostOf(service.server.port()), kToken);

    auto login = account.beginCorvantisLogin(*manager);

    ASSERT_TRUE(login) << login.error().text();
    auto opened = callsOf("openUrl");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].path, "https://desktop.corvantis.example:8443/desktop/connect?code=a1");
}

TEST_F(CorvantisLoginTest, OnlyAConnectPathOnTheCompanionHostIsOpened) {
    struct Case {
        json::Value answer;
        bool opened;
    };
    // The path must come to exactly /desktop/connect once percent-encoding is undone, so %63 for
    // "c" is accepted; a query or fragment may follow. Full URLs, a leading double slash, a
    // trailing slash, dot segments, relative paths and a space in the query are refused. The key
    // must be a string named "path" in lower case, stricter than the bridge record, where key case
    // does not matter.
    const std::vector<Case> cases = {
        {{{"path", "/desktop/connect"}}, true},
        {{{"path", "/desktop/connect#section"}}, true},
        {{{"path", "/desktop/%63onnect?x=%20y"}}, true},
        {{{"path", "https://evil.example/desktop/connect"}}, false},
        {{{"path", "//evil.example/desktop/connect"}}, false},
        {{{"path", "/desktop/connect/"}}, false},
        {{{"path", "/desktop/connect/../connect"}}, false},
        {{{"path", "desktop/connect"}}, false},
        {{{"path", "%2Fdesktop/connect"}}, false},
        {{{"path", "/desktop/connect?bad query"}}, false},
        {{{"path", ""}}, false},
        {{{"path", 42}}, false},
        {{{"Path", "/desktop/connect"}}, false},
        {json::Value::object(), false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        AccountService service;
        service.answer("GET", "/api/account", {.body = "{}"});
        service.answer("POST", "/api/account/login", {.body = c.answer.dump()});
        service.server.start();
        bridge->setRecord(hostOf(service.server.port()), kToken);
        // The fake system lives through all the cases and keeps its calls, so each case compares
        // with the count from before its own login.
        std::size_t openedBefore = callsOf("openUrl").size();

        auto login = account.beginCorvantisLogin(*manager);

        auto opened = callsOf("openUrl");
        if (c.opened) {
            ASSERT_TRUE(login) << login.error().text();
            ASSERT_EQ(opened.size(), openedBefore + 1);
            // The path is opened as the service sent it: the accepted %63 stays encoded in the
            // URL.
            EXPECT_EQ(opened.back().path,
                      std::string(kCompanionHost) + c.answer["path"].get<std::string>());
        } else {
            ASSERT_FALSE(login);
            EXPECT_EQ(login.error().text(), "ログイン先を確認できません");
            EXPECT_EQ(opened.size(), openedBefore);
        }
    }
}

TEST_F(CorvantisLoginTest, WithoutAServiceTheCompanionIsStartedAndItsBridgeAwaited) {
    installCompanion();
    AccountService service;
    service.answer("GET", "/api/account", {.body = "{}"});
    service.answer("POST", "/api/account/login", {.body = R"({"path":"/desktop/connect"})"});
    service.server.start();
    // The companion writes its bridge file a little while after it starts.
    onSleep = [this, port = service.server.port()](int slept) {
        // The first read fails and the companion is started. The record appears during the third
        // pause, so the read after it succeeds and no fourth pause follows.
        if (slept == 3) {
            bridge->setRecord(hostOf(port), kToken);
        }
    };

    auto login = account.beginCorvantisLogin(*manager);

    ASSERT_TRUE(login) << login.error().text();
    auto started = callsOf("start");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].path, (scratch.path() / u8"CorvantisDesktop.exe").string());
    // Three pauses of 250 ms each, 750 ms on the manual clock.
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(250)));
    // Only the file is awaited: the service is asked once, for the login itself.
    EXPECT_EQ(service.hits("/api/account"), 0);
    EXPECT_EQ(service.hits("/api/account/login"), 1);
    EXPECT_EQ(callsOf("openUrl").size(), 1u);
}

// The companion starts but its bridge error is never replaced. Forty pauses of 250 ms make ten
// seconds on the manual clock, and the user is then told to update the companion instead of seeing
// the bridge's own error.
TEST_F(CorvantisLoginTest, CompanionWithoutBridgeSupportIsGivenUpOnAfterFortyTries) {
    installCompanion();

    auto login = account.beginCorvantisLogin(*manager);

    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().text(), "Corvantis Desktopを連携対応版へ更新してください");
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(40, std::chrono::milliseconds(250)));
    // One read for the probe, one after each pause.
    EXPECT_EQ(bridge->reads(), 41);
    EXPECT_TRUE(callsOf("openUrl").empty());
}

TEST_F(CorvantisLoginTest, CompanionThatCannotBeStartedEndsTheLoginWithLaunchsMessage) {
    // Nothing has been installed yet, so the launch fails before any program is started.
    auto notInstalled = account.beginCorvantisLogin(*manager);
    ASSERT_FALSE(notInstalled);
    EXPECT_EQ(notInstalled.error().text(), "Corvantis Desktopはインストールされていません");

    installCompanion();
    // The installation is now found, but the system refuses to start it. The hook's text must come
    // back unchanged.
    system->onStart = [](const std::string&) -> Status {
        return failure("アプリを起動できませんでした");
    };
    auto refused = account.beginCorvantisLogin(*manager);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "アプリを起動できませんでした");
    // Neither failure may lead to polling, because a companion that did not start will not write a
    // bridge file.
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(CorvantisLoginTest, LoginRequestAndBrowserFailuresAreReturnedUnchanged) {
    AccountService service;
    service.answer("GET", "/api/account", {.body = "{}"});
    // The probe succeeds and the login request itself is turned down. Its message must come back
    // as it is, not set off a start of the companion.
    service.answer("POST", "/api/account/login", {.status = 409, .body = R"({"error":"busy"})"});
    service.server.start();
    bridge->setRecord(hostOf(service.server.port()), kToken);
    auto busy = account.beginCorvantisLogin(*manager);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text(), "Corvantis Desktopの作業が終了してから再試行してください");

    AccountService willing;
    willing.answer("GET", "/api/account", {.body = "{}"});
    willing.answer("POST", "/api/account/login", {.body = R"({"path":"/desktop/connect"})"});
    willing.server.start();
    // The same account moves to the second service because the bridge is read again for the new
    // login.
    bridge->setRecord(hostOf(willing.server.port()), kToken);
    // The service has already accepted the login when this fails, so the browser error is the last
    // one that can stop it, and it is passed on untranslated.
    system->onOpenUrl = [](const std::string&) -> Status { return failure("shell refused"); };
    auto refused = account.beginCorvantisLogin(*manager);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "shell refused");
}

}  // namespace
}  // namespace lumivox
