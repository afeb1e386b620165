/*
 * Drives a ProgressPublisher with byte counts at chosen moments of a manual clock and checks which
 * counts it passes on, and when. A helper replays the arrivals and records each callback; the test
 * compares the recorded counts and the gaps between them.
 */
#include "manager/progress_publisher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "support/manual_clock.hpp"

namespace lumivox {
namespace {

using namespace std::chrono_literals;

struct Publication {
    std::chrono::steady_clock::time_point at;
    std::int64_t count;
};

// Chunks arriving at the given times after the start, each 1,000 bytes on from the one before.
std::vector<Publication> publishedFor(const std::vector<std::chrono::milliseconds>& arrivals,
                                      std::chrono::steady_clock::time_point& start) {
    test_support::ManualClock clock;
    // Handed back to the caller because the clock itself lives only as long as this call.
    start = clock.steadyNow();
    std::vector<Publication> published;
    ProgressPublisher progress(clock, [&](std::int64_t count) {
        published.push_back({clock.steadyNow(), count});
    });
    std::int64_t count = 0;
    for (auto arrival : arrivals) {
        // Arrivals are offsets from the start, so this turns each into a step from the current
        // time; they must be listed in ascending order.
        clock.advance(start + arrival - clock.steadyNow());
        count += 1000;
        progress.received(count);
    }
    return published;
}

TEST(ProgressPublisher, NeverPublishesTwiceWithin150ms) {
    struct Case {
        const char* label;
        std::vector<std::chrono::milliseconds> arrivals;
        std::vector<std::int64_t> expected;
    };
    // With chunks 20 ms apart, the first moment past 150 ms is 160 ms, the eighth chunk, giving
    // 8000. The next must come after 310 ms, so 320 ms gives 16000, and the chunk at 340 ms goes
    // unpublished. Skipped counts are not replayed: after the pause, 500 ms reports 2000 and 700
    // ms jumps to 5000.
    const Case cases[] = {
        {"a chunk every 20 ms",
         {20ms, 40ms, 60ms, 80ms, 100ms, 120ms, 140ms, 160ms, 180ms, 200ms, 220ms, 240ms, 260ms,
          280ms, 300ms, 320ms, 340ms},
         {8000, 16000}},
        {"exactly at the interval is still too soon", {150ms, 151ms}, {2000}},
        {"slow chunks are each published", {200ms, 400ms, 600ms}, {1000, 2000, 3000}},
        {"a burst after a pause", {10ms, 500ms, 501ms, 502ms, 700ms}, {2000, 5000}},
    };
    for (const auto& c : cases) {
        std::chrono::steady_clock::time_point start;
        const auto published = publishedFor(c.arrivals, start);
        std::vector<std::int64_t> counts;
        // Starting from the start time holds the first publication to the same gap as later ones.
        auto previous = start;
        for (const auto& publication : published) {
            counts.push_back(publication.count);
            EXPECT_GT(publication.at - previous, 150ms) << c.label;
            previous = publication.at;
        }
        EXPECT_EQ(counts, c.expected) << c.label;
    }
}

}  // namespace
}  // namespace lumivox
