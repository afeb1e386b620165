// A proxy that asks who the user is, in front of the WinHTTP transport: its 407 is answered
// once, with the user's own logon and only in a scheme that carries one, and never a server's.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/winhttp_transport.hpp"
#include "scripted_http_server.hpp"
#include "transport_under_test.hpp"

namespace lumivox::transport_test {
namespace {

struct ChallengeCase {
    friend void PrintTo(const ChallengeCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    Headers challenge;
    bool logonOffered;  // whether a second request with the logon may follow
};

class WinHttpProxyLogon : public ::testing::TestWithParam<ChallengeCase> {};

TEST_P(WinHttpProxyLogon, ProxyChallengeIsAnsweredAtMostOnce) {
    const ChallengeCase& given = GetParam();
    ScriptedHttpServer origin;
    origin.on("/where", [](const ScriptedRequest&, Reply& reply) { reply.answer(200, "direct"); });
    origin.start();
    ScriptedHttpServer proxy;
    proxy.on("*", [&given](const ScriptedRequest& request, Reply& reply) {
        if (request.header("Proxy-Authorization")) {
            reply.answer(200, "through the proxy");
            return;
        }
        Headers headers = given.challenge;
        reply.answer(407, "", headers);
    });
    proxy.start();

    WinHttpTransportOptions options;
    options.namedProxy = "127.0.0.1:" + std::to_string(proxy.port());
    WinHttpTransport transport(options);
    auto response = transport.send(Context::background(),
                                   getRequest(origin.url("/where"), std::chrono::seconds(20)));
    ASSERT_TRUE(response) << response.error().text();

    auto seen = proxy.requests();
    ASSERT_GE(seen.size(), 1u);
    // Windows sends the whole address; Wine only the path, to the proxy all the same.
    EXPECT_TRUE(seen[0].target.ends_with("/where")) << seen[0].target;
    EXPECT_FALSE(seen[0].header("Proxy-Authorization")) << seen[0].head;
    EXPECT_EQ(origin.requests().size(), 0u);
    if (!given.logonOffered) {
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_EQ((*response)->status(), 407);
        return;
    }
    // One answer at most; where the platform has a logon to give, it is the user's own, in
    // the scheme the proxy asked for, and the proxy lets the request through.
    ASSERT_LE(seen.size(), 2u);
    if (seen.size() == 2u && seen[1].header("Proxy-Authorization")) {
        const std::string logon = *seen[1].header("Proxy-Authorization");
        EXPECT_TRUE(logon.starts_with("Negotiate ") || logon.starts_with("NTLM ")) << logon;
        EXPECT_EQ((*response)->status(), 200);
    } else {
        EXPECT_EQ((*response)->status(), 407);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Challenges, WinHttpProxyLogon,
    ::testing::Values(
        ChallengeCase{"NegotiateOrNtlm",
                      {{"Proxy-Authenticate", "Negotiate"}, {"Proxy-Authenticate", "NTLM"}},
                      true},
        ChallengeCase{"BasicOnly", {{"Proxy-Authenticate", "Basic realm=\"office\""}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivox::transport_test
