#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "options/settings_options.hpp"

namespace lumivox::headless {

// The host's command line: the settings options, "--version V" (the launcher's own version)
// and "--world DIR" (the scripted system). Each option takes one value, as "--name value" or
// "--name=value"; only "--connect-to" may repeat.
struct HostOptions {
    SettingsOverrides overrides;
    std::optional<std::filesystem::path> world;
};

// Fails with a usage message.
std::expected<HostOptions, std::string> parseHostOptions(std::span<const std::string_view> args);

}  // namespace lumivox::headless
