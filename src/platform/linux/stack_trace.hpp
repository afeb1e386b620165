#pragma once

#include <string>

namespace lumivox {

// The calling thread's stack, one frame a line, as far as the C library can name the frames.
std::string currentStackTrace();

}  // namespace lumivox
