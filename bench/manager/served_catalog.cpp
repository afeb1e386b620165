/*
 * Serves one fixed JSON document at /v1/launcher on a loopback server and returns a client that
 * reads it through CurlTransport.
 */
#include "served_catalog.hpp"

#include <utility>

#include "platform/linux/curl_transport.hpp"

namespace lumivox::bench {

std::shared_ptr<const Client> servedCatalogClient(test_support::LoopbackServer& server,
                                                  std::string document) {
    server.routes().Get("/v1/launcher",
                        [document = std::move(document)](const auto&, auto& response) {
                            response.set_content(document, "application/json");
                        });
    // The route is registered before the start, so the first request already finds it.
    server.start();
    ClientEnvironment environment;
    environment.transport = std::make_shared<CurlTransport>();
    return std::make_shared<const Client>(NewClient(server.url("/"), environment));
}

}  // namespace lumivox::bench
