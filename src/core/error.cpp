/*
 * Builds errors and chains them: each wrapper keeps its own shared copy of the inner error, so
 * identities outlive any rewording.
 */
#include "core/error.hpp"

namespace lumivox {

Error::Error(std::string text, ErrorIdentity identity)
    : text_(std::move(text)), identity_(identity) {}

Error Error::wrap(const Error& inner, std::string_view pattern) {
    std::string text(pattern);
    if (auto at = text.find("%w"); at != std::string::npos) {
        text.replace(at, 2, inner.text());
    }
    Error outer(std::move(text));
    // The outer identity stays none, so is() can find the inner one only through this link.
    outer.wrapped_ = std::make_shared<const Error>(inner);
    return outer;
}

bool Error::is(ErrorIdentity identity) const {
    for (const Error* e = this; e != nullptr; e = e->wrapped()) {
        if (e->identity_ == identity) {
            return true;
        }
    }
    return false;
}

}  // namespace lumivox
