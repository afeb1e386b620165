// HTTPS against a server whose certificate a test authority issued for a product host name,
// reached through a connect-to mapping; and the certificates that must be refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/curl_transport.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch_directory.hpp"
#include "support/test_certificates.hpp"
#include "transport/transport_under_test.hpp"

namespace lumivox {
namespace {

using namespace transport_test;

using test_support::CertifiedKey;
using test_support::LoopbackServer;
using test_support::ScratchDirectory;
using test_support::TestCertificateAuthority;

constexpr char kHost[] = "catalog.lumivox.example";

class CurlTransportTls : public ::testing::Test {
  protected:
    CurlTransportTls() { authority.writeCertificate(trusted()); }

    std::string trusted() const { return (scratch.path() / "authority.pem").string(); }

    // A transport that trusts only the test authority and sends kHost:443 to `server`.
    CurlTransportOptions optionsFor(const LoopbackServer& server) const {
        // The loopback server is reached directly, whatever proxy the developer's shell names.
        CurlTransportOptions options;
        options.proxy = CurlTransportOptions::Proxy::none;
        options.connectTo = {server.connectTo(std::string(kHost) + ":443")};
        options.caFile = trusted();
        return options;
    }

    static void addRoutes(LoopbackServer& server) {
        server.routes().Get(
            "/v1/launcher", [](const httplib::Request& req, httplib::Response& res) {
                res.set_content(R"({"apps":[],"port":)" + std::to_string(req.remote_port) + "}",
                                "application/json");
            });
    }

    ScratchDirectory scratch;
    TestCertificateAuthority authority;
};

TEST_F(CurlTransportTls, ProductHostNameReachesTheLoopbackServer) {
    LoopbackServer server(authority.issueServerCertificate({kHost}));
    addRoutes(server);
    server.start();
    CurlTransport transport(optionsFor(server));

    std::vector<std::string> bodies;
    for (int i = 0; i < 2; ++i) {
        auto response = transport.send(
            Context::background(), getRequest(std::string("https://") + kHost + "/v1/launcher"));
        ASSERT_TRUE(response) << response.error().text();
        EXPECT_EQ((*response)->status(), 200);
        EXPECT_EQ((*response)->header("Content-Type"), "application/json");
        auto body = readBody(**response);
        ASSERT_TRUE(body) << body.error().text();
        bodies.push_back(*body);
    }
    EXPECT_TRUE(bodies[0].starts_with(R"({"apps":[],"port":)")) << bodies[0];
    EXPECT_EQ(bodies[0], bodies[1]) << "the second request opened another connection";
}

enum class Trust { testAuthority, systemStore };

struct UntrustedCase {
    friend void PrintTo(const UntrustedCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    bool otherAuthority;             // the certificate comes from an authority the client ignores
    std::vector<std::string> names;  // the names the certificate is issued for
    Trust trust;
};

class CurlTransportUntrusted : public CurlTransportTls,
                               public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(CurlTransportUntrusted, CertificateIsRefused) {
    const UntrustedCase& given = GetParam();
    TestCertificateAuthority stranger("Unknown Authority");
    const CertifiedKey identity = given.otherAuthority
                                      ? stranger.issueServerCertificate(given.names)
                                      : authority.issueServerCertificate(given.names);
    LoopbackServer server(identity);
    int served = 0;
    server.routes().Get("/v1/launcher", [&](const httplib::Request&, httplib::Response& res) {
        ++served;
        res.set_content("{}", "application/json");
    });
    server.start();
    CurlTransportOptions options = optionsFor(server);
    if (given.trust == Trust::systemStore) {
        options.caFile.clear();
    }
    CurlTransport transport(options);

    auto response = transport.send(Context::background(),
                                   getRequest(std::string("https://") + kHost + "/v1/launcher"));
    ASSERT_FALSE(response) << "status " << (*response)->status();
    EXPECT_FALSE(response.error().isContextEnd());
    EXPECT_FALSE(response.error().text().empty());
    server.stop();
    EXPECT_EQ(served, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, CurlTransportUntrusted,
    ::testing::Values(
        UntrustedCase{"OtherAuthority", true, {kHost}, Trust::testAuthority},
        UntrustedCase{"OtherHostName", false, {"www.lumivox.example"}, Trust::testAuthority},
        UntrustedCase{"LoopbackAddressOnly", false, {"127.0.0.1"}, Trust::testAuthority},
        UntrustedCase{"SystemStoreOnly", false, {kHost}, Trust::systemStore}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivox
