#include <array>
#include <memory>

#include "catalog/catalog.hpp"
#include "core/context.hpp"
#include "core/settings.hpp"
#include "options/settings_options.hpp"
#include "platform/linux/curl_transport.hpp"
#include "release/arguments.hpp"
#include "release/catalog_report.hpp"
#include "release/commands.hpp"
#include "release/files.hpp"
#include "release/fixed_clock.hpp"

namespace lumivox::release {
namespace {

constexpr std::array<OptionSpec, 11> kOptions = {{
    {.name = "--server"},
    {.name = "--default-server"},
    {.name = "--main-site"},
    {.name = "--companion-host"},
    {.name = "--update-host"},
    {.name = "--download-page"},
    {.name = "--update-key"},
    {.name = "--corvantis-key"},
    {.name = "--connect-to", .repeatable = true},
    {.name = "--cacert"},
    {.name = "--now"},
}};

// The build's settings and transport with the ones given on the command line put in their
// place, held to the same forms as settings compiled in.
std::expected<SettingsOverrides, Failure> overridesFor(const Arguments& arguments) {
    SettingsOverrides overrides;
    for (const OptionSpec& option : kOptions) {
        if (option.name == "--server" || option.name == "--now") {
            continue;
        }
        std::vector<std::string> given =
            option.repeatable ? arguments.values(option.name) : std::vector<std::string>();
        if (!option.repeatable) {
            if (auto value = arguments.value(option.name)) {
                given.push_back(*value);
            }
        }
        for (const std::string& value : given) {
            if (option.name == "--cacert") {
                // Read once here so a missing or unreadable file is named as such rather than
                // showing up later as a TLS failure of every feed.
                constexpr std::size_t kCaFileLimit = 16 * 1024 * 1024;
                if (auto readable = readSmallFile(value, kCaFileLimit); !readable) {
                    return std::unexpected(readable.error());
                }
            }
            auto applied = applySettingsOption(overrides, option.name, value);
            if (!applied) {
                // A malformed mapping is a mistake in the command; a malformed setting is
                // refused like the build's configure step refuses it.
                return option.name == "--connect-to" ? usageError(applied.error())
                                                     : inputError(applied.error());
            }
        }
    }
    return overrides;
}

}  // namespace

Outcome inspect(std::span<const std::string_view> args) {
    auto parsed = Arguments::parse(args, kOptions, {});
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    ClientEnvironment environment;
    if (auto now = parsed->value("--now")) {
        auto seconds = parseSeconds("--now", *now);
        if (!seconds) {
            return std::unexpected(seconds.error());
        }
        environment.clock = std::make_shared<FixedClock>(*seconds);
    }
    auto overrides = overridesFor(*parsed);
    if (!overrides) {
        return std::unexpected(overrides.error());
    }
    environment.settings = overrides->settings;
    environment.transport = std::make_shared<CurlTransport>(std::move(overrides->transport));

    // As with the launcher's environment variable, an empty server means the default one.
    std::string server = parsed->value("--server").value_or("");
    if (server.empty()) {
        server = overrides->settings.defaultServer;
    }
    Client client = NewClient(server, std::move(environment));
    auto catalog = client.Catalog(Context::background());
    if (!catalog) {
        return std::unexpected(Failure{Failure::Kind::verbatim, catalog.error().text()});
    }
    return catalogReport(*catalog);
}

}  // namespace lumivox::release
