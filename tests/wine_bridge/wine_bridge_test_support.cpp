/*
 * Locates the Windows programs the Wine tests need, builds WineBridge objects that run the real
 * bridge in different Wine surroundings, and polls for results that arrive late. Tests check
 * windowsProgramsPresent first, since the path helpers only join names and don't look at the disk.
 * Host paths placed on a Wine command line pass through onDriveZ. A typical test copies a fixture
 * to a scratch folder, starts it, then calls report or its own check inside eventually.
 */
#include "wine_bridge_test_support.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "support/missing_programs.hpp"
#include "wine_bridge_test_paths.hpp"

namespace lumivox::wine_bridge_test {

namespace {

constexpr std::string_view kFixtures[] = {
    "winsys_echo_app.exe",         "winsys_window_app.exe",     "winsys_fake_installer.exe",
    "winsys_fake_uninstaller.exe", "winsys_protect_bridge.exe",
};

constexpr std::string_view kHowToBuild =
    "Build the Windows programs first:\n"
    "  cmake --preset windows && cmake --build --preset windows --target winsys-bridge "
    "winsys_echo_app winsys_window_app winsys_fake_installer winsys_fake_uninstaller "
    "winsys_protect_bridge\n"
    "or configure this build with -DLUMIVOX_WINSYS_BRIDGE=<winsys-bridge.exe> and "
    "-DLUMIVOX_WINSYS_FIXTURE_DIR=<folder of the fixture programs> of another Windows build.";

}  // namespace

// Gathers all the absent programs before answering, so one failure message lists the whole set.
testing::AssertionResult windowsProgramsPresent() {
    std::vector<std::filesystem::path> missing;
    if (!std::filesystem::is_regular_file(kBridgeProgram)) {
        missing.emplace_back(kBridgeProgram);
    }
    for (std::string_view name : kFixtures) {
        if (!std::filesystem::is_regular_file(fixture(name))) {
            missing.push_back(fixture(name));
        }
    }
    return test_support::nothingMissing(missing, kHowToBuild);
}

std::filesystem::path bridgeProgram() {
    return kBridgeProgram;
}

std::filesystem::path fixture(std::string_view name) {
    return std::filesystem::path(kFixtureDir) / name;
}

std::filesystem::path copyFixture(std::string_view name, const std::filesystem::path& destination) {
    std::filesystem::create_directories(destination.parent_path());
    // Overwriting lets a test copy to the same destination twice; without the option a second copy
    // would throw.
    std::filesystem::copy_file(fixture(name), destination,
                               std::filesystem::copy_options::overwrite_existing);
    return destination;
}

// Sets only the command and leaves the rest at its defaults, so a caller can add environment
// entries before making the bridge.
WineBridgeOptions realBridgeOptions() {
    return {.command = wineBridgeCommand(kBridgeProgram)};
}

std::shared_ptr<WineBridge> realBridge() {
    return std::make_shared<WineBridge>(realBridgeOptions());
}

std::shared_ptr<WineBridge> realBridgeWithLocalAppData(const std::filesystem::path& folder) {
    // No space stands before "&&", because cmd would make it part of the variable's value.
    return std::make_shared<WineBridge>(WineBridgeOptions{
        .command = {"wine", "cmd", "/c",
                    "set LOCALAPPDATA=" + onDriveZ(folder) + "&& " + onDriveZ(kBridgeProgram)}});
}

std::shared_ptr<WineBridge> realBridgeOnOwnDesktop() {
    // The process id keeps test processes running at the same time on separate desktops.
    const std::string desktop = "lumivox-test-" + std::to_string(getpid());
    return std::make_shared<WineBridge>(
        WineBridgeOptions{.command = {"wine", "explorer", "/desktop=" + desktop + ",640x480",
                                      onDriveZ(kBridgeProgram)}});
}

std::string newGuid() {
    std::random_device random;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string guid = "{";
    for (int length : {8, 4, 4, 4, 12}) {
        // Only the first group finds the bare "{", so dashes fall between groups: 8-4-4-4-12
        // digits, 38 characters with braces.
        if (guid.size() > 1) {
            guid += '-';
        }
        for (int i = 0; i < length; ++i) {
            guid += "0123456789ABCDEF"[digit(random)];
        }
    }
    return guid + "}";
}

std::optional<json::Value> report(const std::filesystem::path& program) {
    // The fixtures move a finished report into place, so a report is never read half-written.
    std::ifstream in(program.string() + ".report.json", std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value and is reported
    // like a missing file.
    auto parsed = json::Value::parse(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>(), nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Asked before the clock is read, so the condition runs at least once even with a limit of
        // zero.
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Expects an absolute path: "/tmp/a.exe" becomes "Z:\tmp\a.exe", while a relative one would lack
// the root backslash.
std::string onDriveZ(const std::filesystem::path& hostPath) {
    std::string text = "Z:" + hostPath.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

}  // namespace lumivox::wine_bridge_test
