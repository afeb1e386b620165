#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/system.hpp"

namespace lumivox {

class Manager;

// What installing, updating and removing one catalog app involves beyond the steps every app
// shares. This base is how every app installs but the companion, whose release comes from its
// own signed feed and whose installer keeps a profile of the parts the user chose. The manager
// asks the strategy of the app in hand (installStrategyFor) rather than looking at its id.
class InstallStrategy {
  public:
    InstallStrategy() = default;
    virtual ~InstallStrategy() = default;
    InstallStrategy(const InstallStrategy&) = delete;
    InstallStrategy& operator=(const InstallStrategy&) = delete;

    // Why the app cannot be installed now although its catalog entry offers it, or nothing.
    // `system` answers for what is installed.
    virtual std::optional<std::string> refusal(const App& app, System& system) const;

    // Whether the installed copy lacks the part the launcher works with, so that the installer
    // runs even at the latest version. False when that cannot be told.
    virtual bool needsDesktop(const Installed& installed) const;
    // The same when an install or update is asked for, where an installed copy that cannot be
    // read keeps the job from starting.
    virtual Result<bool> needsDesktopBeforeUpdate(const Installed& installed) const;

    // Downloads the app's installer into the manager's downloads folder and returns the
    // verified file's full path.
    virtual Result<std::string> download(Manager& manager, const Context& context, const App& app,
                                         std::string_view fileName) const;
    // The installer's switches, decided just before it runs.
    virtual Result<std::vector<std::string>> installerSwitches(const App& app,
                                                               System& system) const;
    // What must hold once the installer has ended and the app reports at least the latest
    // version.
    virtual Status verifyInstalled(const App& app, const Installed& installed) const;

    // The job's last message once the app's uninstall entry has gone.
    virtual std::string uninstalledMessage(const App& app) const;
};

const InstallStrategy& installStrategyFor(const App& app);

}  // namespace lumivox
