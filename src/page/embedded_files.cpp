/*
 * Finds an embedded file by exact, case-sensitive name and returns a view of its bytes, not a
 * copy.
 */
#include "page/embedded_files.hpp"

namespace lumivox {

std::span<const std::uint8_t> embeddedWebFile(std::string_view name) {
    for (const EmbeddedFile& file : embeddedWebFiles()) {
        if (file.name == name) {
            return file.bytes;
        }
    }
    return {};
}

}  // namespace lumivox
