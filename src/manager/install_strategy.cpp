/*
 * Decides how installing one app differs from another, behind a single interface. The base class
 * gives the plain behaviour, and CompanionInstall overrides it for Corvantis using its signed
 * release and its install profile. installStrategyFor picks between them. During a job the calls
 * come in the order download, installerSwitches, verifyInstalled, while refusal and
 * needsDesktopBeforeUpdate serve checks made earlier. The strategies keep no state, so installed
 * details are passed in or read from System.
 */
#include "manager/install_strategy.hpp"

#include "catalog/corvantis_identity.hpp"
#include "catalog/version_rules.hpp"
#include "manager/manager.hpp"

namespace lumivox {

namespace {

// Shared by both strategies. The companion adds its own switches to a copy.
const std::vector<std::string> kInstallerSwitches = {
    "/VERYSILENT",          "/SUPPRESSMSGBOXES",      "/NORESTART", "/SP-", "/NOCANCEL",
    "/NOCLOSEAPPLICATIONS", "/NORESTARTAPPLICATIONS",
};

constexpr std::string_view kNoSignedRelease = "Corvantisの署名付き更新情報を取得できません";
constexpr std::string_view kUnknownVersion =
    "Corvantisのインストール済みバージョンを確認できません";
constexpr std::string_view kVersionChanged =
    "Corvantisのインストール済みバージョンが変わりました。更新を確認し直してください";

// The companion: installed from the release its signed feed offers, with the parts recorded in
// its install profile, and checked against that release once installed.
class CompanionInstall final : public InstallStrategy {
  public:
    // An empty result means no objection. The profile is checked only when the app is installed,
    // since a first install has none.
    std::optional<std::string> refusal(const App& app, System& system) const override {
        if (!app.corvantis) {
            return std::string(kNoSignedRelease);
        }
        auto [installed, found] = system.Installed(app.AppID);
        if (found) {
            if (auto components = corvantisComponents(installed); !components) {
                return components.error().text();
            }
        }
        return std::nullopt;
    }

    // An unreadable profile gives false here, because a bool cannot carry the error.
    // needsDesktopBeforeUpdate returns that error instead.
    bool needsDesktop(const Installed& installed) const override {
        auto components = corvantisComponents(installed);
        return components && corvantisNeedsDesktop(installed, *components);
    }

    Result<bool> needsDesktopBeforeUpdate(const Installed& installed) const override {
        auto components = corvantisComponents(installed);
        if (!components) {
            return std::unexpected(components.error());
        }
        // Install compares this version with the offered one right afterwards, so text that is not
        // a version is stopped first.
        if (!isVersion(installed.Version)) {
            return failure(std::string(kUnknownVersion));
        }
        return corvantisNeedsDesktop(installed, *components);
    }

    Result<std::string> download(Manager& manager, const Context& context, const App& app,
                                 std::string_view fileName) const override {
        return manager.downloadCorvantis(context, fileName, app);
    }

    Result<std::vector<std::string>> installerSwitches(const App& app,
                                                       System& system) const override {
        auto [current, found] = system.Installed(app.AppID);
        // The installed version is read again because it may have changed during the download.
        // With 2.0.0 on offer, an installed 2.1.0 is refused, so the job does not downgrade it. An
        // equal version passes, which lets a missing agent be restored.
        if (found &&
            (!isVersion(current.Version) || CompareVersions(current.Version, app.Latest) > 0)) {
            return failure(std::string(kVersionChanged));
        }
        // When the app was not found, current has nothing useful in it, and found tells the callee
        // to ignore it.
        auto extra = corvantisInstallerArguments(current, found);
        if (!extra) {
            return std::unexpected(extra.error());
        }
        std::vector<std::string> switches = kInstallerSwitches;
        switches.insert(switches.end(), extra->begin(), extra->end());
        return switches;
    }

    Status verifyInstalled(const App& app, const Installed& installed) const override {
        // Without a signed release there is no digest to compare with, so the check made by the
        // caller stands alone.
        if (!app.corvantis) {
            return {};
        }
        return verifyCorvantisInstalled(installed, *app.corvantis);
    }

    std::string uninstalledMessage(const App& app) const override {
        return app.Name +
               "をアンインストールしました（会話履歴・プロジェクトなどの作成データは残っています）";
    }
};

}  // namespace

std::optional<std::string> InstallStrategy::refusal(const App&, System&) const {
    return std::nullopt;
}

bool InstallStrategy::needsDesktop(const Installed&) const {
    return false;
}

Result<bool> InstallStrategy::needsDesktopBeforeUpdate(const Installed&) const {
    return false;
}

// Plain apps go through Manager::download, which can try the fallback feed when the first server
// is unreachable.
Result<std::string> InstallStrategy::download(Manager& manager, const Context& context,
                                              const App& app, std::string_view fileName) const {
    return manager.download(context, app.InstallerURL, app.InstallerSHA256, fileName);
}

Result<std::vector<std::string>> InstallStrategy::installerSwitches(const App&, System&) const {
    return kInstallerSwitches;
}

Status InstallStrategy::verifyInstalled(const App&, const Installed&) const {
    return {};
}

std::string InstallStrategy::uninstalledMessage(const App& app) const {
    return app.Name + "をアンインストールしました（作成したファイルや設定は残っています）";
}

const InstallStrategy& installStrategyFor(const App& app) {
    // Both objects are created once, on first use, and live until the program ends, so callers may
    // keep the reference.
    static const InstallStrategy plain{};
    static const CompanionInstall companion{};
    // The choice rests on the app's id, not on whether a signed release is present. A companion
    // without one therefore still gets CompanionInstall, whose refusal explains why it cannot be
    // installed.
    return app.ID == corvantis::kId ? companion : plain;
}

}  // namespace lumivox
