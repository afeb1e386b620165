/*
 * Turns the current call stack into text, at most 64 frames with the innermost first.
 */
#include "platform/linux/stack_trace.hpp"

#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace lumivox {

std::string currentStackTrace() {
    std::array<void*, 64> frames{};
    int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    // The names share one allocated block, so a single free releases them; if it is null, frames
    // print as "?".
    std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames.data(), count),
                                                       &std::free);
    std::string trace;
    for (int i = 0; i < count; ++i) {
        trace += "\t";
        trace += names ? names.get()[i] : "?";
        trace += "\n";
    }
    return trace;
}

}  // namespace lumivox
