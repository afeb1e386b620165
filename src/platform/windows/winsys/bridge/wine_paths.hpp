#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

// Translation between Wine's Windows paths and the paths of the host that runs Wine. Only a
// process running under Wine can answer; on Windows itself both fail.
namespace lumivox::winsys {

// The host's path of a full Windows path ("Z:\tmp\x" is "/tmp/x"; "C:\..." lies in the prefix).
Result<std::string> hostPathOf(std::string_view windowsPath);

// The Windows path under which Wine shows an absolute host path.
Result<std::string> windowsPathOf(std::string_view hostPath);

}  // namespace lumivox::winsys
