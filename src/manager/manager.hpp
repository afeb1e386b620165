#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog.hpp"
#include "catalog/catalog_records.hpp"
#include "core/background_work.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/system.hpp"

namespace lumivox {

// What a job does: an install, update, uninstall or the launcher's self-update.
enum class JobAction { install, update, uninstall, launcher };

// Where a job stands. The first five are busy: no other job may start meanwhile.
enum class JobPhase {
    downloading,
    verifying,
    closing,
    installing,
    uninstalling,
    done,
    failed,
    cancelled,
};

// The names the page knows them by, in the state's JSON.
std::string_view toText(JobAction action);
std::string_view toText(JobPhase phase);

// The one piece of work that changes what is installed.
struct Job {
    std::string AppID;
    JobAction Action = JobAction::install;
    JobPhase Phase = JobPhase::downloading;
    std::int64_t Received = 0;
    std::int64_t Total = 0;
    std::string Message;
    CancelFunction cancel;  // not part of the page's view
};

// One catalog app with what the system reports of it.
struct AppView {
    App app;
    bool Installed = false;
    std::string Version;
    bool Running = false;
    bool UpdateAvailable = false;
    bool CanInstall = false;
    std::string Reason;
    bool NeedsDesktop = false;
};

// The snapshot the page polls.
struct State {
    std::string Version;
    std::string Server;
    bool Loaded = false;
    std::string Error;
    std::optional<std::vector<AppView>> Apps;  // none while the catalog holds no apps
    std::optional<lumivox::Job> Job;
    std::shared_ptr<const Release> Launcher;
    std::int64_t CheckedAt = 0;
    bool Refreshing = false;
    std::vector<std::string> UpdateWarnings;
};

json::Ordered toJson(const Job& job);
json::Ordered toJson(const AppView& view);
json::Ordered toJson(const State& state);

// The error that marks a download source as unable to deliver; another source may be tried.
Error errUnreachable();

// Holds the catalog last fetched, the refresh status and the one job. Built once with
// std::make_shared (background tasks keep it alive while they run, and all of them start
// through `background_`). One lock, `mu`, guards everything that changes; nothing that waits on
// the network or a child process runs under it.
class Manager : public std::enable_shared_from_this<Manager> {
  public:
    Manager(std::string version, std::shared_ptr<const lumivox::Client> client,
            std::shared_ptr<lumivox::System> system, std::string downloads,
            std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());

    // Every reading of time and every wait of the manager's work, and of work it is handed to.
    const Clock& clock() const { return *clock_; }

    // Set at construction (Exit and InstallerPublisher just after) and never changed: read
    // without the lock.
    const std::string Version;
    const std::shared_ptr<const lumivox::Client> Client;
    const std::shared_ptr<lumivox::System> System;
    const std::string Downloads;
    std::function<void()> Exit;
    // The subject that must have signed every suite installer and the launcher's own, checked
    // on the held file just before it runs; empty for no signature check. The companion is
    // another maker's product and is not held to it.
    std::string InstallerPublisher;

    // State and refresh.
    lumivox::State State();
    // Whether the app can be installed now, and why not. The caller holds `mu`.
    std::pair<bool, std::string> installable(const App& app);
    Status Refresh(const Context& context);
    void BeginRefresh();
    bool RefreshIfStale(std::chrono::steady_clock::duration maxAge);
    void AutoRefresh(const Context& context, std::chrono::steady_clock::duration period);

    // Jobs.
    Result<Context> startJob(lumivox::Job job);
    void setJob(const std::function<void(lumivox::Job&)>& update);
    void fail(const Error& error);
    void CancelJob();
    void DismissJob();
    // Waits until the jobs' and refreshes' tasks started so far have ended. The launcher never
    // calls it: a job in flight ends with the process.
    void waitForBackgroundWork();

    // Downloads into `Downloads`; each returns the verified file's full path.
    Result<std::string> downloadFile(const Context& context, std::string_view url,
                                     std::string_view digest, std::string_view fileName,
                                     const CorvantisRelease* release);
    Result<std::string> download(const Context& context, std::string_view url,
                                 std::string_view digest, std::string_view fileName);
    Result<std::string> downloadCorvantis(const Context& context, std::string_view fileName,
                                          const App& app);
    // A hold on a downloaded installer, for the caller to keep until the installer has run.
    // The file is read through the hold and must match `digest` once more: the download's
    // digest was taken over the bytes as they arrived, and until the hold began the file lay
    // in the downloads folder for anyone to change. Fails with the download's own messages.
    Result<std::unique_ptr<HeldFile>> holdDownload(std::string_view path, std::string_view digest);

    // What the page asks for.
    Status Install(std::string_view id, bool update);
    Status Uninstall(std::string_view id);
    Status Launch(std::string_view id);
    Status OpenURL(std::string_view link);
    Status UpdateLauncher();

  private:
    // A launcher that ended mid-download leaves its ".part" file behind; no job runs yet, so
    // every one of them in `Downloads` is such a leftover.
    void removeLeftoverParts();
    // Starts a job's task. One that throws, or cannot be started, fails the job with the
    // internal error, so the job never stays busy.
    void startJobTask(std::function<void()> task);
    void runInstall(Context context, JobAction action, bool update, App app);
    void runUninstall(lumivox::Installed installed, App app);
    void runSelfUpdate(Context context, Release release);
    // A copy of the first catalog app with this id, taken under `mu`.
    std::optional<App> findApp(std::string_view id);

    std::shared_ptr<const Clock> clock_;

    std::mutex mu;
    lumivox::Catalog catalog;
    bool loaded = false;
    std::string lastError;
    std::optional<lumivox::Job> job;
    std::optional<std::chrono::system_clock::time_point> checkedAtWall;
    std::optional<std::chrono::steady_clock::time_point> checkedAtSteady;
    bool refreshing = false;

    // Last, so that it is destroyed first: its threads no longer run any task then.
    BackgroundWork background_;
};

// The companion's install profile (its settings file in the install folder).
Result<std::string> corvantisComponents(const Installed& installed);
bool corvantisNeedsDesktop(const Installed& installed, std::string_view components);
Result<std::vector<std::string>> corvantisInstallerArguments(const Installed& installed,
                                                             bool found);
Status verifyCorvantisInstalled(const Installed& installed, const CorvantisRelease& release);

}  // namespace lumivox
