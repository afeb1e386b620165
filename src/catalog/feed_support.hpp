#pragma once

#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace lumivox {

// The error for a feed exchange that could not complete. When the caller's own context has
// ended, the error wraps the context's, so callers can still tell a cancelled refresh from an
// unreachable host; a feed's private time-out alone does not count as the caller's end.
Error feedExchangeFailure(const Context& caller, std::string message);

// `key` when it holds bytes, else the built-in Base64 text decoded; a built-in text that does
// not decode yields no bytes, which no verification accepts.
Bytes keyOrBuiltIn(const Bytes& key, std::string_view builtInBase64);

}  // namespace lumivox
