
/*
 * Turns the fetched catalog and what the system reports into the snapshot the page polls, and
 * keeps that catalog fresh. A refresh fetches without the lock, then replaces the catalog, check
 * times and error text in one locked step, so a snapshot does not mix two refreshes. The timer
 * loop asks for a refresh only when the last success is old enough, and `refreshing` keeps
 * background refreshes to one at a time.
 */
#include <cstddef>
#include <string>
#include <vector>

#include "catalog/version_rules.hpp"
#include "manager/install_strategy.hpp"
#include "manager/manager.hpp"

namespace lumivox {

Manager::Manager(std::string version, std::shared_ptr<const lumivox::Client> client,
                 std::shared_ptr<lumivox::System> system, std::string downloads,
                 std::shared_ptr<const Clock> clock)
    : Version(std::move(version)),
      Client(std::move(client)),
      System(std::move(system)),
      Downloads(std::move(downloads)),
      clock_(std::move(clock)) {
    removeLeftoverParts();
}

std::string_view toText(JobAction action) {
    switch (action) {
        case JobAction::install:
            return "install";
        case JobAction::update:
            return "update";
        case JobAction::uninstall:
            return "uninstall";
        case JobAction::launcher:
            return "launcher";
    }
    return "";
}

std::string_view toText(JobPhase phase) {
    switch (phase) {
        case JobPhase::downloading:
            return "downloading";
        case JobPhase::verifying:
            return "verifying";
        case JobPhase::closing:
            return "closing";
        case JobPhase::installing:
            return "installing";
        case JobPhase::uninstalling:
            return "uninstalling";
        case JobPhase::done:
            return "done";
        case JobPhase::failed:
            return "failed";
        case JobPhase::cancelled:
            return "cancelled";
    }
    return "";
}

json::Ordered toJson(const Job& job) {
    return json::Ordered{
        {"appId", job.AppID},       {"action", toText(job.Action)}, {"phase", toText(job.Phase)},
        {"received", job.Received}, {"total", job.Total},           {"message", job.Message},
    };
}

json::Ordered toJson(const AppView& view) {
    json::Ordered out = toJson(view.app);
    out["installed"] = view.Installed;
    out["version"] = view.Version;
    out["running"] = view.Running;
    out["updateAvailable"] = view.UpdateAvailable;
    out["canInstall"] = view.CanInstall;
    out["reason"] = view.Reason;
    // Written only when true, so a reader must take a missing key as false. `updateWarnings` is
    // likewise left out when there are none.
    if (view.NeedsDesktop) {
        out["needsDesktop"] = true;
    }
    return out;
}

json::Ordered toJson(const State& state) {
    json::Ordered out = json::Ordered::object();
    out["version"] = state.Version;
    out["server"] = state.Server;
    out["loaded"] = state.Loaded;
    out["error"] = state.Error;
    if (state.Apps) {
        json::Ordered apps = json::Ordered::array();
        for (const AppView& view : *state.Apps) {
            apps.push_back(toJson(view));
        }
        out["apps"] = std::move(apps);
    } else {
        out["apps"] = nullptr;
    }
    out["job"] = state.Job ? toJson(*state.Job) : json::Ordered(nullptr);
    out["launcherUpdate"] = state.Launcher ? toJson(*state.Launcher) : json::Ordered(nullptr);
    out["checkedAt"] = state.CheckedAt;
    out["refreshing"] = state.Refreshing;
    if (!state.UpdateWarnings.empty()) {
        out["updateWarnings"] = state.UpdateWarnings;
    }
    return out;
}

lumivox::State Manager::State() {
    std::lock_guard lock(mu);
    lumivox::State state;
    state.Version = Version;
    state.Server = Client->Server;
    state.Loaded = loaded;
    state.Error = lastError;
    state.Refreshing = refreshing;
    state.UpdateWarnings = catalog.warnings;
    if (checkedAtWall) {
        state.CheckedAt =
            std::chrono::duration_cast<std::chrono::seconds>(checkedAtWall->time_since_epoch())
                .count();
    }
    if (!catalog.Apps.empty()) {
        std::vector<AppView> views;
        views.reserve(catalog.Apps.size());
        // The installed apps with a location are asked about together: one look at the
        // processes for the whole snapshot.
        std::vector<std::string> locations;
        std::vector<std::size_t> located;
        for (const App& app : catalog.Apps) {
            AppView view;
            view.app = app;
            auto [installed, found] = System->Installed(app.AppID);
            if (found) {
                view.Installed = true;
                view.Version = installed.Version;
                if (!installed.Location.empty()) {
                    // `located` records which view each entry of `locations` belongs to;
                    // `views.size()` is this app's index because its view is pushed later. If only
                    // the first and third of three apps have a location, it holds 0 and 2, and the
                    // second answer goes to `views[2]`.
                    located.push_back(views.size());
                    locations.push_back(installed.Location);
                }
                view.UpdateAvailable =
                    !app.InstallerURL.empty() && CompareVersions(app.Latest, installed.Version) > 0;
                view.NeedsDesktop = installStrategyFor(app).needsDesktop(installed);
            }
            auto [canInstall, reason] = installable(app);
            view.CanInstall = canInstall;
            view.Reason = std::move(reason);
            views.push_back(std::move(view));
        }
        if (!located.empty()) {
            const std::vector<bool> running = System->RunningEach(locations);
            // Bounded by both sizes: should fewer answers come back, the remaining views keep
            // `Running` false.
            for (std::size_t i = 0; i < located.size() && i < running.size(); ++i) {
                views[located[i]].Running = running[i];
            }
        }
        state.Apps = std::move(views);
    }
    state.Job = job;
    // Only a release newer than the running version is offered; `UpdateLauncher` makes the same
    // test again when asked.
    if (catalog.Launcher && CompareVersions(catalog.Launcher->Latest, Version) > 0) {
        state.Launcher = catalog.Launcher;
    }
    return state;
}

// The first obstacle found gives the reason: an update error on the entry, then the strategy's
// refusal, then a missing installer address.
std::pair<bool, std::string> Manager::installable(const App& app) {
    if (!app.UpdateError.empty()) {
        return {false, app.UpdateError};
    }
    if (auto refusal = installStrategyFor(app).refusal(app, *System)) {
        return {false, std::move(*refusal)};
    }
    if (!app.InstallerURL.empty()) {
        return {true, ""};
    }
    return {false, "現在、配布の準備中です"};
}

// A failed fetch changes only the error text. The earlier catalog, `loaded` and the check times
// stay, so the page keeps its apps and the catalog counts as ageing until a fetch succeeds. The
// caller must not hold `mu`, which is taken here after the fetch.
Status Manager::Refresh(const Context& context) {
    auto fetched = Client->Catalog(context);
    std::lock_guard lock(mu);
    if (!fetched) {
        lastError = fetched.error().text();
        return std::unexpected(fetched.error());
    }
    // Read first: should the clock fail, nothing of this refresh is stored.
    auto wall = clock_->now();
    auto steady = clock_->steadyNow();
    catalog = std::move(*fetched);
    loaded = true;
    lastError.clear();
    checkedAtWall = wall;
    checkedAtSteady = steady;
    return {};
}

void Manager::BeginRefresh() {
    {
        std::lock_guard lock(mu);
        if (refreshing) {
            return;
        }
        // Raised before the task starts, so a second call meanwhile returns at once. Both
        // callbacks lower it; if either did not, no later background refresh could begin.
        refreshing = true;
    }
    background_.start(
        [self = shared_from_this()] {
            (void)self->Refresh(Context::background());
            std::lock_guard lock(self->mu);
            self->refreshing = false;
        },
        // A refresh that throws, or cannot be started, fails like any other.
        [self = shared_from_this()] {
            std::lock_guard lock(self->mu);
            self->lastError = std::string(kInternalError);
            self->refreshing = false;
        });
}

// True means a refresh was due, even if one was already running and no new one began.
bool Manager::RefreshIfStale(std::chrono::steady_clock::duration maxAge) {
    bool stale;
    {
        std::lock_guard lock(mu);
        // No successful refresh yet counts as stale. The age is measured on the steady clock,
        // which a change of the system time does not move.
        stale = !checkedAtSteady || clock_->steadyNow() - *checkedAtSteady >= maxAge;
    }
    if (stale) {
        BeginRefresh();
    }
    return stale;
}

void Manager::AutoRefresh(const Context& context, std::chrono::steady_clock::duration period) {
    auto next = clock_->steadyNow() + period;
    while (true) {
        if (clock_->waitUntil(next, context)) {
            return;
        }
        // Half the period, not the whole: a refresh that finished a few seconds after its tick is
        // slightly younger than one period at the next tick, and a full-period limit would skip
        // that tick.
        RefreshIfStale(period / 2);
        // Ticks missed while the machine slept are dropped, not delivered in a burst.
        auto now = clock_->steadyNow();
        // With a period of 60 minutes and a tick due at 60 that wakes at 200, `next` moves to 120,
        // 180 and then 240. `period` must be positive, or this loop would not end.
        do {
            next += period;
        } while (next <= now);
    }
}

std::optional<App> Manager::findApp(std::string_view id) {
    std::lock_guard lock(mu);
    for (const App& app : catalog.Apps) {
        if (app.ID == id) {
            return app;
        }
    }
    return std::nullopt;
}

}  // namespace lumivox
