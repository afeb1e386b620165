// HTTPS against a server whose certificate a test authority issued for a product host name,
// reached through a connect-to mapping; and the certificates that must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/curl_transport.hpp"
#include "support/gate.hpp"
#include "support/loopback_server.hpp"
#include "support/manual_clock.hpp"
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

// Used in three places that must agree: the URL, the connect-to mapping, and the name in the
// accepted certificate.
constexpr char kHost[] = "catalog.lumivox.example";

// Gives each test its own certificate authority and a scratch directory for its certificate. Tests
// issue a server certificate, start a server with it, and build a transport from optionsFor(),
// then change one setting where a case needs it.
class CurlTransportTls : public ::testing::Test {
  protected:
    // Members are constructed before this body runs, so the directory and the authority both exist
    // when the file is written. A transport built from optionsFor() is pointed at this file.
    CurlTransportTls() { authority.writeCertificate(trusted()); }

    std::string trusted() const { return (scratch.path() / "authority.pem").string(); }

    // A transport that trusts only the test authority and sends kHost:443 to `server`.
    CurlTransportOptions optionsFor(const LoopbackServer& server) const {
        // The loopback server is reached directly, whatever proxy the developer's shell names.
        CurlTransportOptions options;
        options.proxy = CurlTransportOptions::Proxy::none;
        // Redirects the connection alone. The URL keeps the product host name, so that name, and
        // not the loopback address, is what the certificate is checked against, and no DNS entry
        // is needed.
        options.connectTo = {server.connectTo(std::string(kHost) + ":443")};
        options.caFile = trusted();
        return options;
    }

    // Puts the client's port into the JSON, so a test can tell from the body which connection
    // carried the request. A client on port 50312 gets {"apps":[],"port":50312}.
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

// The accepted setup: right authority, right name, trusted file. The refusals further down each
// depart from it in one respect, so this test shows that nothing else stands in their way.
TEST_F(CurlTransportTls, ProductHostNameReachesTheLoopbackServer) {
    LoopbackServer server(authority.issueServerCertificate({kHost}));
    addRoutes(server);
    server.start();
    CurlTransport transport(optionsFor(server));

    std::vector<std::string> bodies;
    // Reads each body to its end before the next request, which lets the connection be used again.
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
    // The bodies differ only in the port, so equal text means that both requests used the same
    // connection and no second TLS handshake was needed.
    EXPECT_EQ(bodies[0], bodies[1]) << "the second request opened another connection";
}

// Chooses whether the transport keeps the test authority's file or has that option cleared.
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

// Builds a server whose certificate or trust setting is wrong in one way and expects send to fail
// before the handler runs.
TEST_P(CurlTransportUntrusted, CertificateIsRefused) {
    const UntrustedCase& given = GetParam();
    // Its certificate is not written to the trusted file, so what it issues has no chain the
    // client accepts.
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
    // The test authority is created for this test and is not installed on the system, so without
    // its file the certificate has no known issuer.
    if (given.trust == Trust::systemStore) {
        options.caFile.clear();
    }
    CurlTransport transport(options);

    auto response = transport.send(Context::background(),
                                   getRequest(std::string("https://") + kHost + "/v1/launcher"));
    // If the connection is accepted after all, the message shows the status that came back.
    ASSERT_FALSE(response) << "status " << (*response)->status();
    EXPECT_FALSE(response.error().isContextEnd());
    EXPECT_FALSE(response.error().text().empty());
    // Stopped before the counter is read, so that no handler is still running when the plain int
    // is compared.
    server.stop();
    // Shows that the request itself was withheld, not merely that its answer was discarded.
    EXPECT_EQ(served, 0);
}

// In order: wrong issuer, wrong name, a name that matches the address really connected to but not
// the URL, and a correct certificate without its authority. The third shows that the mapped
// address does not count as the host's identity.
INSTANTIATE_TEST_SUITE_P(
    Certificates, CurlTransportUntrusted,
    ::testing::Values(
        UntrustedCase{"OtherAuthority", true, {kHost}, Trust::testAuthority},
        UntrustedCase{"OtherHostName", false, {"www.lumivox.example"}, Trust::testAuthority},
        UntrustedCase{"LoopbackAddressOnly", false, {"127.0.0.1"}, Trust::testAuthority},
        UntrustedCase{"SystemStoreOnly", false, {kHost}, Trust::systemStore}),
    [](const auto& info) { return std::string(info.param.name); });

// A TLS body that breaks off, by a cut connection or by going silent, carries on with a range
// request over a new TLS connection.
struct TlsBreakCase {
    friend void PrintTo(const TlsBreakCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    bool silent;  // the first answer goes silent rather than closing its connection
};

class CurlTransportTlsResume : public CurlTransportTls,
                               public ::testing::WithParamInterface<TlsBreakCase> {};

TEST_P(CurlTransportTlsResume, BrokenBodyCarriesOn) {
    using namespace std::chrono_literals;
    // 1,048,576 patterned bytes, so a piece that is repeated, skipped or joined at the wrong
    // offset changes the result.
    const std::string file = patternBytes(1024 * 1024, 31);
    constexpr std::size_t kCut = 400'000;
    test_support::Gate release;
    std::atomic<int> answers{0};
    LoopbackServer server(authority.issueServerCertificate({kHost}));
    server.routes().Get("/file", [&](const httplib::Request& req, httplib::Response& res) {
        // True for the first request alone. The inner lambda copies it because that lambda runs
        // after this handler has returned.
        const bool first = answers++ == 0;
        // The entity tag lets a client confirm that the file is unchanged between the two answers,
        // and the next header announces that ranges are accepted. Both answers carry the same tag.
        res.set_header("ETag", "\"v1\"");
        res.set_header("Accept-Ranges", "bytes");
        // The handler does not look at the Range header itself: cpp-httplib applies it and passes
        // matching offsets to the provider, so the second answer can start anywhere in the file.
        res.set_content_provider(
            file.size(), "application/octet-stream",
            [&, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (first && offset >= kCut) {
                    if (GetParam().silent) {
                        release.waitFor(5s);
                    }
                    return false;  // the connection closes half-way
                }
                // Limits a write to 64 KiB, and for the first answer also to the bytes left before
                // the cut. Six full pieces reach 393,216, the seventh is shortened to 6784, and
                // the next call comes at exactly 400,000.
                std::size_t piece = std::min<std::size_t>(length, 64 * 1024);
                if (first) {
                    piece = std::min(piece, kCut - offset);
                }
                return sink.write(file.data() + offset, piece);
            });
        static_cast<void>(req);
    });
    server.start();
    auto clock = std::make_shared<test_support::ManualClock>();
    // The test does not drive the clock by hand, so it has to advance by itself for the
    // transport's waits to end.
    clock->stepsItself = true;
    CurlTransportOptions options = optionsFor(server);
    // Far below the 5 s for which the silent handler holds its connection, so the limit should act
    // before the handler gives up.
    options.silenceLimit = 300ms;
    options.clock = clock;
    CurlTransport transport(options);

    HttpRequest request = getRequest(std::string("https://") + kHost + "/file");
    // Asks for the behaviour under test; the other TLS tests leave this field alone.
    request.resumable = true;
    auto response = transport.send(Context::background(), request);
    ASSERT_TRUE(response) << response.error().text();
    auto body = readBody(**response);
    // Comes before the assertion on the body, so a failed read does not leave the silent handler
    // waiting while the server shuts down.
    release.open();
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_TRUE(*body == file);
    // One broken answer and one continuation: more would mean repeated attempts, fewer that the
    // break did not happen.
    EXPECT_EQ(answers, 2);
    // A single break should lead to a single wait on the clock.
    EXPECT_EQ(clock->waits().size(), 1u);
}

// Both cases stop at the same byte; they differ in whether the client sees the connection close at
// once or has to notice the silence.
INSTANTIATE_TEST_SUITE_P(Breaks, CurlTransportTlsResume,
                         ::testing::Values(TlsBreakCase{"ConnectionCut", false},
                                           TlsBreakCase{"Silence", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivox
