/*
 * Holds the two helpers that both signed-feed clients share: picking the error for a broken
 * exchange and picking the key to verify with.
 */
#include "catalog/feed_support.hpp"

#include <utility>

namespace lumivox {

Error feedExchangeFailure(const Context& caller, std::string message) {
    if (auto ended = caller.err()) {
        return Error::wrap(*ended, message);
    }
    return Error(std::move(message));
}

Bytes keyOrBuiltIn(const Bytes& key, std::string_view builtInBase64) {
    if (!key.empty()) {
        return key;
    }
    return base64Decode(builtInBase64).value_or(Bytes{});
}

}  // namespace lumivox
