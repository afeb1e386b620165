/*
 * Resolves the running executable through /proc/self/exe and looks for a regular file beside it;
 * if either step fails, it falls through to the path fixed at build time.
 */
#include "platform/linux/wine/wine_bridge_location.hpp"

#include <system_error>

#include "wine_bridge_build_path.hpp"

namespace lumivox {

std::filesystem::path locateWinsysBridge() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto beside = self.parent_path() / "winsys-bridge.exe";
        if (std::filesystem::is_regular_file(beside, error)) {
            return beside;
        }
    }
    return std::filesystem::path(kBuiltWinsysBridge);
}

}  // namespace lumivox
