#include "headless/host_options.hpp"

#include <set>

#include "catalog/version_rules.hpp"

namespace lumivox::headless {

std::expected<HostOptions, std::string> parseHostOptions(std::span<const std::string_view> args) {
    HostOptions options;
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (!arg.starts_with("--")) {
            return std::unexpected("unexpected argument " + std::string(arg));
        }
        std::string_view name = arg;
        std::string value;
        if (auto equals = arg.find('='); equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return std::unexpected(std::string(name) + " needs a value");
        }
        if (!seen.emplace(name).second && !isRepeatableSettingsOption(name)) {
            return std::unexpected(std::string(name) + " may be given only once");
        }
        if (name == "--version") {
            if (!isVersion(value)) {
                return std::unexpected("--version \"" + value +
                                       "\" must be three dot-separated numbers");
            }
            options.overrides.settings.version = value;
            continue;
        }
        if (name == "--world") {
            std::error_code error;
            if (!std::filesystem::is_directory(value, error)) {
                return std::unexpected("--world \"" + value + "\" is not a directory");
            }
            options.world = std::filesystem::absolute(value, error);
            continue;
        }
        auto used = applySettingsOption(options.overrides, name, value);
        if (!used) {
            return std::unexpected(used.error());
        }
        if (*used == SettingsOptionUse::notOurs) {
            return std::unexpected("unknown option " + std::string(name));
        }
    }
    return options;
}

}  // namespace lumivox::headless
