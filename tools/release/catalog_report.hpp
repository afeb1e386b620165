#pragma once

#include <string>

#include "catalog/catalog_records.hpp"

namespace lumivox::release {

// One JSON object describing a catalog as the launcher would hold it after a refresh:
// {"verifiedFallback", "warnings", "apps", "launcher" (only when present)}. Each app carries
// the keys the page receives, in declaration order, and, for a verified companion release,
// "corvantis" with the signed record.
std::string catalogReport(const Catalog& catalog);

}  // namespace lumivox::release
