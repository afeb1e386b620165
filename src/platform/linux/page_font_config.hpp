#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace lumivox {

// The launcher's page asks for "Noto Sans JP" first, a family that few Linux systems have under
// that name, though most that can show Japanese have the same design as "Noto Sans CJK JP".
// Without a match for any of the page's families, WebKit falls back character by character
// through fontconfig, which costs the page's first paint tens of milliseconds and can set kana
// and kanji in different fonts. This configuration is the system's own, read through its
// file, with the page's family accepted as that design (or another Japanese sans-serif the
// system has) wherever the family itself is missing. It changes no other lookup.
std::string pageFontConfig(const std::filesystem::path& systemConfig);

// fontconfig's own configuration file on this system, as it reads it when no variable names
// another.
std::filesystem::path systemFontConfig();

// Writes `text` as the file `name` in `folder` (made if missing) unless it
// already holds exactly that, replacing it whole so that a process starting meanwhile reads the
// old file or the new one, never a part. Returns the file's path.
Result<std::filesystem::path> writeConfigFile(const std::filesystem::path& folder,
                                              std::string_view name, std::string_view text);

}  // namespace lumivox
