/*
 * Applies command-line overrides of the program's settings and checks each value's form before
 * storing it. Options that fill one text setting are rows of a table pairing the name with a
 * field, a check and the wording for the error; `--connect-to` and `--cacert` go to the transport
 * and are handled apart. The checks build on one another, from host labels up to origins and the
 * download page.
 */
#include "options/settings_options.hpp"

#include <algorithm>
#include <array>
#include <fstream>

#include "core/base64.hpp"

namespace lumivox {

namespace {

// ASCII only and independent of the locale, unlike `std::isalnum`, so an accented letter never
// passes as part of a host name.
bool isAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isLabel(std::string_view label) {
    return !label.empty() && label.size() <= 63 && isAlphanumeric(label.front()) &&
           isAlphanumeric(label.back()) &&
           std::ranges::all_of(label, [](char c) { return isAlphanumeric(c) || c == '-'; });
}

bool isPort(std::string_view text) {
    return text.size() <= 5 &&
           std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A port number from 1 to 65535 without leading zeros, so that every address built from an
// origin writes the port the same way and host comparisons "as written" agree.
bool isOriginPort(std::string_view text) {
    if (text.empty() || text.size() > 5 || text.front() == '0' ||
        !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // Five digits at most were let through, so the value cannot exceed 99999 and fits an int;
    // 65536 is refused below.
    int value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
    }
    return value <= 65535;
}

constexpr std::string_view kOriginForm = "an https origin without port, path or trailing slash";
constexpr std::string_view kOriginWithPortForm =
    "an https origin, optionally with a port, without path or trailing slash";

struct SettingOption {
    std::string_view name;
    std::string Settings::*field;
    bool (*valid)(std::string_view);
    std::string_view form;
};

// The size must equal the number of rows. A spare element would have an empty name and a null
// check, which an empty option name would then call.
const std::array<SettingOption, 7> kSettingOptions = {{
    {"--default-server", &Settings::defaultServer, isHttpsOrigin, kOriginForm},
    {"--main-site", &Settings::mainSite, isHttpsOriginWithOptionalPort, kOriginWithPortForm},
    {"--companion-host", &Settings::companionHost, isHttpsOriginWithOptionalPort,
     kOriginWithPortForm},
    {"--update-host", &Settings::updateHost, isHostName, "a bare host name"},
    {"--download-page", &Settings::downloadPage, isDownloadPage,
     "an https address on a host without port whose path is /download"},
    {"--update-key", &Settings::updateKey, isUpdateKey,
     "88 characters of standard Base64 holding a 65-byte uncompressed P-256 point"},
    {"--corvantis-key", &Settings::corvantisKey, isCorvantisKey,
     "44 characters of standard Base64 holding a 32-byte Ed25519 key"},
}};

}  // namespace

// An error means the option is known but its value is not acceptable, and the overrides are then
// unchanged. `notOurs` leaves the name for the caller to deal with.
std::expected<SettingsOptionUse, std::string> applySettingsOption(SettingsOverrides& overrides,
                                                                  std::string_view name,
                                                                  std::string_view value) {
    for (const SettingOption& option : kSettingOptions) {
        if (option.name != name) {
            continue;
        }
        if (!option.valid(value)) {
            return std::unexpected(std::string(name) + " \"" + std::string(value) + "\" must be " +
                                   std::string(option.form));
        }
        overrides.settings.*option.field = std::string(value);
        return SettingsOptionUse::applied;
    }
    if (name == "--connect-to") {
        if (!isConnectTo(value)) {
            return std::unexpected("--connect-to \"" + std::string(value) +
                                   "\" is not HOST:PORT:ADDRESS:PORT");
        }
        // Each use adds an entry, in the order given, whereas the other options overwrite their
        // earlier value; `isRepeatableSettingsOption` must agree with this.
        overrides.transport.connectTo.emplace_back(value);
        return SettingsOptionUse::applied;
    }
    if (name == "--cacert") {
        // Opened once here so that a missing file is named as such rather than showing up
        // later as a TLS failure of every request.
        if (!std::ifstream(std::string(value), std::ios::binary)) {
            return std::unexpected("--cacert \"" + std::string(value) + "\" cannot be read");
        }
        overrides.transport.caFile = std::string(value);
        return SettingsOptionUse::applied;
    }
    return SettingsOptionUse::notOurs;
}

bool isRepeatableSettingsOption(std::string_view name) {
    return name == "--connect-to";
}

bool isHostName(std::string_view text) {
    // Checks one label per round. Empty labels fail, so `a..b`, a leading dot and the trailing dot
    // of `example.com.` are all refused, as is an empty text.
    while (true) {
        auto dot = text.find('.');
        if (!isLabel(text.substr(0, dot))) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(dot + 1);
    }
}

bool isHttpsOrigin(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    return text.starts_with(scheme) && isHostName(text.substr(scheme.size()));
}

bool isHttpsOriginWithOptionalPort(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    if (!text.starts_with(scheme)) {
        return false;
    }
    std::string_view authority = text.substr(scheme.size());
    auto colon = authority.find(':');
    if (colon == std::string_view::npos) {
        return isHostName(authority);
    }
    return isHostName(authority.substr(0, colon)) && isOriginPort(authority.substr(colon + 1));
}

bool isDownloadPage(std::string_view text) {
    constexpr std::string_view path = "/download";
    return text.ends_with(path) && isHttpsOrigin(text.substr(0, text.size() - path.size()));
}

bool isUpdateKey(std::string_view text) {
    auto key = base64Decode(text);
    // An uncompressed P-256 point is the byte 0x04 followed by two 32-byte coordinates, 65 bytes
    // in all.
    return key && key->size() == 65 && key->front() == 0x04;
}

bool isCorvantisKey(std::string_view text) {
    auto key = base64Decode(text);
    return key && key->size() == 32;
}

bool isConnectTo(std::string_view text) {
    // HOST:PORT
    auto first = text.find(':');
    if (first == std::string_view::npos) {
        return false;
    }
    std::string_view rest = text.substr(first + 1);
    auto second = rest.find(':');
    if (second == std::string_view::npos || !isPort(rest.substr(0, second))) {
        return false;
    }
    rest.remove_prefix(second + 1);
    // ADDRESS:PORT, with an IPv6 address in brackets
    std::size_t addressEnd = 0;
    // The colons inside an IPv6 address must not end it. For `[::1]:8443` the bracket closes at
    // index 4, so `addressEnd` is 5, the position of the colon before the port.
    if (rest.starts_with('[')) {
        auto close = rest.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        addressEnd = close + 1;
    } else {
        // Without a colon `find` gives `npos`, which `substr` would answer with an exception.
        // Capped at the size, it yields an empty piece that is not ":", and the value is refused.
        addressEnd = std::min(rest.find(':'), rest.size());
    }
    return rest.substr(addressEnd, 1) == ":" && isPort(rest.substr(addressEnd + 1));
}

}  // namespace lumivox
