// The limit on silence: an exchange that receives nothing for that long breaks off, while a
// slow but moving body and a caller that takes its time do not.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scripted_http_server.hpp"
#include "support/gate.hpp"
#include "transport_under_test.hpp"

namespace lumivox::transport_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::Gate;

constexpr auto kSilence = 400ms;
// A stalled answer waits this long unless the test ends first (the gate opens at its end): far
// beyond the limit, so that breaking off at the limit and the answer coming at last never look
// alike, however slowly a loaded machine runs the test.
constexpr auto kStall = 60s;
constexpr auto kPrompt = 20s;
// The trickle: a body whose whole transfer outlasts its limit while no gap between two chunks
// comes near it, with room for a loaded machine to stall a chunk many times over.
constexpr auto kTrickleSilence = 2s;
constexpr auto kTrickleGap = 50ms;
constexpr std::size_t kTrickleChunks = 60;

class TransportSilence : public ::testing::Test {
  protected:
    void SetUp() override {
        server.on("/silent-head", [this](const ScriptedRequest&, Reply& reply) {
            release.waitFor(kStall);
            reply.answer(200, "late");
        });
        server.on("/silent-body", [this](const ScriptedRequest&, Reply& reply) {
            reply.send(responseHead(200, {{"Content-Length", "100000"}}));
            reply.send(patternBytes(1000, 3));
            release.waitFor(kStall);
            reply.hangUp();
        });
        server.on("/trickle", [this](const ScriptedRequest&, Reply& reply) {
            reply.send(responseHead(200, {{"Content-Length", std::to_string(trickle.size())}}));
            for (std::size_t at = 0; at < trickle.size(); at += 100) {
                if (release.waitFor(kTrickleGap) || !reply.send(trickle.substr(at, 100))) {
                    return;
                }
            }
        });
        server.on("/big",
                  [this](const ScriptedRequest&, Reply& reply) { reply.answer(200, bigBody); });
        server.start();
    }

    void TearDown() override { release.open(); }

    const std::string trickle = patternBytes(100 * kTrickleChunks, 7);
    const std::string bigBody = patternBytes(4 * 1024 * 1024, 5);
    Gate release;
    ScriptedHttpServer server;
    std::unique_ptr<HttpTransport> transport =
        makeTransport(ProxyChoice::none, Tuning{.silenceLimit = kSilence});
};

TEST_F(TransportSilence, SilentHeadBreaksOff) {
    const auto start = Clock::now();
    auto response = transport->send(Context::background(), getRequest(server.url("/silent-head")));
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(response);
    EXPECT_FALSE(response.error().isContextEnd());
    EXPECT_GE(elapsed, kSilence);
    EXPECT_LT(elapsed, kSilence + kPrompt);
}

TEST_F(TransportSilence, SilentBodyBreaksOff) {
    auto response = transport->send(Context::background(), getRequest(server.url("/silent-body")));
    ASSERT_TRUE(response) << response.error().text();
    std::vector<char> buffer(1000);
    std::size_t received = 0;
    while (received < 1000) {
        auto got = (*response)->read(buffer);
        ASSERT_TRUE(got && *got > 0);
        received += *got;
    }
    const auto start = Clock::now();
    auto rest = readBody(**response);
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(rest) << "the body arrived whole";
    EXPECT_FALSE(rest.error().isContextEnd());
    EXPECT_GE(elapsed, kSilence);
    EXPECT_LT(elapsed, kSilence + kPrompt);
}

TEST_F(TransportSilence, SlowButMovingBodyArrivesWhole) {
    static_assert(kTrickleGap * kTrickleChunks > kTrickleSilence);
    auto patient = makeTransport(ProxyChoice::none, Tuning{.silenceLimit = kTrickleSilence});
    auto response = patient->send(Context::background(), getRequest(server.url("/trickle")));
    ASSERT_TRUE(response) << response.error().text();
    auto body = readBody(**response, 100);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_TRUE(*body == trickle);
}

TEST_F(TransportSilence, CallerThatTakesItsTimeIsNotSilence) {
    auto response = transport->send(Context::background(), getRequest(server.url("/big")));
    ASSERT_TRUE(response) << response.error().text();
    std::vector<char> buffer(1000);
    ASSERT_TRUE((*response)->read(buffer));
    std::this_thread::sleep_for(2 * kSilence);  // the caller is busy; the transfer waits
    auto rest = readBody(**response);
    ASSERT_TRUE(rest) << rest.error().text();
    EXPECT_EQ(rest->size() + 1000, bigBody.size());
}

}  // namespace
}  // namespace lumivox::transport_test
