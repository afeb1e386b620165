#pragma once

#include <string>

#include "core/system.hpp"

namespace lumivox::winsys {

// The companion's account bridge file, "CorvantisDesktop\launcher-bridge.dpapi" in the local
// application-data folder (%LocalAppData%), decrypted for the current Windows user. Read
// afresh at every call: a companion that restarts on another port is found at the next one.
class DpapiBridgeFile final : public CorvantisBridgeFile {
  public:
    Result<std::string> readPlaintext() const override;
};

}  // namespace lumivox::winsys
