#pragma once

#include <string>
#include <string_view>

namespace lumivox {

// Letters A to Z lower-cased; every other byte, UTF-8 sequences included, unchanged.
char lowerAscii(char c);
std::string lowerAscii(std::string_view text);

// Whether two texts are the same but for the case of the letters A to Z, as Windows compares
// registry names and INI keys, and URL schemes and hosts compare.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

// Appends one Unicode code point as UTF-8.
void appendUtf8(std::string& out, char32_t c);

}  // namespace lumivox
