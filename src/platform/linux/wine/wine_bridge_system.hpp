#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/system.hpp"
#include "platform/linux/wine/wine_bridge.hpp"
#include "platform/linux/wine/wine_prefix_files.hpp"
#include "platform/linux/wine/wine_session_rest.hpp"

namespace lumivox {

// The Linux host's System: the Windows adapter in winsys-bridge.exe under Wine.
//
// The launcher works with host paths, so its own file checks see the files the Windows
// programs see. Paths cross the bridge translated by Wine itself: Installed's Location and
// Uninstall come back as host paths; the directories and executables handed to the other
// operations, and the folder of an installer's "/DIR=" switch, go over as Windows paths.
// Only absolute host paths are translated; anything else (empty text, or a Windows path that
// Wine could not translate and that was therefore handed back as it stood) crosses unchanged,
// so such a path reaches the adapter again exactly as the adapter gave it.
//
// Given a rest (WineSessionRest), Installed and Running are answered without Wine while the
// bridge is not up: Installed from the registry files, or the bridge's last answers while its
// session ends, and Running false, since no Windows program of the prefix runs without a
// session. Nothing can have changed in the meantime, because changes go through the bridge. So
// the window shows the apps at once instead of waiting for Wine's start, which takes seconds,
// and an idle launcher lets Wine's session end. Running, which operations ask, never rests the
// bridge; RunningEach, the page's look, may.
class WineBridgeSystem final : public System {
  public:
    explicit WineBridgeSystem(std::shared_ptr<WineBridge> bridge,
                              std::shared_ptr<WineSessionRest> rest = nullptr);

    Status Close(const Context& context, std::string_view directory,
                 std::string_view executable) override;
    // Files are the host's own: created and held here, without Wine.
    Result<std::unique_ptr<NewFile>> CreateNew(std::string_view path) override;
    Result<std::unique_ptr<HeldFile>> Hold(std::string_view path) override;
    // Not found when the bridge cannot be asked.
    std::pair<lumivox::Installed, bool> Installed(std::string_view appId) override;
    Status OpenURL(std::string_view link) override;
    Result<std::int64_t> Run(const Context& context, std::string_view executable,
                             const std::vector<std::string>& arguments) override;
    // False when the bridge cannot be asked.
    bool Running(std::string_view directory) override;
    // One request for all the directories, answered from one process snapshot; all false
    // when the bridge cannot be asked.
    std::vector<bool> RunningEach(std::span<const std::string> directories) override;
    Status Spawn(std::string_view executable, const std::vector<std::string>& arguments) override;
    // Every failure, the bridge's own included, is the adapter's "アプリを起動できませんでした".
    Status Start(std::string_view executable, std::string_view directory) override;

  private:
    Result<std::string> windowsPath(std::string_view path) const;
    Result<std::vector<std::string>> runArguments(const std::vector<std::string>& arguments) const;
    WineSessionRest::Answerer answerer() const;
    std::vector<bool> runningEach(std::span<const std::string> directories, bool mayRest);

    std::shared_ptr<WineBridge> bridge_;
    std::shared_ptr<WineSessionRest> rest_;
};

// The companion's account bridge file, read and decrypted by the bridge for the Wine prefix's
// user. The bridge's errors are the adapter's messages, passed on unchanged.
//
// Given a rest, as WineBridgeSystem is, a missing, empty or oversized file is reported without
// Wine while the files answer; only decrypting needs Wine.
class WineBridgeFile final : public CorvantisBridgeFile {
  public:
    explicit WineBridgeFile(std::shared_ptr<WineBridge> bridge,
                            std::shared_ptr<WineSessionRest> rest = nullptr);
    Result<std::string> readPlaintext() const override;

  private:
    std::shared_ptr<WineBridge> bridge_;
    std::shared_ptr<WineSessionRest> rest_;
};

}  // namespace lumivox
