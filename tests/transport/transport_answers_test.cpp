// What a response reports: status, head, length and body, for the answers a server can give.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "scripted_http_server.hpp"
#include "support/gate.hpp"
#include "transport_under_test.hpp"

namespace lumivox::transport_test {
namespace {

using namespace std::chrono_literals;
using test_support::Gate;

// Runs a transport against a loopback server whose handlers, registered in SetUp, give complete,
// redirected, chunked, slow and broken-off answers. A test sends a request, gets a response, and
// then pulls the body out of it; a failure can surface at either step, so the two results are
// checked separately. The parameterised suites inherit the fixture and vary the path, the expected
// body or the read size. Handlers run on server threads and use the fixture's bodies, gate and
// flag, so those members are declared before the server and outlive it.
class TransportAnswers : public ::testing::Test {
  protected:
    void SetUp() override {
        // Handlers capture this by value, because they run after SetUp has returned and the local
        // is gone.
        const Headers plain = {{"Content-Type", "text/plain"}};
        server.on("/ok", [](const ScriptedRequest&, Reply& reply) {
            reply.answer(200, "hello, lumivox",
                         {{"Content-Type", "text/plain"},
                          {"X-Repeated", "first"},
                          {"X-Repeated", "second"}});
        });
        server.on("/missing", [plain](const ScriptedRequest&, Reply& reply) {
            reply.answer(404, "no such thing", plain);
        });
        server.on("/broken", [plain](const ScriptedRequest&, Reply& reply) {
            reply.answer(500, "internal trouble", plain);
        });
        // The address is built when a request arrives, not at registration, so it does not depend
        // on the port being known before start().
        server.on("/moved", [this](const ScriptedRequest&, Reply& reply) {
            reply.answer(302, "", {{"Location", server.url("/target")}});
        });
        server.on("/target", [plain](const ScriptedRequest&, Reply& reply) {
            reply.answer(200, "followed", plain);
        });
        server.on("/chunked", [](const ScriptedRequest&, Reply& reply) {
            reply.send(responseHead(200, {{"Transfer-Encoding", "chunked"}}));
            reply.send(chunk("alpha-"));
            reply.send(chunk("beta-"));
            reply.send(chunk("gamma"));
            // A chunk of size zero and an empty trailer end the body. Without them the client
            // could not tell this answer from /cut-chunked.
            reply.send("0\r\n\r\n");
        });
        // The body ends where the connection does.
        server.on("/until-close", [](const ScriptedRequest&, Reply& reply) {
            // With neither Content-Length nor chunked framing, the client has only the close to
            // mark the end, so hangUp() below is part of a valid answer here.
            reply.send(responseHead(200, {{"Connection", "close"}}));
            reply.send("everything until the end");
            reply.hangUp();
        });
        server.on("/slow", [this](const ScriptedRequest&, Reply& reply) {
            reply.send(responseHead(200, {{"Content-Length", std::to_string(slowBody.size())}}));
            // The head is already sent, and the test opens the gate only after send() has
            // returned. A transport that holds send() back until body bytes arrive would never get
            // there, so after 5 s the handler sets the flag and sends the body anyway, which lets
            // the test finish and report the cause.
            if (!bodyMayStart.waitFor(5s)) {
                bodyStartedUnasked = true;
            }
            // Five pieces of 1000 bytes, 30 ms apart, spread the 5000 bytes over at least 150 ms.
            // The pauses give a streaming reader the chance to see part of the body before the
            // rest exists.
            for (std::size_t at = 0; at < slowBody.size(); at += 1000) {
                std::this_thread::sleep_for(30ms);
                if (!reply.send(std::string_view(slowBody).substr(at, 1000))) {
                    return;
                }
            }
        });
        server.on("/large",
                  [this](const ScriptedRequest&, Reply& reply) { reply.answer(200, largeBody); });
        server.on("/medium",
                  [this](const ScriptedRequest&, Reply& reply) { reply.answer(200, mediumBody); });
        // Both break the connection half-way through the body they promised.
        server.on("/cut-with-length", [this](const ScriptedRequest&, Reply& reply) {
            // The head promises 5000 bytes and only 2500 follow, so the client can detect the
            // break by counting.
            reply.send(responseHead(200, {{"Content-Length", std::to_string(slowBody.size())}}));
            reply.send(std::string_view(slowBody).substr(0, slowBody.size() / 2));
            reply.hangUp();
        });
        server.on("/cut-chunked", [this](const ScriptedRequest&, Reply& reply) {
            reply.send(responseHead(200, {{"Transfer-Encoding", "chunked"}}));
            // This is one complete chunk of 2500 bytes with no zero-size chunk after it. Only the
            // missing terminator shows that the body is unfinished.
            reply.send(chunk(std::string_view(slowBody).substr(0, slowBody.size() / 2)));
            reply.hangUp();
        });
        server.start();
    }

    // A test that fails before opening the gate leaves the /slow handler waiting. Opening it here,
    // before the members are destroyed, keeps the server's destructor from waiting out the rest of
    // the 5 s.
    void TearDown() override { bodyMayStart.open(); }

    const std::string slowBody = patternBytes(5000, 7);
    const std::string mediumBody = patternBytes(64 * 1024 + 17, 5);
    // The odd 123 bytes make the size, 3145851, no multiple of the read sizes used below. With
    // 4096-byte reads, 768 full ones would leave a last one of 123 bytes.
    const std::string largeBody = patternBytes(3 * 1024 * 1024 + 123, 11);
    Gate bodyMayStart;
    // Written on a server thread and read on the test's thread, hence atomic.
    std::atomic<bool> bodyStartedUnasked{false};
    ScriptedHttpServer server;
    std::unique_ptr<HttpTransport> transport = makeTransport();
};

struct AnswerCase {
    // GoogleTest finds this friend through its argument and prints the path for a failing case
    // instead of the struct's raw bytes.
    friend void PrintTo(const AnswerCase& given, std::ostream* out) { *out << given.path; }
    const char* path;
    int status;
    const char* body;
};

class TransportStatuses : public TransportAnswers,
                          public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(TransportStatuses, ReportsStatusHeadAndBody) {
    const AnswerCase& answer = GetParam();
    auto response = transport->send(Context::background(), getRequest(server.url(answer.path)));
    // A 404 or 500 is still an answer: send() must succeed for it and leave the judgement to the
    // caller.
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ((*response)->status(), answer.status);
    // The expected length comes from the expected text, so the two cannot drift apart; "hello,
    // lumivox" gives 14.
    EXPECT_EQ((*response)->contentLength(), static_cast<std::int64_t>(strlen(answer.body)));
    EXPECT_EQ((*response)->header("CONTENT-type"), "text/plain");
    auto body = readBody(**response);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(*body, answer.body);
}

INSTANTIATE_TEST_SUITE_P(Answers, TransportStatuses,
                         ::testing::Values(AnswerCase{"/ok", 200, "hello, lumivox"},
                                           AnswerCase{"/missing", 404, "no such thing"},
                                           AnswerCase{"/broken", 500, "internal trouble"}));

TEST_F(TransportAnswers, HeaderLookupIgnoresCaseAndTakesTheFirstOfRepeats) {
    auto response = transport->send(Context::background(), getRequest(server.url("/ok")));
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ((*response)->header("x-repeated"), "first");
    EXPECT_EQ((*response)->header("X-REPEATED"), "first");
    // An absent header yields no value at all, which keeps it distinct from a header that is
    // present but empty.
    EXPECT_EQ((*response)->header("X-Absent"), std::nullopt);
}

TEST_F(TransportAnswers, RedirectIsHandedBackNotFollowed) {
    auto response = transport->send(Context::background(), getRequest(server.url("/moved")));
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ((*response)->status(), 302);
    EXPECT_EQ((*response)->header("Location"), server.url("/target"));
    auto body = readBody(**response);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(*body, "");
    // Looking at the body alone would not reveal a follow-up request. The server's count does, and
    // it is taken after the exchange has been read to its end.
    EXPECT_EQ(server.hits("/target"), 0);
}

struct UnannouncedCase {
    friend void PrintTo(const UnannouncedCase& given, std::ostream* out) { *out << given.path; }
    const char* path;
    const char* body;
};

class TransportUnannouncedLength : public TransportAnswers,
                                   public ::testing::WithParamInterface<UnannouncedCase> {};

TEST_P(TransportUnannouncedLength, LengthIsMinusOneAndTheBodyArrivesWhole) {
    auto response = transport->send(Context::background(), getRequest(server.url(GetParam().path)));
    ASSERT_TRUE(response) << response.error().text();
    // Minus one means the length is unknown, so a caller cannot mistake it for an empty body,
    // which reports 0.
    EXPECT_EQ((*response)->contentLength(), -1);
    auto body = readBody(**response);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(*body, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(Framings, TransportUnannouncedLength,
                         ::testing::Values(UnannouncedCase{"/chunked", "alpha-beta-gamma"},
                                           UnannouncedCase{"/until-close",
                                                           "everything until the end"}));

TEST_F(TransportAnswers, SendReturnsWithTheHeadAndTheBodyStreamsAfterIt) {
    auto response = transport->send(Context::background(), getRequest(server.url("/slow")));
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ((*response)->contentLength(), static_cast<std::int64_t>(slowBody.size()));
    // This must stay after send(): the handler treats a body that starts before this point as
    // proof that send() waited too long.
    bodyMayStart.open();

    std::string body;
    int pieces = 0;
    // The buffer could take all 5000 bytes at once, so getting more than one piece shows that
    // read() returns what has arrived instead of filling the buffer.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        auto got = (*response)->read(buffer);
        ASSERT_TRUE(got) << got.error().text();
        // A successful read of zero bytes is the end of the body; a failure comes back as an error
        // instead.
        if (*got == 0) {
            break;
        }
        ++pieces;
        body.append(buffer.data(), *got);
    }
    EXPECT_FALSE(bodyStartedUnasked) << "send waited for the body instead of the head";
    EXPECT_EQ(body, slowBody);
    // Five pieces are sent but two are enough to pass, since neighbouring ones may merge on the
    // way.
    EXPECT_GT(pieces, 1) << "a read waited for the whole body";
}

class TransportCutBody : public TransportAnswers,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(TransportCutBody, BrokenBodyIsAnErrorNotAShortBody) {
    // The limit's text serves both as the condition and as the reason printed for the skip. The
    // Content-Length case runs regardless.
    if (std::string(GetParam()) == "/cut-chunked" && knownLimits().chunkedBodyBreakingOff) {
        GTEST_SKIP() << knownLimits().chunkedBodyBreakingOff;
    }
    auto response = transport->send(Context::background(), getRequest(server.url(GetParam())));
    // The head arrived whole, so send() succeeds and the break has to show up while reading.
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ((*response)->status(), 200);
    auto body = readBody(**response);
    ASSERT_FALSE(body) << "read " << body->size() << " bytes and called it the whole body";
    EXPECT_FALSE(body.error().isContextEnd());
    EXPECT_FALSE(body.error().text().empty());
    // The failure stays: the body never turns into a clean end afterwards.
    std::vector<char> buffer(100);
    // A zero-byte success here would let a caller that retries after an error take the 2500 bytes
    // for the whole body.
    EXPECT_FALSE((*response)->read(buffer));
}

INSTANTIATE_TEST_SUITE_P(Framings, TransportCutBody,
                         ::testing::Values("/cut-with-length", "/cut-chunked"));

struct PieceCase {
    friend void PrintTo(const PieceCase& given, std::ostream* out) {
        *out << given.path << " in pieces of " << given.piece;
    }
    const char* path;
    std::size_t piece;
};

// Bodies read in pieces of several sizes: every byte arrives once and in order.
class TransportPieces : public TransportAnswers, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(TransportPieces, BodyArrivesWhole) {
    // Both choices are members of the fixture, so the reference binds to one of them and copies
    // nothing.
    const std::string& expected = std::string(GetParam().path) == "/large" ? largeBody : mediumBody;
    auto response = transport->send(Context::background(), getRequest(server.url(GetParam().path)));
    ASSERT_TRUE(response) << response.error().text();
    auto body = readBody(**response, GetParam().piece);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(body->size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes; the size check above
    // already gives a readable hint.
    EXPECT_TRUE(*body == expected);
}

// One-byte reads take at least 65553 calls, so they use the medium body. The large one is read
// with a small and a very large buffer.
INSTANTIATE_TEST_SUITE_P(ReadSizes, TransportPieces,
                         ::testing::Values(PieceCase{"/medium", 1}, PieceCase{"/large", 4096},
                                           PieceCase{"/large", 1024 * 1024}));

TEST_F(TransportAnswers, SlowReaderStillGetsEveryByte) {
    auto response = transport->send(Context::background(), getRequest(server.url("/large")));
    ASSERT_TRUE(response) << response.error().text();
    // Let whatever the transport buffers fill up before anything is read.
    std::this_thread::sleep_for(200ms);
    auto body = readBody(**response, 100 * 1000);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_TRUE(*body == largeBody);
}

TEST_F(TransportAnswers, ResponseOutlivesItsTransport) {
    auto ownTransport = makeTransport();
    auto response = ownTransport->send(Context::background(), getRequest(server.url("/large")));
    ASSERT_TRUE(response) << response.error().text();
    // The transport goes away while the response is still unread, so the response must itself keep
    // alive whatever it needs to deliver the remaining bytes.
    ownTransport.reset();
    auto body = readBody(**response);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_TRUE(*body == largeBody);
}

}  // namespace
}  // namespace lumivox::transport_test
