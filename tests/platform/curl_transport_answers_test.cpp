// What a response reports: status, head, length and body, for the answers a server can give.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/curl_transport.hpp"
#include "support/gate.hpp"
#include "support/loopback_server.hpp"
#include "transport_test_helpers.hpp"

namespace lumivox {
namespace {

using namespace transport_test;

using namespace std::chrono_literals;
using test_support::Gate;
using test_support::LoopbackServer;

// GoogleTest builds a new fixture for each test, so the gate, the hit counter and the server start
// fresh every time. The parameterised suites below derive from it and use the same routes.
class CurlTransportAnswers : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& routes = server.routes();
        routes.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
            // httplib adds a header line for each call instead of replacing the earlier one, so
            // the response carries X-Repeated twice.
            res.set_header("X-Repeated", "first");
            res.set_header("X-Repeated", "second");
            res.set_content("hello, lumivox", "text/plain");
        });
        routes.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such thing", "text/plain");
        });
        routes.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("internal trouble", "text/plain");
        });
        routes.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            // Points back to this same server, so a client that followed the redirect would show
            // up in targetHits.
            res.set_header("Location", server.url("/target"));
        });
        routes.Get("/target", [this](const httplib::Request&, httplib::Response& res) {
            ++targetHits;
            res.set_content("followed", "text/plain");
        });
        routes.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain",
                                             [](std::size_t, httplib::DataSink& sink) {
                                                 sink.write("alpha-", 6);
                                                 sink.write("beta-", 5);
                                                 sink.write("gamma", 5);
                                                 sink.done();
                                                 return true;
                                             });
        });
        routes.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                slowBody.size(), "application/octet-stream",
                [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // Before its first byte the body waits for the test to open the gate. If
                    // send() itself were waiting for the body, the gate would stay shut, the five
                    // seconds would run out and the flag would record it. The body is still sent
                    // then, so the test fails with a clear message and does not hang.
                    if (offset == 0 && !bodyMayStart.waitFor(5s)) {
                        bodyStartedUnasked = true;
                    }
                    std::this_thread::sleep_for(30ms);
                    // At most 1000 bytes for each call, so the 5000 byte body takes at least five
                    // calls with 30 ms before each one. That spread gives the reader the chance to
                    // see it arrive in several pieces.
                    std::size_t piece = std::min<std::size_t>(length, 1000);
                    return sink.write(slowBody.data() + offset, piece);
                });
        });
        routes.Get("/large", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(largeBody, "application/octet-stream");
        });
        // Both break the connection half-way through the body they promised.
        routes.Get("/cut-with-length", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                slowBody.size(), "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // The first call writes 2500 of the 5000 bytes. The next one comes with offset
                    // 2500 and returns false, which makes httplib drop the connection with the
                    // announced length unmet.
                    return offset == 0 && sink.write(slowBody.data(), slowBody.size() / 2);
                });
        });
        routes.Get("/cut-chunked", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                    // The same cut without an announced length: the sign of a broken body here is
                    // the missing final chunk.
                    return offset == 0 && sink.write(slowBody.data(), slowBody.size() / 2);
                });
        });
        server.start();
    }

    // Frees a /slow handler that is still waiting because its test stopped early, so that shutting
    // the server down does not have to sit out the five seconds.
    void TearDown() override { bodyMayStart.open(); }

    const std::string slowBody = patternBytes(5000, 7);
    // 3,145,851 bytes, which is 123 more than a multiple of both 4096 and 1 MiB, so reads of those
    // sizes end on a partly filled buffer.
    const std::string largeBody = patternBytes(3 * 1024 * 1024 + 123, 11);
    std::atomic<int> targetHits{0};
    Gate bodyMayStart;
    std::atomic<bool> bodyStartedUnasked{false};
    // Declared after the bodies, the counter and the gate that its handlers use. Members are
    // destroyed in reverse order, so the server goes before the data it serves, and the transport
    // goes before the server.
    LoopbackServer server;
    CurlTransport transport{loopbackOptions()};
};

struct AnswerCase {
    friend void PrintTo(const AnswerCase& given, std::ostream* out) { *out << given.path; }
    const char* path;
    int status;
    const char* body;
};

class CurlTransportStatuses : public CurlTransportAnswers,
                              public ::testing::WithParamInterface<AnswerCase> {};

// A 404 or 500 is an answer like any other: send() succeeds and the status tells them apart.
// Failure is kept for cases where no whole response arrives.
TEST_P(CurlTransportStatuses, ReportsStatusHeadAndBody) {
    const AnswerCase& answer = GetParam();
    auto response = transport.send(Context::background(), getRequest(server.url(answer.path)));
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ((*response)->status(), answer.status);
    EXPECT_EQ((*response)->contentLength(), static_cast<std::int64_t>(strlen(answer.body)));
    // Asked for in odd casing on purpose, since HTTP header names do not depend on case.
    EXPECT_EQ((*response)->header("CONTENT-type"), "text/plain");
    auto body = readInPieces(**response);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(*body, answer.body);
}

INSTANTIATE_TEST_SUITE_P(Answers, CurlTransportStatuses,
                         ::testing::Values(AnswerCase{"/ok", 200, "hello, lumivox"},
                                           AnswerCase{"/missing", 404, "no such thing"},
                                           AnswerCase{"/broken", 500, "internal trouble"}));

TEST_F(CurlTransportAnswers, HeaderLookupIgnoresCaseAndTakesTheFirstOfRepeats) {
    auto response = transport.send(Context::background(), getRequest(server.url("/ok")));
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ((*response)->header("x-repeated"), "first");
    EXPECT_EQ((*response)->header("X-REPEATED"), "first");
    EXPECT_EQ((*response)->header("X-Absent"), std::nullopt);
}

TEST_F(CurlTransportAnswers, RedirectIsHandedBackNotFollowed) {
    auto response = transport.send(Context::background(), getRequest(server.url("/moved")));
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ((*response)->status(), 302);
    EXPECT_EQ((*response)->header("Location"), server.url("/target"));
    // Reads the response to its end before the counter is checked, so a redirect followed late,
    // while the body is being read, would be noticed as well.
    ASSERT_TRUE(readInPieces(**response));
    EXPECT_EQ(targetHits.load(), 0);
}

TEST_F(CurlTransportAnswers, ChunkedBodyHasNoAnnouncedLength) {
    auto response = transport.send(Context::background(), getRequest(server.url("/chunked")));
    ASSERT_TRUE(response) << response.error().text();
    // -1 stands for "not announced", which keeps it apart from 0, the length of a body known to be
    // empty.
    EXPECT_EQ((*response)->contentLength(), -1);
    auto body = readInPieces(**response);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(*body, "alpha-beta-gamma");
}

TEST_F(CurlTransportAnswers, SendReturnsWithTheHeadAndTheBodyStreamsAfterIt) {
    auto response = transport.send(Context::background(), getRequest(server.url("/slow")));
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ((*response)->contentLength(), static_cast<std::int64_t>(slowBody.size()));
    // Opened after send() has returned, so the handler gets past its wait in time just when send()
    // came back with the head alone.
    bodyMayStart.open();

    std::string body;
    int pieces = 0;
    // Far larger than the 5000 byte body. A read that waited for a full buffer or for the end
    // would deliver everything at once, and the piece count would stay at 1.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        auto got = (*response)->read(buffer);
        ASSERT_TRUE(got) << got.error().text();
        // Zero bytes marks the end of the body; a broken transfer shows up as an error in `got`
        // instead.
        if (*got == 0) {
            break;
        }
        ++pieces;
        body.append(buffer.data(), *got);
    }
    EXPECT_FALSE(bodyStartedUnasked) << "send waited for the body instead of the head";
    EXPECT_EQ(body, slowBody);
    EXPECT_GT(pieces, 1) << "a read waited for the whole body";
}

struct CutCase {
    friend void PrintTo(const CutCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    const char* path;
};

class CurlTransportCutBody : public CurlTransportAnswers,
                             public ::testing::WithParamInterface<CutCase> {};

TEST_P(CurlTransportCutBody, BrokenBodyIsAnErrorNotAShortBody) {
    auto response = transport.send(Context::background(), getRequest(server.url(GetParam().path)));
    ASSERT_TRUE(response) << response.error().text();
    // The head arrived whole before the connection broke, so send() succeeds with 200 and the
    // failure first appears while reading.
    EXPECT_EQ((*response)->status(), 200);
    auto body = readInPieces(**response);
    ASSERT_FALSE(body) << "read " << body->size() << " bytes and called it the whole body";
    // The connection broke; no deadline passed and nobody cancelled, and a caller must be able to
    // tell these apart.
    EXPECT_FALSE(body.error().isContextEnd());
    EXPECT_FALSE(body.error().text().empty());
    // The failure stays: the body never turns into a clean end afterwards.
    std::vector<char> buffer(100);
    EXPECT_FALSE((*response)->read(buffer));
}

INSTANTIATE_TEST_SUITE_P(Framings, CurlTransportCutBody,
                         ::testing::Values(CutCase{"WithLength", "/cut-with-length"},
                                           CutCase{"Chunked", "/cut-chunked"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A body far larger than what the transport holds for a reader, read in pieces of several
// sizes: every byte arrives once and in order however often the transfer has to pause.
class CurlTransportPieces : public CurlTransportAnswers,
                            public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CurlTransportPieces, LargeBodyArrivesWhole) {
    auto response = transport.send(Context::background(), getRequest(server.url("/large")));
    ASSERT_TRUE(response) << response.error().text();
    auto body = readInPieces(**response, GetParam());
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(body->size(), largeBody.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both three megabyte strings on a
    // mismatch. The size check before it gives the useful number.
    EXPECT_TRUE(*body == largeBody);
}

// One byte at a time drains the held data as slowly as possible. With 4096 bytes the body needs at
// least 769 reads, and with 1 MiB at least four.
INSTANTIATE_TEST_SUITE_P(ReadSizes, CurlTransportPieces,
                         ::testing::Values(std::size_t{1}, std::size_t{4096},
                                           std::size_t{1024 * 1024}));

TEST_F(CurlTransportAnswers, SlowReaderStillGetsEveryByte) {
    auto response = transport.send(Context::background(), getRequest(server.url("/large")));
    ASSERT_TRUE(response) << response.error().text();
    // Let the held bytes fill up and the transfer pause before anything is read.
    std::this_thread::sleep_for(200ms);
    // Reading starts after the pause, so the transfer has to resume when space is freed. If it did
    // not, the read would get stuck or the body would come up short.
    auto body = readInPieces(**response, 100 * 1000);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_TRUE(*body == largeBody);
}

TEST_F(CurlTransportAnswers, ResponseOutlivesItsTransport) {
    // Uses a transport of its own because the fixture's lives until the test is over.
    auto ownTransport = std::make_unique<CurlTransport>(loopbackOptions());
    auto response = ownTransport->send(Context::background(), getRequest(server.url("/large")));
    ASSERT_TRUE(response) << response.error().text();
    // The transport goes away while most of the body is still to come, so the response must itself
    // keep alive whatever the rest of the transfer needs.
    ownTransport.reset();
    auto body = readInPieces(**response);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_TRUE(*body == largeBody);
}

}  // namespace
}  // namespace lumivox
