// The catalog server under a product-like host name over HTTPS. The servers stand in for such
// hosts through options only the libcurl transport offers to tests (connect-to and a custom
// certificate authority), so this program is built on Linux only.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalog/catalog.hpp"
#include "platform/linux/curl_transport.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch_directory.hpp"
#include "support/test_certificates.hpp"

namespace lumivox {
namespace {

using test_support::LoopbackServer;

// Has the 64 characters of a SHA-256 digest written in hex. No installer is fetched in this test,
// so the digest is never compared with a file.
const std::string kDigest = std::string(64, 'a');

ClientEnvironment environmentWith(std::shared_ptr<HttpTransport> transport) {
    ClientEnvironment environment;
    environment.transport = std::move(transport);
    return environment;
}

// `extra` is pasted in raw after a trailing comma, so it must hold at least one complete JSON
// member and must not end in a comma; an empty string would leave the object malformed.
std::string appJson(std::string_view id, std::string_view extra) {
    return R"({"id": ")" + std::string(id) + R"(", "name": "App )" + std::string(id) +
           R"(", "app_id": "{11111111-2222-3333-4444-555555555555}", )"
           R"("executable": "App.exe", "latest": "1.0.0", )" +
           std::string(extra) + "}";
}

TEST(CatalogServerTls, ProductLikeHostOverHttpsWithTestAuthority) {
    test_support::TestCertificateAuthority authority;
    test_support::ScratchDirectory scratch;
    auto caFile = scratch.path() / "ca.pem";
    authority.writeCertificate(caFile);
    // The certificate names the product host, not the loopback address, because the client checks
    // it against the host in the URL.
    LoopbackServer server(authority.issueServerCertificate({"catalog.custom.example"}));
    std::string installer = "https://catalog.custom.example/files/p.exe";
    server.routes().Get("/v1/launcher", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            R"({"apps": [)" +
                appJson("pellin", R"("installer_url": ")" + installer +
                                      R"(", "installer_sha256": ")" + kDigest + R"(")") +
                "]}",
            "application/json");
    });
    server.start();
    CurlTransportOptions options;
    // Connections meant for port 443 of the product host go to the loopback server, while the URL,
    // and so the TLS name check, keeps the product host.
    options.connectTo = {server.connectTo("catalog.custom.example:443")};
    options.caFile = caFile.string();
    Client client = NewClient("https://catalog.custom.example/",
                              environmentWith(std::make_shared<CurlTransport>(options)));
    auto catalog = client.primaryCatalog(Context::background());
    ASSERT_TRUE(catalog) << catalog.error().text();
    ASSERT_EQ(catalog->Apps.size(), 1u);
    EXPECT_EQ(catalog->Apps[0].InstallerURL, installer);

    // The same server without trusting the test authority is unreachable.
    CurlTransportOptions untrusted;
    // The redirection is kept and just caFile is left unset, so the failure below comes from
    // missing trust and not from an unreachable address.
    untrusted.connectTo = options.connectTo;
    Client strict = NewClient("https://catalog.custom.example",
                              environmentWith(std::make_shared<CurlTransport>(untrusted)));
    auto refused = strict.primaryCatalog(Context::background());
    ASSERT_FALSE(refused);
    // The certificate failure reaches the user as the general connection message, without TLS
    // details.
    EXPECT_EQ(refused.error().text(),
              "サーバーに接続できません。インターネット接続を確認してください");
}

}  // namespace
}  // namespace lumivox
