// lumivox-headless: the launcher without a window. It starts like the launcher (catalog server
// and home from the environment, one Client, one Manager, the first refresh and the periodic
// one) and serves the page's functions as JSON lines on standard input and output, so that
// everything behind the page can be driven end to end by a test. docs/testing.md describes it.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalog/catalog.hpp"
#include "core/context.hpp"
#include "headless/call_loop.hpp"
#include "headless/host_options.hpp"
#include "headless/world_files.hpp"
#include "headless/world_system.hpp"
#include "manager/corvantis_account.hpp"
#include "manager/manager.hpp"
#include "page/bindings.hpp"
#include "platform/linux/curl_transport.hpp"
#include "platform/linux/stack_trace.hpp"

namespace {

using namespace lumivox;
using namespace lumivox::headless;

constexpr auto kAutoRefreshPeriod = std::chrono::minutes(30);

// An environment variable; unset and empty are the same.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The user cache folder as Linux desktops define it; the launcher's own default home lies below
// it as on Windows. Without either variable the home is relative to the current folder.
std::filesystem::path defaultHome() {
    std::filesystem::path base;
    if (std::string cache = environmentValue("XDG_CACHE_HOME"); !cache.empty()) {
        base = pathFromUtf8(cache);
    } else if (std::string home = environmentValue("HOME"); !home.empty()) {
        base = pathFromUtf8(home) / ".cache";
    }
    return base / "Quorvale" / "Launcher";
}

int serve(const HostOptions& options) {
    const Settings& settings = options.overrides.settings;

    std::string server = environmentValue("QUORVALE_LAUNCHER_SERVER");
    if (server.empty()) {
        server = settings.defaultServer;
    }
    std::shared_ptr<System> system;
    std::shared_ptr<const CorvantisBridgeFile> bridgeFile;
    if (options.world) {
        system = std::make_shared<WorldSystem>(*options.world);
        bridgeFile = std::make_shared<WorldBridgeFile>(*options.world);
    } else {
        system = std::make_shared<AbsentSystem>();
        bridgeFile = std::make_shared<AbsentBridgeFile>();
    }
    std::string homeText = environmentValue("QUORVALE_LAUNCHER_HOME");
    std::filesystem::path home = homeText.empty() ? defaultHome() : pathFromUtf8(homeText);

    ClientEnvironment environment;
    environment.settings = settings;
    environment.transport = std::make_shared<CurlTransport>(options.overrides.transport);
    auto client = std::make_shared<const Client>(NewClient(server, std::move(environment)));
    auto manager = std::make_shared<Manager>(settings.version, client, system,
                                             utf8FromPath(home / "downloads"));

    manager->BeginRefresh();
    auto [refreshContext, stopRefresh] = Context::withCancel(Context::background());
    std::thread([manager, context = refreshContext] {
        manager->AutoRefresh(context, kAutoRefreshPeriod);
    }).detach();

    // Shared with Exit, which a job's task may call at any time until the process ends.
    auto loop = std::make_shared<CallLoop>();
    manager->Exit = [loop] { loop->requestExit(); };

    auto account = std::make_shared<CorvantisAccount>(bridgeFile, [] {
        CurlTransportOptions direct;
        direct.proxy = CurlTransportOptions::Proxy::none;
        return std::make_shared<CurlTransport>(direct);
    });
    PanicLog log;
    log.stackTrace = currentStackTrace;
    std::vector<Binding> table = bindingTable(BindingTargets{
        .manager = manager,
        .account = account,
        .attention = {},
        .log = log,
    });

    loop->run(table, std::cin, std::cout);
    stopRefresh();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = parseHostOptions(args);
    if (!options) {
        std::cerr << "lumivox-headless: " << options.error() << "\n";
        return 2;
    }
    int status = serve(*options);
    std::cout.flush();
    std::cerr.flush();
    // Like the launcher, nothing waits for background work: a job, a refresh or a download in
    // flight ends with the process.
    std::_Exit(status);
}
