// The launcher's entry: one launcher per user session, the folders and the catalog server from
// the environment, the one Client and Manager, the first and the periodic refresh, then the
// window with the page and its fourteen functions. The same steps on Windows and Linux; what
// differs lives behind ShellPlatform.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/catalog.hpp"
#include "core/context.hpp"
#include "core/settings.hpp"
#include "manager/corvantis_account.hpp"
#include "manager/manager.hpp"
#include "page/bindings.hpp"
#include "page/page.hpp"
#include "shell/launcher_folders.hpp"
#include "shell/shell_platform.hpp"
#include "shell/window_exit.hpp"

namespace {

using namespace lumivox;

constexpr auto kAutoRefreshPeriod = std::chrono::minutes(30);
constexpr int kMinimumWidth = 760;
constexpr int kMinimumHeight = 560;
constexpr std::string_view kRuntimeMissing =
    "WebView2 Runtime が見つかりません。Microsoft Edge WebView2 Runtime "
    "をインストールしてから起動してください。";

int runLauncher(ShellPlatform& platform) {
    SingleInstance instance = platform.claimSingleInstance();
    if (instance.otherIsRunning) {
        platform.focusExisting();
        return 0;
    }

    const std::string defaultHome = defaultHomeFolder(platform);
    // Unset and empty are the same.
    std::string server = platform.environmentValue("QUORVALE_LAUNCHER_SERVER");
    std::shared_ptr<System> system = platform.newSystem();
    std::string homeSetting = platform.environmentValue("QUORVALE_LAUNCHER_HOME");

    const Settings settings = Settings::fromBuild();
    ClientEnvironment environment;
    environment.settings = settings;
    environment.transport = platform.catalogTransport();
    auto client = std::make_shared<const Client>(
        NewClient(server.empty() ? settings.defaultServer : server, std::move(environment)));

    const LauncherFolders folders = launcherFolders(platform, homeSetting, defaultHome);
    auto manager = std::make_shared<Manager>(settings.version, client, system, folders.downloads);
    manager->InstallerPublisher = settings.installerPublisher;

    manager->BeginRefresh();
    auto [refreshContext, stopRefresh] = Context::withCancel(Context::background());
    std::thread([manager, context = refreshContext] {
        manager->AutoRefresh(context, kAutoRefreshPeriod);
    }).detach();

    // From here on this thread is the window thread.
    WindowOptions options;
    options.userDataFolder = folders.browserData;
    options.minimumWidth = kMinimumWidth;
    options.minimumHeight = kMinimumHeight;
    std::shared_ptr<WebViewWindow> window = platform.createWindow(options);
    if (!window) {
        platform.message(kRuntimeMissing);
        stopRefresh();
        instance.guard.reset();
        return 0;
    }
    window->setMinimumSize(kMinimumWidth, kMinimumHeight);
    manager->Exit = exitThroughWindowThread(window);

    PanicLog log;
    log.stackTrace = [&platform] { return platform.stackTrace(); };
    auto account = std::make_shared<CorvantisAccount>(
        platform.bridgeFile(), [&platform] { return platform.newLocalServiceTransport(); });
    std::vector<Binding> table = bindingTable(BindingTargets{
        .manager = manager,
        .account = account,
        .attention =
            [&platform, weakWindow = std::weak_ptr<WebViewWindow>(window)] {
                if (auto current = weakWindow.lock()) {
                    platform.flash(current->nativeHandle());
                }
            },
        .log = log,
    });

    int status = 0;
    for (Binding& binding : table) {
        if (Status bound = window->bind(binding.name, std::move(binding.call)); !bound) {
            std::cerr << "lumivox-launcher: cannot bind " << binding.name << ": "
                      << bound.error().text() << "\n";
            status = 1;
            break;
        }
    }
    if (status == 0) {
        window->loadHtml(page());
        window->run();
        if (window->browserLost()) {
            // Over the window, which stays until the box is dismissed, as at start.
            platform.message(kRuntimeMissing);
        }
    }

    window->destroy();
    stopRefresh();
    instance.guard.reset();
    return status;
}

}  // namespace

int main() {
    // Never destroyed: background tasks may still reach the platform (a job's System calls) until
    // the process ends below.
    std::unique_ptr<ShellPlatform> platform = newShellPlatform();
    int status = runLauncher(*platform);
    std::cout.flush();
    std::cerr.flush();
    // Nothing waits for background work: a job, a refresh or a download in flight ends with the
    // process.
    std::_Exit(status);
}
