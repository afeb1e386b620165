#pragma once

#include <memory>
#include <string>

#include "catalog/catalog.hpp"
#include "support/loopback_server.hpp"

namespace lumivox::bench {

// Starts `server` answering the catalog request with `document`, and returns a catalog client
// of it over the Linux transport, as the launcher's own.
std::shared_ptr<const Client> servedCatalogClient(test_support::LoopbackServer& server,
                                                  std::string document);

}  // namespace lumivox::bench
