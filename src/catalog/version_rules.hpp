#pragma once

#include <string_view>
#include <vector>

#include "catalog/catalog_records.hpp"

namespace lumivox {

// The validation patterns every catalog source is held to. Each accepts the whole text only:
// a trailing line break fails, and lengths count code points.

// Three dot-separated parts, each "0" or 1 to 9 digits without a leading zero.
bool isVersion(std::string_view text);
// As isVersion with at most 5 digits a part: the companion's releases.
bool isCorvantisVersion(std::string_view text);
// Exactly 64 hexadecimal digits, either case.
bool isDigest(std::string_view text);
// A catalog id: a lower-case ASCII letter, then up to 31 lower-case letters, digits or hyphens.
bool isCatalogId(std::string_view text);
// An installer AppId: a GUID in braces, upper-case hexadecimal digits.
bool isInstallerAppId(std::string_view text);
// A Windows file name of 1 to 120 code points without \ / : * ? " < > | or control
// characters, followed by ".exe" in lower case.
bool isExecutableName(std::string_view text);

// -1 when `a` is older than `b`, 0 when equal, 1 when newer. Text that is not a version is
// older than every version and equal to any other such text.
int CompareVersions(std::string_view a, std::string_view b);

// Fresh copies of the three suite entries compiled into the program, in their fixed order.
std::vector<App> suiteApps();

}  // namespace lumivox
