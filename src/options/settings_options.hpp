#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/settings.hpp"
#include "platform/linux/curl_transport.hpp"

// The command-line options by which the release tool and the headless host replace the build's
// settings and point the transport at test servers: "--default-server", "--main-site",
// "--companion-host", "--update-host", "--download-page", "--update-key", "--corvantis-key",
// "--connect-to" (repeatable) and "--cacert". A replaced setting is held to the same forms as one
// compiled in.
namespace lumivox {

struct SettingsOverrides {
    Settings settings = Settings::fromBuild();
    CurlTransportOptions transport;
};

enum class SettingsOptionUse {
    notOurs,  // the name is none of the options above
    applied,
};

// Applies one option given as its name (with the leading "--") and value. Fails with a message
// that names the option and the form it wants.
std::expected<SettingsOptionUse, std::string> applySettingsOption(SettingsOverrides& overrides,
                                                                  std::string_view name,
                                                                  std::string_view value);

// Whether the option may be given more than once.
bool isRepeatableSettingsOption(std::string_view name);

// The forms the build accepts for its settings.
// Dot-separated labels of letters, digits and inner hyphens, each 1 to 63 characters.
bool isHostName(std::string_view text);
// "https://" + host name, without port, path or trailing slash.
bool isHttpsOrigin(std::string_view text);
// An https origin as above, or one followed by ":" and a port from 1 to 65535 written without
// leading zeros.
bool isHttpsOriginWithOptionalPort(std::string_view text);
// An https origin followed by exactly "/download".
bool isDownloadPage(std::string_view text);
// Standard Base64 of a 65-byte uncompressed P-256 point (first byte 0x04).
bool isUpdateKey(std::string_view text);
// Standard Base64 of a 32-byte Ed25519 public key.
bool isCorvantisKey(std::string_view text);
// curl's "HOST:PORT:ADDRESS:PORT"; the address may be an IPv6 address in brackets and any part
// but the separators may be empty.
bool isConnectTo(std::string_view text);

}  // namespace lumivox
