// Connections: reuse between sequential requests, several threads at once, and the proxy choice.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scripted_http_server.hpp"
#include "transport_under_test.hpp"

namespace lumivox::transport_test {
namespace {

// Builds the bodies that let a test recognise whose answer it got: the server repeats the request
// target, and the test rebuilds the same text to compare. The fixture's other main signal is the
// client port, which the server sends back so that two requests can be seen to share a connection
// or not. Further down, a second server plays the proxy, and the body tells which of the two
// servers answered. The last test counts requests to show that a logon challenge is not followed
// by a second attempt.
std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

class TransportConnections : public ::testing::Test {
  protected:
    void SetUp() override {
        // The client's port tells its connections apart.
        server.on("/port", [](const ScriptedRequest& request, Reply& reply) {
            // The port is the whole body, so a successful answer consists of digits only and
            // cannot be confused with the "failed: " text of portOfNextRequest().
            reply.answer(200, std::to_string(request.clientPort));
        });
        server.on("/large",
                  [this](const ScriptedRequest&, Reply& reply) { reply.answer(200, largeBody); });
        // Different targets get different bodies. "/echo/3/17" has 10 characters and yields 2000
        // bytes, so an answer delivered to the wrong thread shows up as a wrong body.
        server.on("*", [](const ScriptedRequest& request, Reply& reply) {
            reply.answer(200, repeated(request.target, 200));
        });
        server.start();
    }

    // Reads the body to its end, because a connection with unread bytes cannot carry the next
    // request. Failures are returned as text, so callers must look for "failed" before trusting
    // the value as a port.
    std::string portOfNextRequest() {
        auto response = transport->send(Context::background(), getRequest(server.url("/port")));
        if (!response) {
            return "failed: " + response.error().text();
        }
        auto body = readBody(**response);
        return body ? *body : "failed: " + body.error().text();
    }

    const std::string largeBody = patternBytes(2 * 1024 * 1024, 13);
    ScriptedHttpServer server;
    std::unique_ptr<HttpTransport> transport = makeTransport();
};

TEST_F(TransportConnections, SequentialRequestsShareOneConnection) {
    std::set<std::string> ports;
    for (int i = 0; i < 5; ++i) {
        ports.insert(portOfNextRequest());
    }
    // Five equal ports collapse into one entry. Five identical failures would too, which is why
    // the entry's text is checked next.
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports.begin()->find("failed"), std::string::npos) << *ports.begin();
}

TEST_F(TransportConnections, ResponseDroppedUnreadClosesItsConnection) {
    const std::string before = portOfNextRequest();
    {
        // The previous answer was read completely, so this request is expected to reuse the
        // connection that `before` names.
        auto response = transport->send(Context::background(), getRequest(server.url("/large")));
        ASSERT_TRUE(response) << response.error().text();
        // Only up to 1000 bytes of the 2 MiB are taken. When the response is destroyed at the end
        // of this block, the rest is still owed on its connection.
        std::vector<char> some(1000);
        ASSERT_TRUE((*response)->read(some));
    }
    const std::string after = portOfNextRequest();
    EXPECT_EQ(after.find("failed"), std::string::npos) << after;
    // A reused connection would deliver the remains of /large ahead of the next answer, so a new
    // port is required.
    EXPECT_NE(before, after);
}

TEST_F(TransportConnections, ThreadsShareOneTransport) {
    constexpr int kThreads = 8;
    constexpr int kRequestsEach = 25;
    // Sized up front and with one slot per thread, so the threads write without a lock and no
    // element moves.
    std::vector<std::string> firstProblem(kThreads);
    {
        // The jthreads join when this block ends, so the results are read only after all 200
        // requests are done or given up.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is copied because the loop changes it while earlier threads are
            // running.
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRequestsEach && firstProblem[t].empty(); ++i) {
                    const std::string path = "/echo/" + std::to_string(t) + "/" + std::to_string(i);
                    auto response =
                        transport->send(Context::background(), getRequest(server.url(path)));
                    // A failed send is rewrapped as a failed body, so one check below covers both
                    // steps.
                    auto body = response ? readBody(**response)
                                         : Result<std::string>(std::unexpected(response.error()));
                    if (!body) {
                        firstProblem[t] = path + ": " + body.error().text();
                    } else if (*body != repeated(path, 200)) {
                        firstProblem[t] = path + ": wrong body";
                    }
                }
            });
        }
    }
    for (const auto& problem : firstProblem) {
        EXPECT_EQ(problem, "");
    }
}

// The name becomes part of the test's name, so it has to be unique and usable as an identifier.
struct ProxyCase {
    friend void PrintTo(const ProxyCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    ProxyChoice proxy;
    const char* expectedBody;
};

class TransportProxy : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(TransportProxy, FollowsTheChosenProxySetting) {
    if (GetParam().proxy == ProxyChoice::system && knownLimits().systemProxy) {
        GTEST_SKIP() << knownLimits().systemProxy;
    }
    ScriptedHttpServer origin;
    origin.on("/where", [](const ScriptedRequest&, Reply& reply) { reply.answer(200, "direct"); });
    origin.start();
    // A proxy receives the whole address as its request target.
    ScriptedHttpServer proxy;
    proxy.on("*",
             [](const ScriptedRequest&, Reply& reply) { reply.answer(200, "through the proxy"); });
    proxy.start();

    // Set before the transport is made, so a transport that reads the settings at construction
    // sees it too. It is also in force for the "None" case, where "direct" then shows that a
    // configured proxy was ignored.
    SystemProxyOverride systemProxy(proxy.url(""));
    auto transport = makeTransport(GetParam().proxy);
    auto response = transport->send(Context::background(), getRequest(origin.url("/where")));
    ASSERT_TRUE(response) << response.error().text();
    auto body = readBody(**response);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(*body, GetParam().expectedBody);
    if (GetParam().proxy == ProxyChoice::system) {
        // The body alone shows who answered; the recorded target shows that the proxy was asked
        // for the origin's full address, exactly once.
        auto seen = proxy.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].target, origin.url("/where"));
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, TransportProxy,
                         ::testing::Values(ProxyCase{"System", ProxyChoice::system,
                                                     "through the proxy"},
                                           ProxyCase{"None", ProxyChoice::none, "direct"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Proxies may be answered with the user's logon; a server never is: its challenge is the answer.
TEST(TransportLogon, ServerThatAsksForALogonGetsNone) {
    ScriptedHttpServer server;
    server.on("/private", [](const ScriptedRequest&, Reply& reply) {
        // Negotiate and NTLM are schemes a platform's HTTP library may answer with the current
        // user's logon unasked. Content-Length 0 completes the answer, so the connection stays
        // usable for a second attempt if the transport made one.
        reply.send(responseHead(401, {{"WWW-Authenticate", "Negotiate"},
                                      {"WWW-Authenticate", "NTLM"},
                                      {"WWW-Authenticate", "Basic realm=\"office\""},
                                      {"Content-Length", "0"}}));
    });
    server.start();
    auto transport = makeTransport();
    auto response = transport->send(Context::background(), getRequest(server.url("/private")));
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ((*response)->status(), 401);
    auto seen = server.requests();
    // A second request would mean that the transport reacted to the challenge instead of handing
    // it back.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].header("Authorization")) << seen[0].head;
}

}  // namespace
}  // namespace lumivox::transport_test
