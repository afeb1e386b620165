/*
 * Handles the page's requests to uninstall or start an app, open a link and update the launcher
 * itself. Uninstalling and self-updating first check what can be refused at once, then claim the
 * job slot with `startJob` and do the slow work in a background task, whose outcome reaches the
 * page through the job. Launching and opening a link need no job and answer directly.
 */
#include <filesystem>

#include "catalog/version_rules.hpp"
#include "core/utf8_path.hpp"
#include "manager/install_strategy.hpp"
#include "manager/installer_mismatch.hpp"
#include "manager/manager.hpp"

namespace lumivox {

namespace {

// Counted from the return of the uninstaller call. At one look every 500 ms, 180 seconds allow
// about 360 looks at the uninstall entry.
constexpr auto kUninstallWait = std::chrono::seconds(180);
constexpr auto kUninstallPoll = std::chrono::milliseconds(500);

// Inno Setup switches: `/VERYSILENT` hides the progress window as well, while the `/SILENT` used
// for the launcher's installer still shows it.
const std::vector<std::string> kUninstallerSwitches = {"/VERYSILENT", "/SUPPRESSMSGBOXES",
                                                       "/NORESTART"};
const std::vector<std::string> kLauncherInstallerSwitches = {"/SILENT", "/SUPPRESSMSGBOXES",
                                                             "/NORESTART", "/SP-"};

}  // namespace

Status Manager::Uninstall(std::string_view id) {
    auto app = findApp(id);
    if (!app) {
        return failure("アプリが見つかりません");
    }
    auto [installed, found] = System->Installed(app->AppID);
    if (!found || installed.Uninstall.empty()) {
        return failure(app->Name + "はインストールされていません");
    }
    // Tested before a job is started, so this refusal leaves the current job as it is. An entry
    // without a location cannot be matched to processes, and the test is skipped.
    if (!installed.Location.empty() && System->Running(installed.Location)) {
        return failure(app->Name + "が起動中です。アプリを終了してから実行してください");
    }
    auto context = startJob(lumivox::Job{
        .AppID = std::string(id),
        .Action = JobAction::uninstall,
        .Phase = JobPhase::uninstalling,
        .Message = "アンインストールしています",
    });
    if (!context) {
        return std::unexpected(context.error());
    }
    startJobTask(
        [self = shared_from_this(), installed, app = *app] { self->runUninstall(installed, app); });
    return {};
}

void Manager::runUninstall(lumivox::Installed installed, App app) {
    // The exit code says nothing reliable: only the entry's disappearance counts.
    if (auto ran = System->Run(Context::background(), installed.Uninstall, kUninstallerSwitches);
        !ran) {
        fail(Error("アンインストールを開始できませんでした"));
        return;
    }
    auto deadline = clock_->steadyNow() + kUninstallWait;
    while (true) {
        // Looked at before the deadline is tested, so the entry is read at least once, and once
        // more after the last sleep.
        if (!System->Installed(app.AppID).second) {
            std::string message = installStrategyFor(app).uninstalledMessage(app);
            setJob([&message](lumivox::Job& job) {
                job.Phase = JobPhase::done;
                job.Message = message;
            });
            return;
        }
        if (clock_->steadyNow() > deadline) {
            fail(Error(
                "アンインストールが完了しませんでした。Windowsの「アプリ」一覧からお試しください"));
            return;
        }
        clock_->sleepFor(kUninstallPoll, Context::background());
    }
}

Status Manager::Launch(std::string_view id) {
    auto app = findApp(id);
    if (!app) {
        return failure("アプリが見つかりません");
    }
    auto [installed, found] = System->Installed(app->AppID);
    if (!found || installed.Location.empty()) {
        return failure(app->Name + "はインストールされていません");
    }
    std::filesystem::path executable = utf8Path(installed.Location) / utf8Path(app->Executable);
    std::error_code error;
    // The overload taking an error code returns false instead of throwing when the path cannot be
    // examined, so that case is reported as a missing executable too.
    if (!std::filesystem::exists(executable, error)) {
        return failure(app->Name + "の実行ファイルが見つかりません。インストールし直してください");
    }
    return System->Start(utf8Text(executable), installed.Location);
}

Status Manager::OpenURL(std::string_view link) {
    // Links off the configured server are refused, except the download page, which must match the
    // setting character for character.
    if (Client->SameServer(link) || link == Client->settings.downloadPage) {
        return System->OpenURL(link);
    }
    return failure("このリンクは開けません");
}

Status Manager::UpdateLauncher() {
    std::shared_ptr<const Release> release;
    {
        std::lock_guard lock(mu);
        // Copying the pointer is enough: the release is const, and the copy keeps it alive if a
        // refresh replaces the catalog after the lock is released.
        release = catalog.Launcher;
    }
    if (!release || CompareVersions(release->Latest, Version) <= 0) {
        return failure("ランチャーは最新版です");
    }
    auto context = startJob(lumivox::Job{
        .AppID = "launcher",
        .Action = JobAction::launcher,
        .Phase = JobPhase::downloading,
        .Message = "ランチャーの更新をダウンロードしています",
    });
    if (!context) {
        return std::unexpected(context.error());
    }
    startJobTask([self = shared_from_this(), context = *context, release = *release] {
        self->runSelfUpdate(context, release);
    });
    return {};
}

void Manager::runSelfUpdate(Context context, Release release) {
    auto installer = download(context, release.InstallerURL, release.InstallerSHA256,
                              "launcher-" + release.Latest + "-setup.exe");
    if (!installer) {
        fail(installer.error());
        return;
    }
    // Held until the installer has started: once it runs, its image cannot be changed.
    auto held = holdDownload(*installer, release.InstallerSHA256);
    if (!held) {
        fail(held.error());
        return;
    }
    // Leaving `downloading` also closes the time in which `CancelJob` has an effect, before the
    // installer is started.
    setJob([](lumivox::Job& job) {
        job.Phase = JobPhase::installing;
        job.Message = "ランチャーを更新して再起動します";
    });
    if (auto spawned =
            System->SpawnHeld(**held, InstallerPublisher, *installer, kLauncherInstallerSwitches);
        !spawned) {
        // Let go before the end shows: the next self-update may use the same name at once.
        held->reset();
        fail(Error(spawned.error().is(ErrorIdentity::notVerified) ? std::string(kInstallerMismatch)
                                                                  : "更新を開始できませんでした"));
        return;
    }
    // The job is left in `installing` on success. It therefore stays busy, and no other job can
    // start while the launcher is shutting down.
    if (Exit) {
        Exit();
    }
}

}  // namespace lumivox
