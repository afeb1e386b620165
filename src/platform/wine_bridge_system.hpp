#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/system.hpp"
#include "platform/wine_bridge.hpp"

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
class WineBridgeSystem final : public System {
  public:
    explicit WineBridgeSystem(std::shared_ptr<WineBridge> bridge);

    Status Close(const Context& context, std::string_view directory,
                 std::string_view executable) override;
    // Not found when the bridge cannot be asked.
    std::pair<lumivox::Installed, bool> Installed(std::string_view appId) override;
    Status OpenURL(std::string_view link) override;
    Result<std::int64_t> Run(const Context& context, std::string_view executable,
                             const std::vector<std::string>& arguments) override;
    // False when the bridge cannot be asked.
    bool Running(std::string_view directory) override;
    Status Spawn(std::string_view executable, const std::vector<std::string>& arguments) override;
    // Every failure, the bridge's own included, is the adapter's "アプリを起動できませんでした".
    Status Start(std::string_view executable, std::string_view directory) override;

  private:
    Result<std::string> windowsPath(std::string_view path) const;
    std::string hostPath(std::string_view path) const;
    Result<std::vector<std::string>> runArguments(const std::vector<std::string>& arguments) const;

    std::shared_ptr<WineBridge> bridge_;
};

// The companion's account bridge file, read and decrypted by the bridge for the Wine prefix's
// user. The bridge's errors are the adapter's messages, passed on unchanged.
class WineBridgeFile final : public CorvantisBridgeFile {
  public:
    explicit WineBridgeFile(std::shared_ptr<WineBridge> bridge);
    Result<std::string> readPlaintext() const override;

  private:
    std::shared_ptr<WineBridge> bridge_;
};

}  // namespace lumivox
