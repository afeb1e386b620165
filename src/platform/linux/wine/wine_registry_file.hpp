#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivox {

// The string values (REG_SZ and REG_EXPAND_SZ, unexpanded) of one key, names and values in
// UTF-8 as stored.
using RegistryStrings = std::vector<std::pair<std::string, std::string>>;

// Reads one key from the text of a registry file that Wine keeps in its prefix ("user.reg"
// for HKEY_CURRENT_USER, "system.reg" for HKEY_LOCAL_MACHINE). `keyPath` is relative to the
// file's root, with single backslashes ("Software\Microsoft\..."), matched ignoring ASCII
// case as Windows does. Nothing when the file has no such key.
std::optional<RegistryStrings> readWineRegistryKey(std::string_view fileText,
                                                   std::string_view keyPath);

// A value by name, ignoring ASCII case; empty text when the key has no such string value.
std::string registryString(const RegistryStrings& values, std::string_view name);

}  // namespace lumivox
