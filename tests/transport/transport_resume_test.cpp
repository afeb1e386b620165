// Bodies that break off and carry on: range requests after a drop or a silence, what a range
// answer must show before its bytes join the body, the pauses between attempts, and their end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "scripted_http_server.hpp"
#include "support/gate.hpp"
#include "support/manual_clock.hpp"
#include "transport_under_test.hpp"

namespace lumivox::transport_test {
namespace {

using namespace std::chrono_literals;
using test_support::Gate;
using test_support::ManualClock;

// Larger than each cutAfter the tests script, so a scripted cut leaves bytes outstanding.
constexpr std::size_t kFileSize = 300'000;
constexpr auto kSilence = 300ms;
// Must stay well above kSilence: the reader has to give up after 300 ms of quiet, long before the
// handler wakes and hangs up, or the silent case would turn into one more dropped connection.
constexpr auto kStall = 5s;

// How one answer of the file server goes.
struct Answer {
    enum class Range {
        honoured,    // 206 with exactly the rest
        ignored,     // 200 with the whole file again
        refused,     // 416
        wrongStart,  // 206 starting ten bytes early
        otherTotal,  // 206 for a file one byte longer
        otherTag,    // 206 under another ETag
        shortOfEnd,  // 206 that stops ten bytes before the end
    };
    Range range = Range::honoured;
    // Counted from the start of the file, not of the answer: serve() takes the range's start off
    // it. With 90'000 and a range from 40'000, 50'000 bytes go out.
    std::size_t cutAfter = kFileSize;  // body bytes sent before hanging up
    bool stallAfterCut = false;        // go silent instead of hanging up
};

// What the first answer says about the file.
struct FileHead {
    // These defaults permit resuming: ranges are accepted and the ETag is a strong one, quotes
    // included because it comes back verbatim in If-Range.
    bool acceptsRanges = true;
    std::string etag = "\"v1\"";
    std::string lastModified;
};

// The body a reader got and, when it broke off, why.
struct Read {
    std::string bytes;
    std::optional<Error> error;
};

// Keeps the bytes that came before an error, where readBody() would drop them, so a test can check
// what the reader had in hand when the body broke. A read of zero bytes is the regular end.
Read readAll(HttpResponse& response) {
    Read result;
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        auto got = response.read(buffer);
        if (!got) {
            result.error = got.error();
            return result;
        }
        if (*got == 0) {
            return result;
        }
        result.bytes.append(buffer.data(), *got);
    }
}

class TransportResume : public ::testing::Test {
  protected:
    // No test moves the clock by hand, so stepsItself stays on for those that sit through pauses;
    // the cancel test switches it off. The handler reads script and head when a request arrives,
    // so tests fill them in before they send.
    void SetUp() override {
        clock->stepsItself = true;
        server.on("/file",
                  [this](const ScriptedRequest& request, Reply& reply) { serve(request, reply); });
        server.start();
    }

    // Frees a handler still waiting out its stall, which could otherwise hold up the server's
    // destruction for as long as kStall.
    void TearDown() override { release.open(); }

    void serve(const ScriptedRequest& request, Reply& reply) {
        // The nth request gets the nth scripted answer, and requests past the script get the
        // default: the range honoured and nothing cut. A script of one entry therefore means one
        // break followed by a good rest.
        const std::size_t index = served++;
        const Answer answer = index < script.size() ? script[index] : Answer{};
        std::size_t start = 0;
        std::size_t total = kFileSize;
        std::string content = file;
        std::string etag = head.etag;
        Headers headers;
        const auto range = request.header("Range");
        int status = 200;
        if (range && answer.range != Answer::Range::ignored) {
            // stoul stops at the dash, so "bytes=100000-" gives 100000.
            start = std::stoul(range->substr(range->find('=') + 1));
            status = 206;
            switch (answer.range) {
                case Answer::Range::refused:
                    reply.answer(416, "", {{"Content-Range", "bytes */" + std::to_string(total)}});
                    return;
                case Answer::Range::wrongStart:
                    // The range must start at ten or later, or this unsigned value would wrap.
                    // From 100'000 the answer becomes "bytes 99990-299999/300000".
                    start -= 10;
                    break;
                case Answer::Range::otherTotal:
                    // Content and total grow together, so the range header agrees with itself:
                    // "bytes 100000-300000/300001". Only a comparison with the total of the first
                    // answer shows the change.
                    content += 'x';
                    total += 1;
                    break;
                case Answer::Range::otherTag:
                    etag = "\"v2\"";
                    break;
                default:
                    break;
            }
            // One past the last byte, while Content-Range names the last byte itself, hence the
            // end - 1 below. shortOfEnd gives "bytes 100000-299989/300000".
            std::size_t end = total;
            if (answer.range == Answer::Range::shortOfEnd) {
                end -= 10;
            }
            content = content.substr(start, end - start);
            headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                      std::to_string(end - 1) + "/" +
                                                      std::to_string(total));
        }
        if (head.acceptsRanges) {
            headers.emplace_back("Accept-Ranges", "bytes");
        }
        if (!etag.empty()) {
            headers.emplace_back("ETag", etag);
        }
        if (!head.lastModified.empty()) {
            headers.emplace_back("Last-Modified", head.lastModified);
        }
        // Announces the full slice even when less will be sent. The missing bytes are what lets
        // the client tell a broken body from a complete one.
        headers.emplace_back("Content-Length", std::to_string(content.size()));
        // Turns the file position into a count within this answer. A range starting at or past the
        // cut gets a head and no body at all: start 90'000 with a cut at 90'000 sends nothing.
        const std::size_t cut = answer.cutAfter > start ? answer.cutAfter - start : 0;
        reply.send(responseHead(status, headers));
        reply.send(std::string_view(content).substr(0, cut));
        if (cut < content.size()) {
            if (answer.stallAfterCut) {
                release.waitFor(kStall);
            }
            reply.hangUp();
        }
    }

    HttpRequest fileRequest(bool resumable = true) {
        HttpRequest request = getRequest(server.url("/file"));
        request.resumable = resumable;
        return request;
    }

    // A failure before any response takes the same shape as a broken body, with no bytes, so tests
    // check one error field for both.
    Read fetch(const Context& context, const HttpRequest& request) {
        auto response = transport->send(context, request);
        if (!response) {
            return Read{"", response.error()};
        }
        return readAll(**response);
    }

    std::vector<ScriptedRequest> fileRequests() const {
        std::vector<ScriptedRequest> found;
        for (auto& request : server.requests()) {
            if (request.path == "/file") {
                found.push_back(request);
            }
        }
        return found;
    }

    const std::string file = patternBytes(kFileSize, 21);
    std::vector<Answer> script;
    FileHead head;
    std::atomic<std::size_t> served{0};
    Gate release;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Declared after the script, head, counter and gate its handler uses, so it is destroyed
    // before them.
    ScriptedHttpServer server;
    // Its initializer copies clock, which therefore has to be declared earlier. Sharing the clock
    // lets a test read the pauses the transport asked for.
    std::unique_ptr<HttpTransport> transport =
        makeTransport(ProxyChoice::none, Tuning{.silenceLimit = kSilence, .clock = clock});
};

TEST_F(TransportResume, DroppedBodyCarriesOnFromWhereItStopped) {
    script = {Answer{.cutAfter = 100'000}};
    auto read = fetch(Context::background(), fileRequest());
    ASSERT_FALSE(read.error) << read.error->text();
    EXPECT_TRUE(read.bytes == file);

    auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Range"));
    EXPECT_EQ(requests[1].header("Range"), "bytes=100000-");
    EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
    // One break costs one pause: a base of one second plus at most 250 ms of jitter.
    ASSERT_EQ(clock->waits().size(), 1u);
    EXPECT_GE(clock->waits()[0], 1s);
    EXPECT_LE(clock->waits()[0], 1250ms);
}

TEST_F(TransportResume, LastModifiedServesWhenThereIsNoEtag) {
    head.etag.clear();
    head.lastModified = "Tue, 15 Dec 2026 08:00:00 GMT";
    script = {Answer{.cutAfter = 50'000}};
    auto read = fetch(Context::background(), fileRequest());
    ASSERT_FALSE(read.error) << read.error->text();
    EXPECT_TRUE(read.bytes == file);
    auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    // The date goes out exactly as the server gave it, in the place where the ETag would stand.
    EXPECT_EQ(requests[1].header("If-Range"), head.lastModified);
}

TEST_F(TransportResume, SilentBodyCarriesOnLikeADroppedOne) {
    script = {Answer{.cutAfter = 120'000, .stallAfterCut = true}};
    auto read = fetch(Context::background(), fileRequest());
    ASSERT_FALSE(read.error) << read.error->text();
    EXPECT_TRUE(read.bytes == file);
    ASSERT_EQ(fileRequests().size(), 2u);
    EXPECT_EQ(fileRequests()[1].header("Range"), "bytes=120000-");
}

TEST_F(TransportResume, ThreeDropsInARowThenTheRest) {
    // The second and third cuts are equal on purpose: the third answer starts at 90'000 and brings
    // no body bytes, so the fourth request must ask for the same range again.
    script = {Answer{.cutAfter = 40'000}, Answer{.cutAfter = 90'000}, Answer{.cutAfter = 90'000},
              Answer{}};
    auto read = fetch(Context::background(), fileRequest());
    ASSERT_FALSE(read.error) << read.error->text();
    EXPECT_TRUE(read.bytes == file);

    auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=40000-");
    EXPECT_EQ(requests[2].header("Range"), "bytes=90000-");
    EXPECT_EQ(requests[3].header("Range"), "bytes=90000-");
    // Growing pauses, each with a little jitter.
    auto waits = clock->waits();
    ASSERT_EQ(waits.size(), 3u);
    for (std::size_t i = 0; i < waits.size(); ++i) {
        // Doubles with each attempt: 1, 2 and 4 seconds, so the last pause must lie between 4 and
        // 4.25 seconds.
        const auto base = std::chrono::seconds(1 << i);
        EXPECT_GE(waits[i], base) << i;
        EXPECT_LE(waits[i], base + 250ms) << i;
    }
}

TEST_F(TransportResume, FourDropsInARowEndTheBody) {
    // Each answer adds 40'000 bytes, yet progress does not buy more attempts: after the first
    // request and three resumptions the body ends. The fifth entry would complete the file, so a
    // request too many would show.
    script = {Answer{.cutAfter = 40'000}, Answer{.cutAfter = 80'000}, Answer{.cutAfter = 120'000},
              Answer{.cutAfter = 160'000}, Answer{}};
    auto read = fetch(Context::background(), fileRequest());
    ASSERT_TRUE(read.error);
    EXPECT_FALSE(read.error->isContextEnd());
    EXPECT_TRUE(read.bytes == file.substr(0, 160'000));
    EXPECT_EQ(fileRequests().size(), 4u);
    EXPECT_EQ(clock->waits().size(), 3u);
}

TEST_F(TransportResume, CancelDuringThePauseEndsItAtOnce) {
    auto [context, cancel] = Context::withCancel(Context::background());
    // The pause must not run out by itself here; the cancel fired from inside the wait is what has
    // to end it.
    clock->stepsItself = false;
    clock->onWait = [cancel = cancel](std::size_t) { cancel(); };
    script = {Answer{.cutAfter = 100'000}};
    auto read = fetch(context, fileRequest());
    ASSERT_TRUE(read.error);
    EXPECT_TRUE(read.error->is(ErrorIdentity::cancelled)) << read.error->text();
    EXPECT_EQ(fileRequests().size(), 1u);
}

// Range answers that must not join the body, and first answers that allow no resuming: the
// body ends with the error it broke off with, after the bytes that were already good.
struct RefusedCase {
    friend void PrintTo(const RefusedCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    Answer::Range range;
    FileHead head;
    bool resumable;
    // Two where a range was asked for and its answer turned down, one where the request or the
    // first answer already rules out resuming.
    std::size_t requests;
};

class TransportResumeRefused : public TransportResume,
                               public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TransportResumeRefused, EndsWithTheBreak) {
    const RefusedCase& given = GetParam();
    head = given.head;
    // The second entry is reached only in the cases that expect two requests.
    script = {Answer{.cutAfter = 100'000}, Answer{.range = given.range}};
    auto read = fetch(Context::background(), fileRequest(given.resumable));
    ASSERT_TRUE(read.error);
    EXPECT_FALSE(read.error->isContextEnd());
    // Not one byte of the second answer may show up, even where part of it would fit, as with the
    // range that stops ten bytes early.
    EXPECT_TRUE(read.bytes == file.substr(0, 100'000));
    EXPECT_EQ(fileRequests().size(), given.requests);
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation. Clearing the ETag leaves no validator because lastModified is empty by default, and
// a weak one does not count because If-Range calls for a strong comparison.
INSTANTIATE_TEST_SUITE_P(
    Answers, TransportResumeRefused,
    ::testing::Values(
        RefusedCase{"RangeIgnored", Answer::Range::ignored, {}, true, 2},
        RefusedCase{"RangeRefused", Answer::Range::refused, {}, true, 2},
        RefusedCase{"WrongStart", Answer::Range::wrongStart, {}, true, 2},
        RefusedCase{"OtherTotal", Answer::Range::otherTotal, {}, true, 2},
        RefusedCase{"EtagChanged", Answer::Range::otherTag, {}, true, 2},
        RefusedCase{"StopsShortOfTheEnd", Answer::Range::shortOfEnd, {}, true, 2},
        RefusedCase{"NoValidator", Answer::Range::honoured, {.etag = ""}, true, 1},
        RefusedCase{"WeakEtagOnly", Answer::Range::honoured, {.etag = "W/\"v1\""}, true, 1},
        RefusedCase{"NoAcceptRanges", Answer::Range::honoured, {.acceptsRanges = false}, true, 1},
        RefusedCase{"NotAskedFor", Answer::Range::honoured, {}, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivox::transport_test
