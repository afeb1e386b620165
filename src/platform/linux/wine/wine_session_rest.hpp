#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/background_work.hpp"
#include "core/context.hpp"
#include "core/system.hpp"
#include "platform/linux/wine/wine_bridge.hpp"
#include "platform/linux/wine/wine_prefix_files.hpp"
#include "platform/linux/wine/wine_session_watch.hpp"

namespace lumivox {

struct WineRestOptions {
    // How long the launcher must have asked nothing but the page's look-ups, with none of the
    // apps it looks after running, before the bridge ends and lets Wine's session end.
    std::chrono::steady_clock::duration quiet = std::chrono::seconds(30);
    // How long the session may take to end once the bridge has. A session still up then runs
    // programs of its own, and the bridge comes back for as long as that session lasts.
    std::chrono::steady_clock::duration windDown = std::chrono::seconds(20);
};

// Who answers the page's look-ups for the bridge, and when the bridge rests.
//
// A Wine session costs a share of a core for as long as it lives, whatever runs in it: the
// wineserver wakes every few milliseconds, and each look at the processes reads /proc once per
// thread of the session. The bridge is what keeps an otherwise idle session alive, so once
// nothing has been asked but the page's look-ups for a while and none of the apps runs, it ends.
// Wine then ends the session a few seconds later and writes the registry back to its files.
// While no session runs, no Windows program of the prefix runs either, and its files are the
// whole registry: they answer, as they do while Wine first starts. Until the session has
// ended, the bridge's last answers stand (nothing has been asked of it that would change
// them). The companion's bridge file is looked for without Wine meanwhile; only reading one
// that is there brings the bridge back.
//
// A session that starts without the launcher (an app started from the desktop) is noticed by
// its wineserver opening userdef.reg, and brings the bridge back; files answer until it has.
// Any operation brings it back at once. Without a way to notice new sessions the bridge never
// rests.
class WineSessionRest {
  public:
    enum class Answerer {
        bridge,
        lastAnswers,  // the bridge has rested, the session has not ended yet
        files,
    };

    // `filesFirst`: no session of the prefix ran as the launcher started, so its files answer
    // until the bridge has.
    WineSessionRest(std::shared_ptr<WineBridge> bridge, WinePrefixFiles files, bool filesFirst,
                    WineRestOptions options = {});
    ~WineSessionRest();
    WineSessionRest(const WineSessionRest&) = delete;
    WineSessionRest& operator=(const WineSessionRest&) = delete;

    const WinePrefixFiles& files() const { return files_; }

    Answerer answerer();
    // The bridge's last answer for the app, while it stands.
    std::optional<std::pair<Installed, bool>> lastAnswer(std::string_view appId);
    // The bridge's answer for an app. While none of the apps is installed with a folder, the
    // page never looks at the processes, and the bridge may rest here.
    void remember(std::string_view appId, const std::pair<Installed, bool>& answer);
    // After the page's look at the processes, answered by the bridge: rests it when it may.
    void looked(bool anyRunning);
    // Starts the bridge after `delay`, on a thread of its own; nothing when this rest goes
    // first.
    void startBridgeAfter(std::chrono::steady_clock::duration delay);

  private:
    enum class Phase { bridge, windingDown, files };

    // Starts the bridge, once a session is there, while a new one is being looked for.
    void lookForNewSession(std::chrono::steady_clock::time_point now);
    // Called with the lock held.
    void startBridge(std::chrono::steady_clock::duration delay);
    void restIfQuiet();

    const std::shared_ptr<WineBridge> bridge_;
    const WinePrefixFiles files_;
    const WineRestOptions options_;

    std::mutex mutex_;
    std::optional<WineSessionWatch> watch_;
    Phase phase_;
    // The wineserver of the session that is winding down.
    pid_t server_ = -1;
    std::chrono::steady_clock::time_point windDownSince_;
    // A session that outlived a rest: the bridge stays while it lives.
    std::optional<pid_t> keptFor_;
    std::chrono::steady_clock::time_point bridgeSince_;
    std::map<std::string, std::pair<Installed, bool>, std::less<>> lastAnswers_;
    bool warming_ = false;
    // Since when a new session is being looked for: the watch saw a sign of one.
    std::optional<std::chrono::steady_clock::time_point> lookForSessionSince_;

    // Ended first on destruction: a start still waiting for its delay gives up.
    std::pair<Context, CancelFunction> stopping_ = Context::withCancel(Context::background());
    // Declared last: destroyed first, so that a start still running finds the rest intact.
    BackgroundWork work_;
};

}  // namespace lumivox
