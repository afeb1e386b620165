#pragma once

#include <filesystem>

namespace lumivox {

// Where the launcher finds winsys-bridge.exe: beside its own executable when it is there (an
// installed or copied build), else where this build's Windows tree puts it. The path may not
// exist; starting the bridge then fails and says so.
std::filesystem::path locateWinsysBridge();

}  // namespace lumivox
