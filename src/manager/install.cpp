#include <filesystem>
#include <memory>

#include "catalog/version_rules.hpp"
#include "core/utf8_path.hpp"
#include "manager/install_strategy.hpp"
#include "manager/installer_mismatch.hpp"
#include "manager/manager.hpp"

namespace lumivox {

namespace {

constexpr auto kCloseTimeout = std::chrono::seconds(60);

// Deletes the downloaded installer on every way out of the job, after its last update. While
// it is held, the hold ends first: a held file cannot be deleted.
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
    const HeldFile& held() const { return *held_; }

  private:
    std::string path_;
    std::unique_ptr<HeldFile> held_;
};

}  // namespace

Status Manager::Install(std::string_view id, bool update) {
    std::optional<App> found;
    std::pair<bool, std::string> verdict;
    {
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
        auto needsDesktop = installStrategyFor(app).needsDesktopBeforeUpdate(installed);
        if (!needsDesktop) {
            return std::unexpected(needsDesktop.error());
        }
        int order = CompareVersions(app.Latest, installed.Version);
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
    background_.start([self = shared_from_this(), context = *context, action, update, app] {
        self->runInstall(context, action, update, app);
    });
    return {};
}

void Manager::runInstall(Context context, JobAction action, bool update, App app) {
    std::string fileName = app.ID + "-" + app.Latest + "-setup.exe";
    const InstallStrategy& strategy = installStrategyFor(app);
    auto downloaded = strategy.download(*this, context, app, fileName);
    if (!downloaded) {
        fail(downloaded.error());
        return;
    }
    InstallerFile installer(*downloaded);
    // From here until the installer has ended, the file that runs is the file that was read.
    auto held = holdDownload(installer.path(), app.InstallerSHA256);
    if (!held) {
        fail(held.error());
        return;
    }
    installer.hold(std::move(*held));
    auto switches = strategy.installerSwitches(app, *System);
    if (!switches) {
        fail(switches.error());
        return;
    }

    if (auto ended = context.err()) {
        fail(*ended);
        return;
    }

    auto [before, found] = System->Installed(app.AppID);
    bool running = found && !before.Location.empty() && System->Running(before.Location);
    if (running) {
        if (!update) {
            fail(Error(app.Name + "が起動中です。終了を確認してから更新してください"));
            return;
        }
        std::string closing =
            app.Name + "の終了を待っています。アプリに保存確認が表示された場合は操作してください";
        setJob([&closing](lumivox::Job& job) {
            job.Phase = JobPhase::closing;
            job.Message = closing;
        });
        auto [closeContext, release] = Context::withTimeout(context, kCloseTimeout);
        auto closed = System->Close(closeContext, before.Location, app.Executable);
        release();
        if (!closed || System->Running(before.Location)) {
            fail(Error(app.Name +
                       "が終了しなかったため更新を中止しました。作業を保存してアプリを終了し、"
                       "もう一度更新してください"));
            return;
        }
    }

    setJob([](lumivox::Job& job) {
        job.Phase = JobPhase::installing;
        job.Message = "インストールしています（数十秒かかることがあります）";
    });
    if (auto ended = context.err()) {
        fail(*ended);
        return;
    }

    auto exitCode = System->RunHeld(Context::background(), installer.held(),
                                    app.corvantis ? std::string_view() : InstallerPublisher,
                                    installer.path(), *switches);
    if (!exitCode && exitCode.error().is(ErrorIdentity::notVerified)) {
        fail(Error(std::string(kInstallerMismatch)));
        return;
    }
    if (!exitCode || *exitCode != 0) {
        std::int64_t code = exitCode ? *exitCode : -1;
        fail(Error("インストールに失敗しました（終了コード " + std::to_string(code) +
                   "）。もう一度お試しください"));
        return;
    }

    auto [after, present] = System->Installed(app.AppID);
    if (!present || CompareVersions(after.Version, app.Latest) < 0) {
        fail(Error("インストール後にアプリを確認できませんでした"));
        return;
    }
    if (auto verified = strategy.verifyInstalled(app, after); !verified) {
        fail(verified.error());
        return;
    }
    std::string message = action == JobAction::update
                              ? app.Name + " を v" + after.Version + " に更新しました"
                              : app.Name + " v" + after.Version + " をインストールしました";
    setJob([&message](lumivox::Job& job) {
        job.Phase = JobPhase::done;
        job.Message = message;
    });
}

}  // namespace lumivox
