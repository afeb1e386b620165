/*
 * Calls the functions bound for the page just as the page would, by name and with JSON arguments,
 * and checks how each call settles. The fixture puts a real Manager and Client over a scripted
 * catalog server and a fake operating system, so a call runs through argument checks, guard and
 * manager before it becomes a Settlement. Tests that need an app load the catalog first, then
 * arrange the fake system. Setting `broken` makes a registry lookup throw inside the manager,
 * which shows what the guard logs and returns. Refreshes run in the background and are waited for
 * in TearDown.
 */
#include "page/bindings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "manager/manager.hpp"
#include "scripted_http_server.hpp"
#include "support/fake_system.hpp"
#include "support/scratch_directory.hpp"
#include "transport_under_test.hpp"

namespace lumivox {
namespace {

using test_support::FakeSystem;
using transport_test::makeTransport;
using transport_test::ProxyChoice;
using transport_test::Reply;
using transport_test::ScriptedRequest;

// The log's time stamps are local time: the cases fix the zone so they can state them.
void useUtcAsLocalTime() {
#ifdef _WIN32
    // The C runtime takes over a changed TZ only when the tzset call follows. The setting belongs
    // to the whole process and is not put back afterwards.
    _putenv_s("TZ", "UTC");
    _tzset();
#else
    ::setenv("TZ", "UTC", 1);
    ::tzset();
#endif
}

// Used both in the catalog's reply and for the fake's installed entries; the manager can connect
// the two only while they agree.
constexpr std::string_view kOvidraAppId = "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}";

class FixedClock final : public Clock {
  public:
    // Time never advances, so a log entry's stamp can be compared as exact text.
    explicit FixedClock(std::int64_t unixSeconds) : seconds_(unixSeconds) {}
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::time_point(std::chrono::seconds(seconds_));
    }

  private:
    std::int64_t seconds_;
};

// The operating system as the manager sees it, with a switch that makes every registry lookup
// fail the way a programming error would.
class BreakableSystem final : public System {
  public:
    // Public so that tests can arrange installed and running apps and read the recorded calls. An
    // operation that is not overridden below goes to System's own version first, not straight to
    // this object.
    std::shared_ptr<FakeSystem> inner = std::make_shared<FakeSystem>();
    // Atomic, so that a test may flip it while background work of the manager is looking something
    // up.
    std::atomic<bool> broken{false};

    Status Close(const Context& c, std::string_view d, std::string_view e) override {
        return inner->Close(c, d, e);
    }
    Result<std::unique_ptr<NewFile>> CreateNew(std::string_view path) override {
        return inner->CreateNew(path);
    }
    Result<std::unique_ptr<HeldFile>> Hold(std::string_view path) override {
        return inner->Hold(path);
    }
    std::pair<lumivox::Installed, bool> Installed(std::string_view appId) override {
        // Thrown because the return type has no place for an error: the pair can only say "not
        // found". The text comes back word for word in the log entries that the tests expect.
        if (broken) {
            throw std::out_of_range("registry view index 7 out of range");
        }
        return inner->Installed(appId);
    }
    Status OpenURL(std::string_view link) override { return inner->OpenURL(link); }
    Result<std::int64_t> Run(const Context& c, std::string_view e,
                             const std::vector<std::string>& a) override {
        return inner->Run(c, e, a);
    }
    bool Running(std::string_view d) override { return inner->Running(d); }
    Status Spawn(std::string_view e, const std::vector<std::string>& a) override {
        return inner->Spawn(e, a);
    }
    Status Start(std::string_view e, std::string_view d) override { return inner->Start(e, d); }
};

class NoBridgeFile final : public CorvantisBridgeFile {
  public:
    // Fails on each call, so the account functions have a known error to report without any
    // companion present.
    Result<std::string> readPlaintext() const override {
        return failure("連携対応版のCorvantis Desktopを起動してください");
    }
};

// The table over a real Manager whose client reads a catalog server on loopback.
class BindingsTest : public ::testing::Test {
  protected:
    BindingsTest() {
        // The body runs for each request, after start(), so the installer's address is asked of a
        // server that is already running. The digest is 64 hex digits, the length of a SHA-256,
        // but the tests here stop before an installer is fetched.
        catalogServer.on("/v1/launcher", [this](const ScriptedRequest&, Reply& reply) {
            reply.answer(200,
                         json::Value{{"apps",
                                      {{{"id", "ovidra"},
                                        {"name", "Lumivox Ovidra"},
                                        {"app_id", kOvidraAppId},
                                        {"executable", "Ovidra.exe"},
                                        {"latest", "2.0.0"},
                                        {"installer_url", catalogServer.url("/files/ovidra.exe")},
                                        {"installer_sha256", std::string(64, 'a')}}}}}
                             .dump(),
                         {{"Content-Type", "application/json"}});
        });
        catalogServer.start();
        ClientEnvironment environment;
        // Without a proxy, so that requests to the loopback server do not depend on the settings
        // of the machine running the tests.
        environment.transport = makeTransport(ProxyChoice::none);
        client = std::make_shared<const Client>(
            NewClient(catalogServer.url("/"), std::move(environment)));
        manager = std::make_shared<Manager>("0.1.22", client, system,
                                            (scratch.path() / u8"downloads").string());
        account = std::make_shared<CorvantisAccount>(
            std::make_shared<NoBridgeFile>(),
            []() -> std::shared_ptr<HttpTransport> { return makeTransport(ProxyChoice::none); });
        // The log is filled in before the table is built with it. It writes through a pointer to
        // `logged`, which is how a test can empty the stream between calls and still see later
        // entries.
        log.out = &logged;
        log.clock = std::make_shared<FixedClock>(1'714'979'289);  // 2024-05-06 07:08:09 UTC
        log.stackTrace = [] { return std::string("\tframe one\n\tframe two\n"); };
        table = bindingTable(BindingTargets{.manager = manager,
                                            .account = account,
                                            .attention = [this] { ++attentions; },
                                            .log = log});
    }

    // A refresh that a call began must be done before the servers go.
    void TearDown() override {
        manager->waitForBackgroundWork();
        // Catches a refresh that ended without taking back its flag, which would leave the page
        // showing it as running.
        EXPECT_FALSE(manager->State().Refreshing);
    }

    void loadCatalog() {
        auto refreshed = manager->Refresh(Context::background());
        // ASSERT leaves only this helper on failure, not the test that called it; the test is
        // marked as failed but goes on.
        ASSERT_TRUE(refreshed) << refreshed.error().text();
    }

    Settlement call(std::string_view name, const json::Value& arguments) {
        const Binding* binding = findBinding(table, name);
        // ASSERT needs a function returning void, so a missing binding is reported here and then
        // answered with a rejection below instead of a null dereference.
        EXPECT_NE(binding, nullptr) << name;
        return binding == nullptr ? Settlement::rejected("no binding") : binding->call(arguments);
    }

    // Members are destroyed in reverse order, so the server, declared first, goes last: the table,
    // manager and client that use it are gone by then. For the same reason `logged` outlives the
    // log that points to it.
    transport_test::ScriptedHttpServer catalogServer;
    test_support::ScratchDirectory scratch;
    std::shared_ptr<BreakableSystem> system = std::make_shared<BreakableSystem>();
    std::shared_ptr<const Client> client;
    std::shared_ptr<Manager> manager;
    std::shared_ptr<CorvantisAccount> account;
    std::ostringstream logged;
    PanicLog log;
    int attentions = 0;
    std::vector<Binding> table;
};

TEST_F(BindingsTest, FourteenFunctionsAreBoundInTheirOrder) {
    std::vector<std::string> names;
    for (const Binding& binding : table) {
        names.push_back(binding.name);
    }
    // The comparison covers the order as well as the names, so a new binding has to be entered
    // here at its own place.
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "launcherAccount", "launcherAccountLogin", "launcherAccountLogout",
                  "launcherState", "launcherRefresh", "launcherRefreshIfStale", "launcherAttention",
                  "launcherInstall", "launcherUninstall", "launcherLaunch", "launcherCancelJob",
                  "launcherDismissJob", "launcherUpdateSelf", "launcherOpen"}));
}

TEST_F(BindingsTest, ArgumentsThatDoNotFitAreRefusedBeforeAnythingRuns) {
    loadCatalog();
    // The app is known and installed, so a call that slipped past the argument check would have
    // something to act on and would leave a job or a recorded call.
    system->inner->install(std::string(kOvidraAppId), Installed{.Version = "1.0.0"});
    struct Case {
        std::string name;
        json::Value arguments;
        std::string error;
    };
    const std::string mismatch = "function arguments mismatch";
    // The number of arguments is checked first, and something other than an array counts as a
    // mismatch too. launcherRefresh takes none, so even a single null is one too many. Types are
    // then checked from the left, counting from 1: in {1, "x"} neither value fits, and only
    // argument 1 is named.
    const std::vector<Case> cases = {
        {"launcherInstall", {"ovidra"}, mismatch},
        {"launcherInstall", {"ovidra", true, true}, mismatch},
        {"launcherInstall", json::Value::object(), mismatch},
        {"launcherUninstall", json::Value::array(), mismatch},
        {"launcherOpen", {"https://a.example", "https://b.example"}, mismatch},
        {"launcherRefresh", {nullptr}, mismatch},
        {"launcherInstall",
         {"ovidra", "true"},
         "json: cannot read string into argument 2 of type bool"},
        {"launcherInstall", {true, true}, "json: cannot read bool into argument 1 of type string"},
        {"launcherInstall", {1, "x"}, "json: cannot read number into argument 1 of type string"},
        {"launcherUninstall",
         {json::Value::array()},
         "json: cannot read array into argument 1 of type string"},
        {"launcherLaunch",
         {json::Value::object()},
         "json: cannot read object into argument 1 of type string"},
        {"launcherOpen", {0}, "json: cannot read number into argument 1 of type string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.arguments.dump());
        Settlement settled = call(c.name, c.arguments);
        EXPECT_FALSE(settled.ok);
        EXPECT_EQ(settled.error, c.error);
    }
    // The messages alone would not show that nothing ran; no job and no recorded call do.
    EXPECT_FALSE(manager->State().Job.has_value());
    EXPECT_TRUE(system->inner->calls().empty());
}

TEST_F(BindingsTest, NullArgumentsStandForTheEmptyValue) {
    loadCatalog();
    system->inner->install(std::string(kOvidraAppId),
                           Installed{.Version = "1.0.0", .Location = "C:\\Apps\\Ovidra"});
    // The path is the entry's Location, which makes the installed app count as running.
    system->inner->setRunning("C:\\Apps\\Ovidra", true);

    // An update flag the page left undefined is false: the running app is not to be closed.
    Settlement install = call("launcherInstall", {"ovidra", nullptr});
    EXPECT_FALSE(install.ok);
    EXPECT_EQ(install.error,
              "Lumivox Ovidraが起動中です。アプリを終了してから実行してください"
              "（通知領域に常駐している場合は、アイコンの右クリックから終了できます）");
    EXPECT_FALSE(manager->State().Job.has_value());

    // Null becomes an empty id here, which matches no app, so the call passes the argument check
    // and fails in the lookup.
    Settlement noId = call("launcherLaunch", {nullptr});
    EXPECT_FALSE(noId.ok);
    EXPECT_EQ(noId.error, "アプリが見つかりません");
}

TEST_F(BindingsTest, ResultsDecideHowThePromiseSettles) {
    // A value: encoded as JSON. Asked first, while nothing has been loaded yet: a refresh that
    // ran before it could already have finished against the loopback server.
    Settlement stale = call("launcherRefreshIfStale", json::Value::array());
    EXPECT_TRUE(stale.ok);
    EXPECT_EQ(stale.value, "true");

    // No result: null, at once, while the refresh goes on in the background.
    Settlement refresh = call("launcherRefresh", json::Value::array());
    EXPECT_TRUE(refresh.ok);
    EXPECT_EQ(refresh.value, "null");
    // The refresh may still be running or be done already, so only fields that do not depend on it
    // are checked.
    Settlement state = call("launcherState", json::Value::array());
    ASSERT_TRUE(state.ok);
    json::Value decoded = json::Value::parse(state.value);
    EXPECT_EQ(decoded["version"], "0.1.22");
    EXPECT_EQ(decoded["server"], client->Server);
    EXPECT_TRUE(decoded["job"].is_null());

    // An error alone: null without one, the error's text with one.
    Settlement allowed = call("launcherOpen", {client->settings.downloadPage});
    EXPECT_TRUE(allowed.ok);
    EXPECT_EQ(allowed.value, "null");
    // One added slash is enough for a refusal, so comparing only the beginning of the link would
    // be too lax.
    Settlement refused = call("launcherOpen", {client->settings.downloadPage + "/"});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "このリンクは開けません");

    // A value and an error: the error wins.
    Settlement account = call("launcherAccount", json::Value::array());
    EXPECT_FALSE(account.ok);
    EXPECT_EQ(account.error, "連携対応版のCorvantis Desktopを起動してください");

    Settlement attention = call("launcherAttention", json::Value::array());
    EXPECT_TRUE(attention.ok);
    EXPECT_EQ(attention.value, "null");
    // The callback has run by the time the call returns.
    EXPECT_EQ(attentions, 1);
}

TEST_F(BindingsTest, FailureEscapingAFunctionIsLoggedAndBecomesEmptyResults) {
    useUtcAsLocalTime();
    loadCatalog();
    // Set only after the catalog is loaded, so that the loading itself cannot meet the fault.
    system->broken = true;

    Settlement state = call("launcherState", json::Value::array());
    // A state has no place for an error, so the call still succeeds, with an empty state. The
    // version is "" and not "0.1.22": nothing of a half-built state gets out.
    ASSERT_TRUE(state.ok);
    json::Value empty = json::Value::parse(state.value);
    EXPECT_EQ(empty["loaded"], false);
    EXPECT_TRUE(empty["apps"].is_null());
    EXPECT_TRUE(empty["job"].is_null());
    EXPECT_EQ(empty["version"], "");
    EXPECT_EQ(logged.str(),
              "2024/05/06 07:08:09 panic in launcherState: registry view index 7 out of range\n"
              "\tframe one\n\tframe two\n");

    // Emptied so that the next entry can be compared from its first character.
    logged.str("");
    Settlement uninstall = call("launcherUninstall", {"ovidra"});
    // This function can return an error, so here the page gets a rejection with a general message,
    // while the exception's own text goes only to the log.
    EXPECT_FALSE(uninstall.ok);
    EXPECT_EQ(uninstall.error, "内部エラーが発生しました。もう一度お試しください");
    EXPECT_TRUE(logged.str().starts_with(
        "2024/05/06 07:08:09 panic in launcherUninstall: registry view index 7 out of range\n"));

    // The table goes on serving once the fault is gone.
    system->broken = false;
    Settlement after = call("launcherState", json::Value::array());
    ASSERT_TRUE(after.ok);
    // The loaded catalog survived both failures, and the manager still answers after exceptions
    // passed through it.
    EXPECT_EQ(json::Value::parse(after.value)["loaded"], true);
}

TEST_F(BindingsTest, GuardGivesEveryResultShapeItsEmptyValue) {
    useUtcAsLocalTime();
    // Builds a function that has the value's type as its result but throws when called. The value
    // itself must never turn up in a result.
    auto fail = [](auto value) {
        return [value]() -> decltype(value) { throw std::runtime_error("boom"); };
    };
    // Version "1" and Loaded true are set so that a guard handing back this state would differ
    // from State{}.
    auto guardedState = guard("s", std::function(fail(State{.Version = "1", .Loaded = true})), log);
    EXPECT_EQ(toJson(guardedState()), toJson(State{}));
    EXPECT_FALSE(guard("b", std::function(fail(true)), log)());
    // Status{} means success, so a default-constructed value would hide the failure. For results
    // that can carry an error, the guard has to return kInternalError instead.
    Status status = guard("e", std::function(fail(Status{})), log)();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), kInternalError);
    Result<json::Value> valueAndError =
        guard("v", std::function(fail(Result<json::Value>(json::Value::object()))), log)();
    ASSERT_FALSE(valueAndError);
    EXPECT_EQ(valueAndError.error().text(), kInternalError);

    // Arguments pass through, and so do ordinary results.
    auto echo = guard("echo", std::function([](std::string id, bool flag) -> Status {
                          return flag ? Status{} : failure(id);
                      }),
                      log);
    EXPECT_TRUE(echo("x", true));
    EXPECT_EQ(echo("x", false).error().text(), "x");

    // Something that is not a standard exception is still caught and named.
    logged.str("");
    // An int has no what() to read, so the entry uses a fixed text. The function returns nothing,
    // and the guarded call must simply come back.
    guard("launcherDismissJob", std::function([]() { throw 42; }), log)();
    EXPECT_EQ(logged.str(),
              "2024/05/06 07:08:09 panic in launcherDismissJob: unknown exception\n"
              "\tframe one\n\tframe two\n");
}

TEST_F(BindingsTest, LogEntryEndsWithALineBreakWithoutAStackTrace) {
    useUtcAsLocalTime();
    // No stack trace function is set, so nothing after the message supplies the line break; the
    // entry has to end with one of its own, or the next would run on in the same line.
    PanicLog plain;
    plain.out = &logged;
    plain.clock = log.clock;
    plain.write("launcherOpen", "bad link");
    EXPECT_EQ(logged.str(), "2024/05/06 07:08:09 panic in launcherOpen: bad link\n");
}

}  // namespace
}  // namespace lumivox
