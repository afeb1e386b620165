/*
 * Boots a Wine prefix, lets its server finish, and accepts the result only if both registry files
 * are there.
 */
#include "launcher/wine_prefix.hpp"

namespace lumivox::launcher_test {

std::string makeWinePrefix(const std::filesystem::path& prefix,
                           const EnvironmentChanges& environment, std::chrono::milliseconds limit) {
    const Finished boot = runProgram({"wineboot", "-i"}, environment, limit);
    runProgram({"wineserver", "-w"}, environment, limit);
    std::error_code error;
    // Passing an error_code makes an unreadable path count as a missing file instead of throwing.
    if (std::filesystem::is_regular_file(prefix / "system.reg", error) &&
        std::filesystem::is_regular_file(prefix / "user.reg", error)) {
        return {};
    }
    return "wineboot -i made no whole prefix in " + prefix.string() + " (it ended with " +
           (boot.status ? std::to_string(*boot.status) : std::string("no status")) + "):\n" +
           boot.output;
}

}  // namespace lumivox::launcher_test
