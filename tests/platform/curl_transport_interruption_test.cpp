// Ending an exchange early: the caller's context (cancelled or past its deadline) and the
// request's own time-out, while waiting for the head, while reading, and while not reading.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/curl_transport.hpp"
#include "support/gate.hpp"
#include "support/loopback_server.hpp"
#include "transport_test_helpers.hpp"

namespace lumivox {
namespace {

using namespace transport_test;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::Gate;
using test_support::LoopbackServer;

// How long a stalled handler waits for the test to release it.
constexpr auto kStall = 5s;
// Far above the transport's goal of about 100 ms, far below a stall.
constexpr auto kPrompt = 2s;

// Offers three ways to be caught mid-exchange: a head that is held back, a body that stops after
// its first piece, and a 4 MiB body that is sent in full. The stalled handlers wait on one shared
// gate, which is declared before the server and so outlives its handlers.
class CurlTransportInterruption : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& routes = server.routes();
        routes.Get("/stall-head", [this](const httplib::Request&, httplib::Response& res) {
            release.waitFor(kStall);
            res.set_content("late", "text/plain");
        });
        routes.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
            // Promises 100,000 bytes but writes 1000. The call at offset 0 sends the first piece;
            // the next one, at offset 1000, waits on the gate and then returns false, which ends
            // the transfer. This body can therefore not arrive whole, however long the client
            // waits.
            res.set_content_provider(
                100000, "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0) {
                        return sink.write(firstPiece.data(), firstPiece.size());
                    }
                    release.waitFor(kStall);
                    return false;
                });
        });
        routes.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(bigBody, "application/octet-stream");
        });
        server.start();
    }

    // Runs before the fixture's members are destroyed, so a handler still waiting on the gate is
    // let go and does not hold up the server's shutdown for the rest of its stall.
    void TearDown() override { release.open(); }

    // Sends and, for the body cases, reads until the exchange fails; returns the error.
    Result<Error> failure(const Context& context, const std::string& path, bool readFirstPiece,
                          std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        // The result is turned around: its value is the error that ended the exchange, and the
        // unexpected side means the exchange did not fail in the way the test needs.
        auto response = transport.send(context, getRequest(server.url(path), timeout));
        if (!response) {
            return response.error();
        }
        // Getting one byte first proves that the head and the start of the body arrived, so a
        // later error belongs to the reading phase and not to send.
        if (readFirstPiece) {
            std::vector<char> one(1);
            auto got = (*response)->read(one);
            if (!got || *got != 1) {
                return std::unexpected(Error("the first byte did not arrive"));
            }
        }
        auto body = readInPieces(**response);
        if (body) {
            return std::unexpected(Error("the body arrived whole"));
        }
        return body.error();
    }

    const std::string firstPiece = patternBytes(1000, 3);
    const std::string bigBody = patternBytes(4 * 1024 * 1024, 5);
    Gate release;
    LoopbackServer server;
    CurlTransport transport{loopbackOptions()};
};

// One way of ending the context, paired with the phase in which it ends. readFirstPiece is set for
// the body route and left false for the head route, where send itself is expected to fail.
struct EndCase {
    friend void PrintTo(const EndCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    const char* path;
    bool readFirstPiece;
    bool byDeadline;  // the context's deadline passes, rather than its owner cancelling it
};

class CurlTransportContextEnd : public CurlTransportInterruption,
                                public ::testing::WithParamInterface<EndCase> {};

TEST_P(CurlTransportContextEnd, ReturnsTheContextsErrorPromptly) {
    const EndCase& given = GetParam();
    auto [context, cancel] = given.byDeadline ? Context::withTimeout(Context::background(), 300ms)
                                              : Context::withCancel(Context::background());
    // Taken after the context was created, so in the deadline cases it lies at or just after the
    // real deadline. The cancelling thread sleeps until the same moment, which lets one
    // measurement serve both kinds.
    const auto endsAt = Clock::now() + 300ms;
    // Declared after the context, so it is joined before the context is destroyed, also when an
    // assertion returns early. In the deadline cases it stays empty and there is nothing to join.
    std::jthread canceller;
    if (!given.byDeadline) {
        // The init-capture gives the thread its own copy of the cancel function.
        canceller = std::jthread([&, cancel = cancel] {
            std::this_thread::sleep_until(endsAt);
            cancel();
        });
    }

    auto error = failure(context, given.path, given.readFirstPiece);
    const auto returnedAt = Clock::now();
    ASSERT_TRUE(error) << error.error().text();
    EXPECT_TRUE(error->isContextEnd());
    ASSERT_TRUE(context.err());
    // Identity and text must both match what the context itself reports, so a caller sees the
    // context's own error and not a general transport failure.
    EXPECT_EQ(error->identity(), context.err()->identity());
    EXPECT_EQ(error->text(), context.err()->text());
    // Measures the delay from the end of the context, not from the start of the request. Waiting
    // out the stalled handler would take about 5 s and miss the 2 s bound.
    EXPECT_LT(returnedAt - endsAt, kPrompt);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, CurlTransportContextEnd,
    ::testing::Values(EndCase{"CancelWaitingForHead", "/stall-head", false, false},
                      EndCase{"CancelReadingBody", "/stall-body", true, false},
                      EndCase{"DeadlineWaitingForHead", "/stall-head", false, true},
                      EndCase{"DeadlineReadingBody", "/stall-body", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers a context that ends between two reads, when no call into the transport is in progress to
// notice it.
TEST_F(CurlTransportInterruption, HeldResponseFailsOnceItsContextEnds) {
    auto [context, cancel] = Context::withCancel(Context::background());
    auto response = transport.send(context, getRequest(server.url("/big")));
    ASSERT_TRUE(response) << response.error().text();
    std::vector<char> buffer(1000);
    ASSERT_TRUE((*response)->read(buffer));
    std::this_thread::sleep_for(100ms);  // bytes are waiting for the reader now

    cancel();
    // Data that has already arrived must not be handed out after the cancellation. The second read
    // checks that the error stays, and that the response does not go on with leftover bytes or
    // report a normal end.
    auto next = (*response)->read(buffer);
    ASSERT_FALSE(next);
    EXPECT_TRUE(next.error().is(ErrorIdentity::cancelled));
    auto after = (*response)->read(buffer);
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().is(ErrorIdentity::cancelled));
}

// A time-out case: the route, the limit for the whole exchange, and where the caller is when the
// limit passes.
struct TimeoutCase {
    friend void PrintTo(const TimeoutCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    const char* path;
    bool readFirstPiece;
    std::chrono::milliseconds limit;
    // When set, the caller stops reading this long right after send: past the limit, although
    // every byte may have arrived by then.
    std::chrono::milliseconds idleBeforeReading;
};

class CurlTransportTimeout : public CurlTransportInterruption,
                             public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(CurlTransportTimeout, WholeExchangeIsLimited) {
    const TimeoutCase& given = GetParam();
    const auto start = Clock::now();
    // Starts on the failing side; both branches below replace it before it is checked.
    Result<Error> error = std::unexpected(Error("not run"));
    // This branch cannot use failure(), because the pause has to fall between a successful send
    // and the first read. With a limit of 1000 ms and a pause of 1500 ms, the limit has passed
    // before reading starts.
    if (given.idleBeforeReading > 0ms) {
        auto response =
            transport.send(Context::background(), getRequest(server.url(given.path), given.limit));
        ASSERT_TRUE(response) << response.error().text();
        std::this_thread::sleep_for(given.idleBeforeReading);
        auto body = readInPieces(**response);
        ASSERT_FALSE(body) << "the body arrived whole";
        error = body.error();
    } else {
        error = failure(Context::background(), given.path, given.readFirstPiece, given.limit);
    }
    const auto elapsed = Clock::now() - start;
    ASSERT_TRUE(error) << error.error().text();
    // The request's own limit must stay distinguishable from the caller's context ending, here a
    // background context with no deadline set.
    EXPECT_FALSE(error->isContextEnd());
    EXPECT_FALSE(error->text().empty());
    // The lower bound catches a failure that came too early to be the time-out. For a limit of 300
    // ms the accepted range is 300 ms up to, but not including, 2300 ms.
    EXPECT_GE(elapsed, given.limit);
    EXPECT_LT(elapsed, given.limit + kPrompt);
}

// The first two cases run into the limit inside the transport's calls; the third uses the route
// that does not stall, so the delay comes from the caller alone.
INSTANTIATE_TEST_SUITE_P(
    Phases, CurlTransportTimeout,
    ::testing::Values(TimeoutCase{"WaitingForHead", "/stall-head", false, 300ms, 0ms},
                      TimeoutCase{"ReadingBody", "/stall-body", true, 300ms, 0ms},
                      TimeoutCase{"CallerNotReading", "/big", false, 1000ms, 1500ms}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the cases above: setting a limit must not harm an exchange that finishes
// within it.
TEST_F(CurlTransportInterruption, TimeoutLeavesAFastExchangeAlone) {
    auto response = transport.send(Context::background(), getRequest(server.url("/big"), 10s));
    ASSERT_TRUE(response) << response.error().text();
    auto body = readInPieces(**response);
    ASSERT_TRUE(body) << body.error().text();
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 4 MiB strings.
    EXPECT_TRUE(*body == bigBody);
}

}  // namespace
}  // namespace lumivox
