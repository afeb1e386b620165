/*
 * Carries an install or update from the user's request to the final job message. Install checks
 * the catalog entry and the installed version, starts a job and returns, and runInstall then does
 * the work in the job's task. installFromDownload downloads, holds, closes the running app, runs
 * the installer and checks the result, in that order, asking the app's InstallStrategy wherever
 * apps differ. Progress and outcome reach the user through setJob and fail, not through Install's
 * return value.
 */
#include <filesystem>
#include <memory>

#include "catalog/version_rules.hpp"
#include "core/utf8_path.hpp"
#include "manager/install_strategy.hpp"
#include "manager/installer_mismatch.hpp"
#include "manager/manager.hpp"

namespace lumivox {

namespace {

// How long a running app gets to close, including the time the user needs to answer a save prompt.
constexpr auto kCloseTimeout = std::chrono::seconds(60);

// Deletes the downloaded installer on every way out of the install. While it is held, the hold
// ends first: a held file cannot be deleted.
class InstallerFile {
  public:
    explicit InstallerFile(std::string path) : path_(std::move(path)) {}
    ~InstallerFile() {
        held_.reset();
        std::error_code ignored;
        std::filesystem::remove(utf8Path(path_), ignored);
    }
    InstallerFile(const InstallerFile&) = delete;
    InstallerFile& operator=(const InstallerFile&) = delete;
    const std::string& path() const { return path_; }
    void hold(std::unique_ptr<HeldFile> held) { held_ = std::move(held); }
    // Valid only after hold() has been given a file, because the pointer is dereferenced
    // unchecked.
    const HeldFile& held() const { return *held_; }

  private:
    std::string path_;
    std::unique_ptr<HeldFile> held_;
};

// Everything of an install up to its outcome: the done message, or the error that ends the job.
// The downloaded installer is released and removed before this returns, so once the job shows
// its end, nothing of it is left at a name the next job may use.
Result<std::string> installFromDownload(Manager& manager, const Context& context, JobAction action,
                                        bool update, const App& app) {
    std::string fileName = app.ID + "-" + app.Latest + "-setup.exe";
    const InstallStrategy& strategy = installStrategyFor(app);
    auto downloaded = strategy.download(manager, context, app, fileName);
    if (!downloaded) {
        return std::unexpected(downloaded.error());
    }
    // Created as soon as the file exists, so each return below deletes it.
    InstallerFile installer(*downloaded);
    // From here until the installer has ended, the file that runs is the file that was read.
    auto held = manager.holdDownload(installer.path(), app.InstallerSHA256);
    // holdDownload hashes the file again through the hold. A file that changed after the download
    // check is refused here.
    if (!held) {
        return std::unexpected(held.error());
    }
    installer.hold(std::move(*held));
    // Asked for after the download, which can take long enough for the installed state to change.
    auto switches = strategy.installerSwitches(app, *manager.System);
    if (!switches) {
        return std::unexpected(switches.error());
    }

    // A job cancelled by now ends before the user's app is asked to close.
    if (auto ended = context.err()) {
        return std::unexpected(*ended);
    }

    auto [before, found] = manager.System->Installed(app.AppID);
    bool running = found && !before.Location.empty() && manager.System->Running(before.Location);
    if (running) {
        // Install made the same check, but the app may have been started during the download. Only
        // a request made as an update may close it.
        if (!update) {
            return failure(app.Name + "が起動中です。終了を確認してから更新してください");
        }
        std::string closing =
            app.Name + "の終了を待っています。アプリに保存確認が表示された場合は操作してください";
        manager.setJob([&closing](lumivox::Job& job) {
            job.Phase = JobPhase::closing;
            job.Message = closing;
        });
        // The time limit is built on the job's own context, so cancelling the job also reaches the
        // wait.
        auto [closeContext, release] = Context::withTimeout(context, kCloseTimeout);
        auto closed = manager.System->Close(closeContext, before.Location, app.Executable);
        release();
        // Close reporting success is not enough: the app must also be seen to have stopped before
        // its files are replaced.
        if (!closed || manager.System->Running(before.Location)) {
            return failure(app.Name +
                           "が終了しなかったため更新を中止しました。作業を保存してアプリを終了し"
                           "、もう一度更新してください");
        }
    }

    manager.setJob([](lumivox::Job& job) {
        job.Phase = JobPhase::installing;
        job.Message = "インストールしています（数十秒かかることがあります）";
    });
    // The last point at which cancelling has an effect.
    if (auto ended = context.err()) {
        return std::unexpected(*ended);
    }

    // The background context keeps a cancelled job from interrupting the installer halfway through
    // its changes. An app with a Corvantis release passes an empty publisher, and the others pass
    // the manager's InstallerPublisher.
    auto exitCode = manager.System->RunHeld(
        Context::background(), installer.held(),
        app.corvantis ? std::string_view() : std::string_view(manager.InstallerPublisher),
        installer.path(), *switches);
    // A file refused at launch gets the same message as a digest mismatch, not an exit code.
    if (!exitCode && exitCode.error().is(ErrorIdentity::notVerified)) {
        return failure(std::string(kInstallerMismatch));
    }
    if (!exitCode || *exitCode != 0) {
        // If the installer gave no exit code at all, the message shows -1.
        std::int64_t code = exitCode ? *exitCode : -1;
        return failure("インストールに失敗しました（終了コード " + std::to_string(code) +
                       "）。もう一度お試しください");
    }

    // Exit code 0 alone is not proof, so the registration is read again. With 1.4.0 offered,
    // finding 1.3.9 fails, while 1.4.0 or something newer passes.
    auto [after, present] = manager.System->Installed(app.AppID);
    if (!present || CompareVersions(after.Version, app.Latest) < 0) {
        return failure("インストール後にアプリを確認できませんでした");
    }
    if (auto verified = strategy.verifyInstalled(app, after); !verified) {
        return std::unexpected(verified.error());
    }
    // The wording follows what was found on the machine when the job began, not the update flag of
    // the request.
    return action == JobAction::update
               ? app.Name + " を v" + after.Version + " に更新しました"
               : app.Name + " v" + after.Version + " をインストールしました";
}

}  // namespace

// Success means only that the job has started.
Status Manager::Install(std::string_view id, bool update) {
    std::optional<App> found;
    std::pair<bool, std::string> verdict;
    {
        // The entry and its verdict are copied under the lock, so the slower checks below run
        // without it and a catalog refresh cannot change them.
        std::lock_guard lock(mu);
        for (const App& app : catalog.Apps) {
            if (app.ID == id) {
                found = app;
                verdict = installable(app);
                break;
            }
        }
    }
    if (!found) {
        return failure("アプリが見つかりません");
    }
    const App& app = *found;
    if (!verdict.first) {
        return failure(verdict.second);
    }

    JobAction action = JobAction::install;
    auto [installed, isInstalled] = System->Installed(app.AppID);
    if (isInstalled) {
        bool running = !installed.Location.empty() && System->Running(installed.Location);
        if (running && !update) {
            return failure(app.Name +
                           "が起動中です。アプリを終了してから実行してください（通知領域に常駐"
                           "している場合は、アイコンの右クリックから終了できます）");
        }
        // A running app is acceptable for an update, since the job closes it later. This call also
        // stops an update whose installed state cannot be read.
        auto needsDesktop = installStrategyFor(app).needsDesktopBeforeUpdate(installed);
        if (!needsDesktop) {
            return std::unexpected(needsDesktop.error());
        }
        int order = CompareVersions(app.Latest, installed.Version);
        // An equal version is normally refused, but it is installed again when the agent is
        // missing. An older version on offer is refused either way.
        if (order < 0 || (order == 0 && !*needsDesktop)) {
            return failure("すでに最新版（v" + installed.Version + "）です");
        }
        action = JobAction::update;
    }

    auto context = startJob(lumivox::Job{
        .AppID = std::string(id),
        .Action = action,
        .Phase = JobPhase::downloading,
        .Message = "ダウンロードしています",
    });
    if (!context) {
        return std::unexpected(context.error());
    }
    // The task holds a shared pointer, so the manager outlives it. app is captured as a copy,
    // because the local it refers to is gone once Install returns.
    startJobTask([self = shared_from_this(), context = *context, action, update, app] {
        self->runInstall(context, action, update, app);
    });
    return {};
}

void Manager::runInstall(Context context, JobAction action, bool update, App app) {
    auto finished = installFromDownload(*this, context, action, update, app);
    if (!finished) {
        fail(finished.error());
        return;
    }
    setJob([&finished](lumivox::Job& job) {
        job.Phase = JobPhase::done;
        job.Message = *finished;
    });
}

}  // namespace lumivox
