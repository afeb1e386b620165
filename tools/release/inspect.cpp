#include <array>
#include <memory>

#include "core/catalog.hpp"
#include "core/context.hpp"
#include "core/settings.hpp"
#include "platform/curl_transport.hpp"
#include "release/arguments.hpp"
#include "release/catalog_report.hpp"
#include "release/commands.hpp"
#include "release/files.hpp"
#include "release/fixed_clock.hpp"
#include "release/setting_checks.hpp"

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

struct SettingOverride {
    std::string_view option;
    std::string Settings::*field;
    bool (*valid)(std::string_view);
    std::string_view form;
};

const std::array<SettingOverride, 7> kSettingOverrides = {{
    {"--default-server", &Settings::defaultServer, isHttpsOrigin,
     "an https origin without port, path or trailing slash"},
    {"--main-site", &Settings::mainSite, isHttpsOrigin,
     "an https origin without port, path or trailing slash"},
    {"--companion-host", &Settings::companionHost, isHttpsOrigin,
     "an https origin without port, path or trailing slash"},
    {"--update-host", &Settings::updateHost, isHostName, "a bare host name"},
    {"--download-page", &Settings::downloadPage, isDownloadPage,
     "an https address on a host without port whose path is /download"},
    {"--update-key", &Settings::updateKey, isUpdateKey,
     "88 characters of standard Base64 holding a 65-byte uncompressed P-256 point"},
    {"--corvantis-key", &Settings::corvantisKey, isCorvantisKey,
     "44 characters of standard Base64 holding a 32-byte Ed25519 key"},
}};

// The build's settings with the ones given on the command line put in their place.
std::expected<Settings, Failure> settingsFor(const Arguments& arguments) {
    Settings settings = Settings::fromBuild();
    for (const SettingOverride& setting : kSettingOverrides) {
        if (auto value = arguments.value(setting.option)) {
            if (!setting.valid(*value)) {
                return inputError(std::string(setting.option) + " \"" + *value + "\" must be " +
                                  std::string(setting.form));
            }
            settings.*setting.field = *value;
        }
    }
    return settings;
}

std::expected<CurlTransportOptions, Failure> transportFor(const Arguments& arguments) {
    CurlTransportOptions options;
    for (const std::string& mapping : arguments.values("--connect-to")) {
        if (!isConnectTo(mapping)) {
            return usageError("--connect-to \"" + mapping + "\" is not HOST:PORT:ADDRESS:PORT");
        }
        options.connectTo.push_back(mapping);
    }
    if (auto caFile = arguments.value("--cacert")) {
        // Read once here so a missing or unreadable file is named as such rather than showing
        // up later as a TLS failure of every feed.
        constexpr std::size_t kCaFileLimit = 16 * 1024 * 1024;
        if (auto readable = readSmallFile(*caFile, kCaFileLimit); !readable) {
            return std::unexpected(readable.error());
        }
        options.caFile = *caFile;
    }
    return options;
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
    auto settings = settingsFor(*parsed);
    if (!settings) {
        return std::unexpected(settings.error());
    }
    auto transport = transportFor(*parsed);
    if (!transport) {
        return std::unexpected(transport.error());
    }
    environment.settings = *settings;
    environment.transport = std::make_shared<CurlTransport>(std::move(*transport));

    // As with the launcher's environment variable, an empty server means the default one.
    std::string server = parsed->value("--server").value_or("");
    if (server.empty()) {
        server = settings->defaultServer;
    }
    Client client = NewClient(server, std::move(environment));
    auto catalog = client.Catalog(Context::background());
    if (!catalog) {
        return std::unexpected(Failure{Failure::Kind::verbatim, catalog.error().text()});
    }
    return catalogReport(*catalog);
}

}  // namespace lumivox::release
