#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "launcher/child_program.hpp"

namespace lumivox::launcher_test {

// Makes the Wine prefix that `environment` names (its WINEPREFIX is `prefix`) and waits for the
// session that made it to end, which is when its registry reaches its files. Judged by those
// files, not by wineboot's status: on a Wine without its 32-bit half wineboot can end with 1
// for the part it could not set up while the prefix is whole. Returns what went wrong, with
// wineboot's output, or nothing when the prefix is whole.
std::string makeWinePrefix(const std::filesystem::path& prefix,
                           const EnvironmentChanges& environment, std::chrono::milliseconds limit);

}  // namespace lumivox::launcher_test
