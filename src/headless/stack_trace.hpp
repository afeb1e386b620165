#pragma once

#include <string>

namespace lumivox::headless {

// The calling thread's stack, one frame a line, as far as the C library can name the frames.
std::string currentStackTrace();

}  // namespace lumivox::headless
