// What reaches the server: method, headers and body exactly as the caller gave them, and
// nothing at all for a request that cannot be built.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scripted_http_server.hpp"
#include "transport_under_test.hpp"

namespace lumivox::transport_test {
namespace {

// Compares what a caller puts into a request with what the scripted server records on arrival.
// Well-formed requests must arrive once with the same method, target, headers and body, while
// malformed ones must fail in send() before a byte reaches the server. The server's request list
// is the evidence for both, so it is read after send() has returned. The last tests cover a port
// where nobody listens and a context that ended beforehand.
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

void answerJson(const ScriptedRequest&, Reply& reply) {
    reply.answer(200, "{}", {{"Content-Type", "application/json"}});
}

// Holds the request and the two headers whose presence depends on the case. An empty optional
// demands that the header is absent, not that it is empty.
struct RequestCase {
    friend void PrintTo(const RequestCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    const char* method;
    const char* body;
    Headers headers;
    std::optional<std::string> contentLength;  // as the server must see it; none = absent
    std::optional<std::string> contentType;
};

class TransportRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(TransportRequests, ReachTheServerAsGiven) {
    const RequestCase& given = GetParam();
    ScriptedHttpServer server;
    server.on("/api/account", answerJson);
    server.start();
    auto transport = makeTransport();

    HttpRequest request;
    request.method = given.method;
    // The handler is registered for the path alone, so the query does not affect which handler
    // answers but must still appear in the recorded request line.
    request.url = server.url("/api/account?from=launcher");
    request.body = given.body;
    request.headers = given.headers;
    auto response = transport->send(Context::background(), request);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ((*response)->status(), 200);
    auto answer = readBody(**response);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, "{}");

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // Cuts the head at its first line break, which leaves the request line, so method, target and
    // protocol version are compared in one go.
    EXPECT_EQ(seen[0].head.substr(0, seen[0].head.find("\r\n")),
              std::string(given.method) + " /api/account?from=launcher HTTP/1.1");
    EXPECT_EQ(seen[0].body, given.body);
    // Compares optionals, so an unwanted "Content-Length: 0" fails just as a missing one does.
    EXPECT_EQ(seen[0].header("Content-Length"), given.contentLength);
    EXPECT_EQ(seen[0].header("Content-Type"), given.contentType);
    // Some HTTP libraries add "Expect: 100-continue" to requests with a body and then wait for an
    // interim answer. The transport must not add it.
    EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
    for (const auto& [name, value] : given.headers) {
        // A header that did not arrive compares unequal even to an empty string, so X-Empty passes
        // only if it was really sent.
        EXPECT_EQ(seen[0].header(name), value) << name;
    }
}

// The lengths are those of the bodies: {"id":"ovidra"} has 15 bytes and "raw bytes" has 9. Without
// a body, POST must still announce 0, whereas GET and DELETE announce nothing.
// "PutWithoutContentType" checks that no type is made up for a body that came without one.
INSTANTIATE_TEST_SUITE_P(
    Methods, TransportRequests,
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

// The addresses cannot be written out in full, because the cases are built before a server has its
// port.
struct UnbuildableCase {
    friend void PrintTo(const UnbuildableCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    std::string method;
    std::string url;  // "{server}" stands for the test server's address
    Headers headers;
};

class TransportUnbuildable : public ::testing::TestWithParam<UnbuildableCase> {};

TEST_P(TransportUnbuildable, FailsWithoutSendingAnything) {
    const UnbuildableCase& given = GetParam();
    ScriptedHttpServer server;
    // Takes any path, so a request that slips through gets an ordinary answer, send() succeeds and
    // the test fails clearly.
    server.on("*", answerJson);
    server.start();
    auto transport = makeTransport();

    HttpRequest request;
    request.method = given.method;
    request.url = given.url;
    if (auto at = request.url.find("{server}"); at != std::string::npos) {
        request.url.replace(at, 8, "127.0.0.1:" + std::to_string(server.port()));
    }
    request.headers = given.headers;
    auto response = transport->send(Context::background(), request);
    ASSERT_FALSE(response);
    EXPECT_FALSE(response.error().isContextEnd());
    EXPECT_FALSE(response.error().text().empty());
    // An error alone is not enough: it could also come after the request went out. The empty list
    // shows that it was refused beforehand.
    EXPECT_TRUE(server.requests().empty());
}

// Each case has a single defect, with the other parts well-formed, so the error can be traced to
// it. The line break in a header value matters because, sent as it is, it would end that header
// and start another one.
INSTANTIATE_TEST_SUITE_P(
    Requests, TransportUnbuildable,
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

TEST(TransportFailures, UnreachableServerIsATransportError) {
    auto transport = makeTransport();
    // Nothing listens on this port, so the connection itself fails. That must be reported as an
    // error with a text and must not look like a cancelled or expired context.
    auto response = transport->send(
        Context::background(),
        getRequest("http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/v1/launcher"));
    ASSERT_FALSE(response);
    EXPECT_FALSE(response.error().isContextEnd());
    EXPECT_FALSE(response.error().text().empty());
}

TEST(TransportFailures, EndedContextSendsNothing) {
    ScriptedHttpServer server;
    server.on("*", answerJson);
    server.start();
    auto transport = makeTransport();
    auto [context, cancel] = Context::withCancel(Context::background());
    // Cancelled before send() is called, so the transport has to look at the context before it
    // connects, and not only while it waits.
    cancel();
    auto response = transport->send(context, getRequest(server.url("/")));
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().is(ErrorIdentity::cancelled));
    // The text is the context's own, just as when a context ends in the middle of an exchange.
    EXPECT_EQ(response.error().text(), context.err()->text());
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace lumivox::transport_test
