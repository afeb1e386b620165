#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "release/outcome.hpp"

namespace lumivox::release {

// One answer of the local catalog server.
struct ServedDocument {
    std::string contentType;
    std::string body;
};

// Everything a local catalog server answers, keyed by the decoded request path: the catalog
// at "/v1/launcher", the legacy per-app documents, the manual page and the installer files
// under "/files/". Nothing outside this map is ever served.
struct ServedCatalog {
    std::map<std::string, ServedDocument> documents;
    // One line per published installer: what a reader checks against the files.
    std::vector<std::string> summary;
};

// Builds the catalog for a server at `origin` ("http://127.0.0.1:PORT") from a description
// (the catalog's own form, with "installer": a file name in `folder` in place of the installer's
// address and digest) and the installer files, which are read whole and digested here. Refuses
// a description whose entries the launcher would drop or publish without their installer.
std::expected<ServedCatalog, Failure> buildServedCatalog(const std::string& descriptionPath,
                                                         const std::string& folder,
                                                         const std::string& origin);

}  // namespace lumivox::release
