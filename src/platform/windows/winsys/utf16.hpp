#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace lumivox::winsys {

// UTF-8 text as Windows calls take it. Fails on text that is not UTF-8 and on a NUL character,
// which a Windows string cannot carry (it would silently cut the text short).
Result<std::wstring> toUtf16(std::string_view text);

// Text from Windows as the rest of the launcher takes it; unpaired surrogates, which UTF-8
// cannot express, become U+FFFD.
std::string toUtf8(std::wstring_view text);

}  // namespace lumivox::winsys
