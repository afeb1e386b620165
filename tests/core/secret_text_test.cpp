/*
 * Checks that wiping a string zeroes its bytes in place, whether called directly, through a scope
 * guard or across a JSON document. The tests note the address of the bytes beforehand and read the
 * same memory afterwards, which works only while the string keeps its buffer.
 */
#include "core/secret_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivox {
namespace {

// The bytes a string held, read where they lay: wiping keeps the memory with the string.
bool allZero(const char* bytes, std::size_t count) {
    for (std::size_t at = 0; at < count; ++at) {
        if (bytes[at] != '\0') {
            return false;
        }
    }
    return true;
}

TEST(Wipe, OverwritesTheBytesWhereTheyLieAndEmptiesTheText) {
    // Covers the empty string and both kinds of storage: in libstdc++, 15 characters still fit
    // inside the string object and 16 need the heap.
    for (std::size_t length : {0u, 5u, 15u, 16u, 64u, 4096u}) {
        std::string secret(length, 't');
        const char* bytes = secret.data();
        wipe(secret);
        EXPECT_TRUE(secret.empty()) << length;
        // An unchanged address shows that the buffer was not replaced, so the next check reads the
        // memory that held the text.
        EXPECT_EQ(secret.data(), bytes) << length;
        EXPECT_TRUE(allZero(bytes, length)) << length;
    }
}

TEST(Wipe, ScopeGuardWipesOnEveryWayOut) {
    std::string secret(48, 's');
    const char* bytes = secret.data();
    try {
        WipeOnExit guard(secret);
        // Leaves the scope by exception, so the guard's destructor runs during unwinding, before
        // the checks below.
        throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(secret.empty());
    EXPECT_TRUE(allZero(bytes, 48));
}

TEST(WipeStrings, ReachesEveryStringValueOfADocumentAndKeepsItsShape) {
    json::Value document = {
        {"host", "127.0.0.1:4312"},
        {"token", std::string(40, 'k')},
        {"nested",
         {{"list", {std::string(33, 'a'), 7, nullptr, {{"deep", std::string(20, 'd')}}}}}},
    };
    struct Seen {
        const char* bytes;
        std::size_t size;
    };
    std::vector<Seen> strings;
    // Takes itself as a parameter because a lambda cannot name itself to recurse.
    const auto collect = [&strings](auto& self, json::Value& value) -> void {
        if (value.is_string()) {
            // A reference, not a copy, so the address noted is that of the document's own bytes.
            auto& text = value.get_ref<std::string&>();
            strings.push_back({text.data(), text.size()});
        } else if (value.is_structured()) {
            for (json::Value& item : value) {
                self(self, item);
            }
        }
    };
    collect(collect, document);
    // Host, token, the list's string and "deep"; without this check, a collector that found
    // nothing would let the loop below pass.
    ASSERT_EQ(strings.size(), 4u);

    wipeStrings(document);

    for (const Seen& seen : strings) {
        EXPECT_TRUE(allZero(seen.bytes, seen.size));
    }
    // Keys, the number and the null survive; only string values become empty.
    EXPECT_EQ(document.dump(),
              R"({"host":"","nested":{"list":["",7,null,{"deep":""}]},"token":""})");
}

}  // namespace
}  // namespace lumivox
