#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "platform/linux/wine/wine_bridge.hpp"

namespace lumivox::wine_bridge_test {

// Whether winsys-bridge.exe and the fixture programs of the Windows build are there; when not,
// the message names what is missing and how to build it.
testing::AssertionResult windowsProgramsPresent();

// winsys-bridge.exe of the Windows build the tests were configured with.
std::filesystem::path bridgeProgram();
// A fixture program of the Windows build (tests/winsys/fixtures).
std::filesystem::path fixture(std::string_view name);
// Copies a fixture program to `destination`, making its folder.
std::filesystem::path copyFixture(std::string_view name, const std::filesystem::path& destination);

// The real bridge under Wine.
WineBridgeOptions realBridgeOptions();
std::shared_ptr<WineBridge> realBridge();
// The real bridge with the user's local application-data folder moved to `folder`. Wine sets
// that variable from the prefix's registry over whatever the host's environment says, so a
// Windows parent sets it for the bridge.
std::shared_ptr<WineBridge> realBridgeWithLocalAppData(const std::filesystem::path& folder);

// The real bridge on a Wine desktop of its own, made under this process's X display: the shared
// default desktop may have been brought up by a Wine session without one, where no window can
// be made. The programs the bridge starts inherit its desktop.
std::shared_ptr<WineBridge> realBridgeOnOwnDesktop();

// A fresh installer id: a GUID in braces.
std::string newGuid();

// What a fixture program reported of its start ("<program>.report.json"), once it has.
std::optional<json::Value> report(const std::filesystem::path& program);
// Asks `condition` until it holds or `limit` has passed; whether it held.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

// Wine's default drive mapping of a host path: "Z:" and the path with backslashes.
std::string onDriveZ(const std::filesystem::path& hostPath);

}  // namespace lumivox::wine_bridge_test
