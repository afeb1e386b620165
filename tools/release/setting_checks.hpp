#pragma once

#include <string_view>

namespace lumivox::release {

// The forms the build accepts for its settings, so that a setting replaced for one inspect run
// is held to the same rules as one compiled in.

// Dot-separated labels of letters, digits and inner hyphens, each 1 to 63 characters.
bool isHostName(std::string_view text);
// "https://" + host name, without port, path or trailing slash.
bool isHttpsOrigin(std::string_view text);
// An https origin followed by exactly "/download".
bool isDownloadPage(std::string_view text);
// Standard Base64 of a 65-byte uncompressed P-256 point (first byte 0x04).
bool isUpdateKey(std::string_view text);
// Standard Base64 of a 32-byte Ed25519 public key.
bool isCorvantisKey(std::string_view text);
// curl's "HOST:PORT:ADDRESS:PORT"; the address may be an IPv6 address in brackets and any
// part but the separators may be empty.
bool isConnectTo(std::string_view text);

}  // namespace lumivox::release
