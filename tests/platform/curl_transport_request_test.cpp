// What reaches the server: method, headers and body exactly as the caller gave them, and
// nothing at all for a request that cannot be built.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/curl_transport.hpp"
#include "support/raw_http_server.hpp"
#include "transport_test_helpers.hpp"

namespace lumivox {
namespace {

using namespace transport_test;

using test_support::headerOf;
using test_support::RawHttpServer;

// The fixed answer the raw server is given in these tests. Its Content-Length must match the two
// bytes of "{}", or the client would cut the body short or wait for more.
constexpr char kAnswer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

// A request together with the framing headers the server should see. contentLength is text because
// it is compared with the header's value, and an empty optional demands that the header be absent,
// which is not the same as "0".
struct RequestCase {
    friend void PrintTo(const RequestCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    const char* method;
    const char* body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> contentLength;  // as the server must see it; none = absent
    std::optional<std::string> contentType;
};

class CurlTransportRequests : public ::testing::TestWithParam<RequestCase> {};

// Checks the answer first and then what the server recorded, so a transport error is reported as
// such and not as a missing request.
TEST_P(CurlTransportRequests, ReachTheServerAsGiven) {
    const RequestCase& given = GetParam();
    RawHttpServer server(kAnswer);
    CurlTransport transport(loopbackOptions());

    HttpRequest request;
    request.method = given.method;
    request.url = server.url("/api/account?from=launcher");
    request.body = given.body;
    request.headers = given.headers;
    auto response = transport.send(Context::background(), request);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ((*response)->status(), 200);
    auto answer = readInPieces(**response);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, "{}");

    auto seen = server.requests();
    // Must hold before seen[0] is used, and also shows that the request was not sent twice.
    ASSERT_EQ(seen.size(), 1u);
    // Cuts the head at its first line break to compare the request line alone: method, path with
    // its query string, and protocol version.
    EXPECT_EQ(seen[0].head.substr(0, seen[0].head.find("\r\n")),
              std::string(given.method) + " /api/account?from=launcher HTTP/1.1");
    EXPECT_EQ(seen[0].body, given.body);
    EXPECT_EQ(headerOf(seen[0], "Content-Length"), given.contentLength);
    // libcurl adds a form content type of its own to a POST with a body unless told otherwise, so
    // a caller who gave no type must find none here.
    EXPECT_EQ(headerOf(seen[0], "Content-Type"), given.contentType);
    // libcurl may add "Expect: 100-continue" to requests with larger bodies; the caller did not
    // ask for it, so it must not appear.
    EXPECT_EQ(headerOf(seen[0], "Expect"), std::nullopt);
    // Includes the empty "X-Empty" value of the plain GET. libcurl treats "Name:" with nothing
    // after it as a request to remove the header, so an empty value needs its own form to reach
    // the server.
    for (const auto& [name, value] : given.headers) {
        EXPECT_EQ(headerOf(seen[0], name), value) << name;
    }
}

// The expected lengths are the byte counts of the bodies: {"id":"ovidra"} has 15, "raw bytes" has
// 9. An empty body gives "0" for POST but no header for GET and DELETE, and a GET that has a body
// must still go out as a GET.
INSTANTIATE_TEST_SUITE_P(
    Methods, CurlTransportRequests,
    ::testing::Values(
        RequestCase{"PostWithJson",
                    "POST",
                    R"({"id":"ovidra"})",
                    {{"Content-Type", "application/json"}, {"X-Corvantis-Launcher", kToken}},
                    "15",
                    "application/json"},
        RequestCase{"GetWithBody",
                    "GET",
                    "{}",
                    {{"Content-Type", "application/json"}, {"X-Corvantis-Launcher", kToken}},
                    "2",
                    "application/json"},
        RequestCase{"PostWithoutBody", "POST", "", {}, "0", std::nullopt},
        RequestCase{"PutWithoutContentType", "PUT", "raw bytes", {}, "9", std::nullopt},
        RequestCase{"PlainGet",
                    "GET",
                    "",
                    {{"Accept", "application/json"}, {"X-Empty", ""}},
                    std::nullopt,
                    std::nullopt},
        RequestCase{"DeleteWithoutBody", "DELETE", "", {}, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A request that must be refused before it reaches the network. The URL is kept as a pattern
// because the server's port is not known until the test runs.
struct UnbuildableCase {
    friend void PrintTo(const UnbuildableCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    std::string method;
    std::string url;  // "{server}" stands for the test server's address
    std::vector<std::pair<std::string, std::string>> headers;
};

class CurlTransportUnbuildable : public ::testing::TestWithParam<UnbuildableCase> {};

TEST_P(CurlTransportUnbuildable, FailsWithoutSendingAnything) {
    const UnbuildableCase& given = GetParam();
    RawHttpServer server(kAnswer);
    CurlTransport transport(loopbackOptions());

    HttpRequest request;
    request.method = given.method;
    request.url = given.url;
    if (auto at = request.url.find("{server}"); at != std::string::npos) {
        request.url.replace(at, 8, "127.0.0.1:" + std::to_string(server.port()));
    }
    request.headers = given.headers;
    auto response = transport.send(Context::background(), request);
    ASSERT_FALSE(response);
    // The context is still live, so the refusal must not look like a cancellation, and it must
    // carry a text that explains it.
    EXPECT_FALSE(response.error().isContextEnd());
    EXPECT_FALSE(response.error().text().empty());
    // An error alone would not prove the point, since it could also arise after sending; the
    // server's empty record does.
    EXPECT_TRUE(server.requests().empty());
}

// Covers each part that can be wrong: URL, scheme, method, header name and header value. libcurl
// can itself handle ftp and file URLs, so those two need an explicit restriction. The line break
// in the header value would otherwise end the header and start a second one.
INSTANTIATE_TEST_SUITE_P(
    Requests, CurlTransportUnbuildable,
    ::testing::Values(UnbuildableCase{"NotAUrl", "GET", "not a url", {}},
                      UnbuildableCase{"OtherScheme", "GET", "ftp://{server}/file", {}},
                      UnbuildableCase{"FileScheme", "GET", "file:///etc/passwd", {}},
                      UnbuildableCase{"MethodWithSpace", "GE T", "http://{server}/", {}},
                      UnbuildableCase{"EmptyMethod", "", "http://{server}/", {}},
                      UnbuildableCase{"HeaderValueWithLineBreak",
                                      "GET",
                                      "http://{server}/",
                                      {{"X-Token", "abc\r\nX-Injected: yes"}}},
                      UnbuildableCase{
                          "HeaderNameWithSpace", "GET", "http://{server}/", {{"Bad Name", "x"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
    // Binding with port 0, left by the zeroed address, makes the kernel choose an unused port, and
    // getsockname reads back which one. The socket is closed without ever listening, so a
    // connection attempt to that port should be refused.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    // The kernel stores the port in network byte order.
    return ntohs(address.sin_port);
}

// A refused connection must come back as an ordinary error with a text, not as the end of the
// context.
TEST(CurlTransportFailures, UnreachableServerIsATransportError) {
    CurlTransport transport(loopbackOptions());
    auto response = transport.send(
        Context::background(),
        getRequest("http://127.0.0.1:" + std::to_string(closedPort()) + "/v1/launcher"));
    ASSERT_FALSE(response);
    EXPECT_FALSE(response.error().isContextEnd());
    EXPECT_FALSE(response.error().text().empty());
}

// Cancels before send is called, so the transport has to look at the context before it starts. The
// server is running and reachable, which means its empty record comes from that check and not from
// a failed connection.
TEST(CurlTransportFailures, EndedContextSendsNothing) {
    RawHttpServer server(kAnswer);
    CurlTransport transport(loopbackOptions());
    auto [context, cancel] = Context::withCancel(Context::background());
    cancel();
    auto response = transport.send(context, getRequest(server.url("/")));
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().is(ErrorIdentity::cancelled));
    EXPECT_EQ(response.error().text(), context.err()->text());
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace lumivox
