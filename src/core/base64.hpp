#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivox {

using Bytes = std::vector<std::uint8_t>;

// RFC 4648 standard alphabet (+ and /) with "=" padding.
std::string base64Encode(std::span<const std::uint8_t> data);
// URL-safe alphabet (- and _) without padding.
std::string base64UrlEncode(std::span<const std::uint8_t> data);

// Strict decoders: a character of the other alphabet, white space, "=" where none belongs,
// missing padding (standard) or an impossible length fails with nothing.
std::optional<Bytes> base64Decode(std::string_view text);
std::optional<Bytes> base64UrlDecode(std::string_view text);

}  // namespace lumivox
