// Ending an exchange early: the caller's context (cancelled or past its deadline) and the
// request's own time-out, while waiting for the head, while reading, and while not reading.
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

// How long a stalled handler waits for the test to release it.
constexpr auto kStall = 5s;
// Far above the transports' goal of about 100 ms, far below a stall.
constexpr auto kPrompt = 2s;

// Ends exchanges at chosen moments and checks which error comes back and how soon. The handlers
// stall on a shared gate after sending nothing or only part of the body, so the transport is
// surely waiting when the context or the time-out ends. The helper failure() drives an exchange to
// its error, and the parameterised suites choose the phase and the way it ends. The gate has to be
// opened before the server is destroyed, because the server waits for its handler threads.
class TransportInterruption : public ::testing::Test {
  protected:
    void SetUp() override {
        server.on("/stall-head", [this](const ScriptedRequest&, Reply& reply) {
            // The result is ignored on purpose: released or not, the handler goes on, so a
            // transport that misses its end receives a late answer and the test fails instead of
            // hanging.
            release.waitFor(kStall);
            reply.answer(200, "late");
        });
        server.on("/stall-body", [this](const ScriptedRequest&, Reply& reply) {
            // 100000 bytes are promised and 1000 sent, so a reader gets some data and then waits
            // for the other 99000.
            reply.send(responseHead(200, {{"Content-Length", "100000"}}));
            reply.send(firstPiece);
            release.waitFor(kStall);
            reply.hangUp();
        });
        server.on("/big",
                  [this](const ScriptedRequest&, Reply& reply) { reply.answer(200, bigBody); });
        server.start();
    }

    void TearDown() override { release.open(); }

    // Sends and, for the body cases, reads until the exchange fails; returns the error.
    Result<Error> failure(const Context& context, const std::string& path, bool readFirstPiece,
                          std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        auto response = transport->send(context, getRequest(server.url(path), timeout));
        if (!response) {
            // The error is the wanted outcome and becomes the result's value. The unexpected side
            // is kept for exchanges that did not fail as planned.
            return response.error();
        }
        if (readFirstPiece) {
            // Getting one byte first proves that the head and the start of the body arrived, so
            // the failure that follows belongs to the reading phase.
            std::vector<char> one(1);
            auto got = (*response)->read(one);
            if (!got || *got != 1) {
                return std::unexpected(Error("the first byte did not arrive"));
            }
        }
        auto body = readBody(**response);
        if (body) {
            return std::unexpected(Error("the body arrived whole"));
        }
        return body.error();
    }

    const std::string firstPiece = patternBytes(1000, 3);
    const std::string bigBody = patternBytes(4 * 1024 * 1024, 5);
    // Declared before the server, like the bodies above, because handler threads use them until
    // the server's destructor has joined them.
    Gate release;
    ScriptedHttpServer server;
    std::unique_ptr<HttpTransport> transport = makeTransport();
};

struct EndCase {
    friend void PrintTo(const EndCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    const char* path;
    bool readFirstPiece;
    bool byDeadline;  // the context's deadline passes, rather than its owner cancelling it
};

class TransportContextEnd : public TransportInterruption,
                            public ::testing::WithParamInterface<EndCase> {};

TEST_P(TransportContextEnd, ReturnsTheContextsErrorPromptly) {
    const EndCase& given = GetParam();
    auto [context, cancel] = given.byDeadline ? Context::withTimeout(Context::background(), 300ms)
                                              : Context::withCancel(Context::background());
    // Taken just after the context was made, so a deadline falls at or slightly before this
    // moment. Only an upper bound is checked against it, so the difference does no harm.
    const auto endsAt = Clock::now() + 300ms;
    // Declared outside the block below because a jthread joins when destroyed. Inside it, the join
    // would wait for the cancellation before the request was even sent.
    std::jthread canceller;
    if (!given.byDeadline) {
        canceller = std::jthread([&, cancel = cancel] {
            std::this_thread::sleep_until(endsAt);
            cancel();
        });
    }

    auto error = failure(context, given.path, given.readFirstPiece);
    // Read before any check runs, so that only the transport's own delay is measured.
    const auto returnedAt = Clock::now();
    ASSERT_TRUE(error) << error.error().text();
    EXPECT_TRUE(error->isContextEnd());
    ASSERT_TRUE(context.err());
    // The caller gets the context's own error, with the same identity and text, and not a
    // transport error that the cancellation caused.
    EXPECT_EQ(error->identity(), context.err()->identity());
    EXPECT_EQ(error->text(), context.err()->text());
    // The 2 s allowed here are well under the 5 s stall, so an error caused by the handler finally
    // hanging up comes too late to pass.
    EXPECT_LT(returnedAt - endsAt, kPrompt);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, TransportContextEnd,
    ::testing::Values(EndCase{"CancelWaitingForHead", "/stall-head", false, false},
                      EndCase{"CancelReadingBody", "/stall-body", true, false},
                      EndCase{"DeadlineWaitingForHead", "/stall-head", false, true},
                      EndCase{"DeadlineReadingBody", "/stall-body", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportInterruption, HeldResponseFailsOnceItsContextEnds) {
    auto [context, cancel] = Context::withCancel(Context::background());
    auto response = transport->send(context, getRequest(server.url("/big")));
    ASSERT_TRUE(response) << response.error().text();
    std::vector<char> buffer(1000);
    ASSERT_TRUE((*response)->read(buffer));
    std::this_thread::sleep_for(100ms);  // bytes are waiting for the reader now

    cancel();
    auto next = (*response)->read(buffer);
    // Bytes that have already arrived must not be handed out once the context has ended.
    ASSERT_FALSE(next);
    EXPECT_TRUE(next.error().is(ErrorIdentity::cancelled));
    // A second read checks that the error stays and does not turn into data or a clean end.
    auto after = (*response)->read(buffer);
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().is(ErrorIdentity::cancelled));
}

// An idle time of zero sends the case through failure(); any other makes the test send, sleep and
// read by itself.
struct TimeoutCase {
    friend void PrintTo(const TimeoutCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    const char* path;
    bool readFirstPiece;
    std::chrono::milliseconds idleBeforeReading;
};

class TransportTimeout : public TransportInterruption,
                         public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(TransportTimeout, WholeExchangeIsLimited) {
    const TimeoutCase& given = GetParam();
    constexpr auto kLimit = 300ms;
    // Started before the request is sent, so the measured time cannot come out shorter than the
    // transport's own 300 ms.
    const auto start = Clock::now();
    // Starts out as a failure, so a path that forgot to set it could not pass.
    Result<Error> error = std::unexpected(Error("not run"));
    if (given.idleBeforeReading > 0ms) {
        // The caller stops reading past the limit: the limit is on the exchange, not on reads.
        auto response =
            transport->send(Context::background(), getRequest(server.url(given.path), kLimit));
        ASSERT_TRUE(response) << response.error().text();
        // The 500 ms pause outlasts the 300 ms limit, so the time is already up when the first
        // read happens.
        std::this_thread::sleep_for(given.idleBeforeReading);
        auto body = readBody(**response);
        ASSERT_FALSE(body) << "the body arrived whole";
        error = body.error();
    } else {
        error = failure(Context::background(), given.path, given.readFirstPiece, kLimit);
    }
    const auto elapsed = Clock::now() - start;
    ASSERT_TRUE(error) << error.error().text();
    // The request's own time-out has to be distinguishable from the caller's context ending.
    EXPECT_FALSE(error->isContextEnd());
    EXPECT_FALSE(error->text().empty());
    EXPECT_GE(elapsed, kLimit);
    // At most 2300 ms in total, again below the 5 s stall.
    EXPECT_LT(elapsed, kLimit + kPrompt);
}

INSTANTIATE_TEST_SUITE_P(Phases, TransportTimeout,
                         ::testing::Values(TimeoutCase{"WaitingForHead", "/stall-head", false, 0ms},
                                           TimeoutCase{"ReadingBody", "/stall-body", true, 0ms},
                                           TimeoutCase{"CallerNotReading", "/big", false, 500ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// Guards against a time-out that fires early or breaks a healthy exchange: 4 MiB over loopback
// should need far less than 10 s.
TEST_F(TransportInterruption, TimeoutLeavesAFastExchangeAlone) {
    auto response = transport->send(Context::background(), getRequest(server.url("/big"), 10s));
    ASSERT_TRUE(response) << response.error().text();
    auto body = readBody(**response);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_TRUE(*body == bigBody);
}

}  // namespace
}  // namespace lumivox::transport_test
