// Documents nested as deep as the reader admits, taken the whole way the deepest of them goes:
// the companion's account answer, read from its service and written out for the page, on the
// main thread. The Windows build links this program with the smallest main-thread stack a
// Windows program gets (1 MiB, the Microsoft linker's default), so that the depth limit is
// shown to fit there, where the launcher's page calls are answered.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/json.hpp"
#include "manager/corvantis_account.hpp"
#include "page/bindings.hpp"
#include "scripted_http_server.hpp"
#include "transport_under_test.hpp"

namespace lumivox {
namespace {

using transport_test::Reply;
using transport_test::ScriptedHttpServer;
using transport_test::ScriptedRequest;

constexpr std::string_view kBadAnswer = "ログイン連携の応答を確認できません";

// An object holding arrays inside arrays: `depth` levels in all.
std::string nested(std::size_t depth) {
    return "{\"levels\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

std::size_t depthOf(const json::Value& value) {
    std::size_t depth = 0;
    for (const json::Value* at = &value; at->is_structured(); ++depth) {
        if (at->empty()) {
            return depth + 1;
        }
        at = at->is_object() ? &at->front() : &(*at)[0];
    }
    return depth;
}

class FixedBridgeFile final : public CorvantisBridgeFile {
  public:
    explicit FixedBridgeFile(std::string plaintext) : plaintext_(std::move(plaintext)) {}
    Result<std::string> readPlaintext() const override { return plaintext_; }

  private:
    std::string plaintext_;
};

// The account service on loopback answering with `answer`, and the page's "launcherAccount"
// as the launcher binds it.
class DeepAccountAnswer : public ::testing::Test {
  protected:
    void serve(std::string answer) {
        server.on("/api/account",
                  [answer = std::move(answer)](const ScriptedRequest&, Reply& reply) {
                      reply.answer(200, answer, {{"Content-Type", "application/json"}});
                  });
        server.start();
    }

    Settlement askForTheAccount() {
        const std::string host = "127.0.0.1:" + std::to_string(server.port());
        auto account = std::make_shared<CorvantisAccount>(
            std::make_shared<FixedBridgeFile>(
                json::Value{{"host", host}, {"token", std::string(32, 't')}}.dump()),
            []() -> std::shared_ptr<HttpTransport> {
                return transport_test::makeTransport(transport_test::ProxyChoice::none);
            });
        Binding binding =
            bindFunction("launcherAccount", std::function([account]() -> Result<json::Value> {
                             return account->corvantisAccountRequest("GET", "/api/account");
                         }),
                         PanicLog{});
        return binding.call(json::Value::array());
    }

    ScriptedHttpServer server;
};

TEST_F(DeepAccountAnswer, AtTheLimitItReachesThePageWhole) {
    const std::string answer = nested(json::kDeepestNesting);
    serve(answer);
    Settlement settled = askForTheAccount();
    ASSERT_TRUE(settled.ok) << settled.error;
    EXPECT_EQ(settled.value, answer);
}

TEST_F(DeepAccountAnswer, OneLevelMoreIsRefusedAsABadAnswer) {
    serve(nested(json::kDeepestNesting + 1));
    Settlement settled = askForTheAccount();
    ASSERT_FALSE(settled.ok);
    EXPECT_EQ(settled.error, kBadAnswer);
}

TEST(JsonDepth, TheLimitHoldsForArraysAndObjects) {
    const std::size_t limit = json::kDeepestNesting;
    const struct { std::string open, close; } kinds[] = {{"[", "]"}, {"{\"a\":", "}"}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.open);
        auto text = [&](std::size_t levels) {
            std::string open, close;
            for (std::size_t i = 0; i < levels; ++i) {
                open += kind.open;
                close += kind.close;
            }
            return open + "1" + close;
        };
        auto parsed = json::parse(text(limit), json::Trailing::whitespaceOnly);
        ASSERT_TRUE(parsed) << parsed.error().text();
        EXPECT_EQ(depthOf(*parsed), limit);
        const json::Value copy = *parsed;  // copies and writes out recurse, as the reader may not
        EXPECT_EQ(copy.dump(), text(limit));
        auto deeper = json::parse(text(limit + 1), json::Trailing::whitespaceOnly);
        ASSERT_FALSE(deeper);
        EXPECT_EQ(deeper.error().text(), "json: exceeded max depth");
    }
    // Far past the limit the reader stops at the limit, whatever follows.
    auto hostile = json::parse(std::string(200'000, '['), json::Trailing::ignored);
    ASSERT_FALSE(hostile);
    EXPECT_EQ(hostile.error().text(), "json: exceeded max depth");
}

}  // namespace
}  // namespace lumivox
