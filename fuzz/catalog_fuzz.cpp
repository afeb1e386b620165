// Catalog documents from the catalog server and the feeds: decoding, and the sanitiser that
// decides what of them reaches the manager.
//
// Input: one byte choosing the server and the source (a plain catalog or a verified feed),
// then the document.
#include <set>
#include <string>

#include "catalog/catalog.hpp"
#include "catalog/version_rules.hpp"
#include "catalog_oracle.hpp"
#include "core/url.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace lumivox;

constexpr std::string_view kServers[] = {
    "https://catalog.lumivox.example",
    "http://127.0.0.1:8080",
    "https://catalog.lumivox.example:8443/",
    "https://Catalog.Lumivox.Example",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t choice = data[0];
    const std::string_view document = fuzz::asText(data + 1, size - 1);

    auto decoded = decodeCatalog(document);
    if (!decoded) {
        return 0;
    }
    // What is written for the page and the tools reads back as the same catalog.
    const std::string written = toJson(*decoded).dump();
    auto reread = decodeCatalog(written);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(toJson(*reread).dump() == written);

    ClientEnvironment environment;
    Client client = NewClient(kServers[choice % std::size(kServers)], std::move(environment));
    Catalog catalog = std::move(*decoded);
    catalog.verifiedFallback = (choice & 0x80) != 0;
    const std::size_t offered = catalog.Apps.size();
    auto sanitised = client.checked(std::move(catalog));
    if (!sanitised) {
        return 0;
    }
    FUZZ_CHECK(sanitised->Apps.size() <= offered);
    fuzz::checkSanitised(client, *sanitised);
    // The sanitiser keeps what it has already kept.
    auto again = client.checked(*sanitised);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(toJson(*again).dump() == toJson(*sanitised).dump());
    return 0;
}
