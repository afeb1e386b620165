/*
 * Zeroes a string's bytes in place, and recurses through a parsed document to do so for its
 * strings.
 */
#include "core/secret_text.hpp"

#include <cstddef>

namespace lumivox {

void wipe(std::string& text) noexcept {
    volatile char* bytes = text.data();
    for (std::size_t at = 0; at < text.size(); ++at) {
        bytes[at] = '\0';
    }
    // Comes after the loop, which needs the old length.
    text.clear();
}

void wipeStrings(json::Value& document) noexcept {
    if (document.is_string()) {
        wipe(document.get_ref<std::string&>());
    } else if (document.is_structured()) {
        for (json::Value& item : document) {
            wipeStrings(item);
        }
    }
}

}  // namespace lumivox
