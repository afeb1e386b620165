/*
 * Checks the reader of the sealed bridge file from disk to network: a helper process seals a
 * record, the reader opens it in this process, and the last test uses its host and token for a
 * real request to a loopback server. The reader finds its file through LOCALAPPDATA, so a test
 * first redirects that variable, then prepares the file, then reads. The variable belongs to the
 * whole process, so these tests cannot share a process with others that change it at the same
 * time.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/corvantis_account.hpp"
#include "platform/windows/winhttp_transport.hpp"
#include "platform/windows/winsys/dpapi_bridge_file.hpp"
#include "platform/windows/winsys/utf16.hpp"
#include "scripted_http_server.hpp"
#include "winsys_test_support.hpp"

namespace lumivox::winsys_test {
namespace {

using namespace std::chrono_literals;

// The two messages mark how far a read got: this one is for a file that is missing or unfit to be
// read at all, the next for bytes that were read but could not be unsealed.
constexpr std::string_view kNoBridge = "連携対応版のCorvantis Desktopを起動してください";
constexpr std::string_view kUndecryptable = "ログイン連携を確認できません";

// Points %LocalAppData% at a scratch folder for the test, so the user's own is never touched.
class LocalAppData {
  public:
    // The old value is captured in the initializer list, before the body overwrites the variable.
    LocalAppData() : saved_(current()) { point(scratch_.path().native().c_str()); }
    // A null pointer deletes the variable, so one that was unset before is unset again. This runs
    // before the members are destroyed, so the variable stops naming the scratch folder while that
    // still exists.
    ~LocalAppData() { point(saved_ ? saved_->c_str() : nullptr); }

    std::filesystem::path bridgeFile() const {
        return scratch_.path() / L"CorvantisDesktop" / L"launcher-bridge.dpapi";
    }
    // Seals `plaintext` into the bridge file as the companion does, through the fixture;
    // with `entropy`, for a reader that knows it (which the launcher does not).
    void seal(std::string_view plaintext, std::optional<std::wstring> entropy = std::nullopt) {
        // The plaintext goes through a file beside the bridge, so the sealer needs only paths on
        // its command line and the text itself needs no quoting.
        const auto input = scratch_.path() / L"plaintext.txt";
        writeFile(input, plaintext);
        std::filesystem::create_directories(bridgeFile().parent_path());
        std::vector<std::wstring> arguments = {input.native(), bridgeFile().native()};
        if (entropy) {
            arguments.push_back(*entropy);
        }
        ChildProcess sealer(fixture("winsys_protect_bridge.exe"), arguments);
        // A failed ASSERT leaves only this function; the calling test goes on and fails at its own
        // checks.
        ASSERT_EQ(sealer.waitForExit(20s), std::optional<DWORD>(0));
    }
    static void point(const wchar_t* folder) { SetEnvironmentVariableW(L"LOCALAPPDATA", folder); }

  private:
    static std::optional<std::wstring> current() {
        // Windows limits a variable to 32767 characters and a terminator, so the value fits and
        // the length returned leaves the terminator out.
        wchar_t value[32768];
        const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", value, 32768);
        // Zero also comes back for a variable that is set but empty, which is then restored as
        // unset.
        if (length == 0) {
            return std::nullopt;
        }
        return std::wstring(value, length);
    }

    ScratchFolder scratch_;
    std::optional<std::wstring> saved_;
};

TEST(DpapiBridgeFile, ReadsBackWhatWasSealedForThisUser) {
    LocalAppData folder;
    const std::string record =
        R"({"host":"127.0.0.1:49152","token":"0123456789abcdef0123456789abcdef","note":"名前"})";
    folder.seal(record);

    winsys::DpapiBridgeFile bridge;
    auto plaintext = bridge.readPlaintext();
    ASSERT_TRUE(plaintext.has_value()) << plaintext.error().text();
    EXPECT_EQ(*plaintext, record);

    // Read afresh every time: a companion that moved to another port is found at once.
    const std::string moved = R"({"host":"127.0.0.1:50000","token":"x"})";
    folder.seal(moved);
    // value_or turns a failed read into a plain mismatch instead of an access to a value that is
    // not there.
    EXPECT_EQ(bridge.readPlaintext().value_or(""), moved);
}

TEST(DpapiBridgeFile, RefusesFilesItCannotUse) {
    struct Case {
        const char* name;
        std::function<void(LocalAppData&)> prepare;
        std::string_view message;
    };
    // The sizes pin the limit as inclusive: 16384 bytes pass the size check and fail only at
    // unsealing, while 16385 are turned away before it with the same message as a missing file.
    const std::vector<Case> cases = {
        {"no file", [](LocalAppData&) {}, kNoBridge},
        {"empty file", [](LocalAppData& f) { writeFile(f.bridgeFile(), ""); }, kNoBridge},
        {"one byte over the limit",
         [](LocalAppData& f) { writeFile(f.bridgeFile(), std::string(16385, 'x')); }, kNoBridge},
        {"at the limit but no sealed blob",
         [](LocalAppData& f) { writeFile(f.bridgeFile(), std::string(16384, 'x')); },
         kUndecryptable},
        {"sealed with entropy, as for another reader",
         [](LocalAppData& f) { f.seal(R"({"host":"127.0.0.1:1","token":"t"})", L"other"); },
         kUndecryptable},
        {"a sealed blob cut short",
         [](LocalAppData& f) {
             // Sealing properly first gives the file a genuine start, so only the missing second
             // half can make it fail.
             f.seal(R"({"host":"127.0.0.1:1","token":"t"})");
             auto sealed = readFile(f.bridgeFile()).value();
             writeFile(f.bridgeFile(), sealed.substr(0, sealed.size() / 2));
         },
         kUndecryptable},
        {"a folder in the file's place",
         [](LocalAppData& f) { std::filesystem::create_directories(f.bridgeFile()); }, kNoBridge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new folder, so a file left by one cannot decide the next.
        LocalAppData folder;
        c.prepare(folder);
        auto plaintext = winsys::DpapiBridgeFile().readPlaintext();
        ASSERT_FALSE(plaintext.has_value());
        EXPECT_EQ(plaintext.error().text(), c.message);
    }
}

TEST(DpapiBridgeFile, WithoutALocalApplicationDataFolderSaysSo) {
    LocalAppData folder;
    folder.seal(R"({"host":"127.0.0.1:1","token":"t"})");
    // A good bridge file is already in place, so the failure can only come from the missing
    // variable. The destructor still restores the value saved at the start.
    LocalAppData::point(nullptr);
    auto plaintext = winsys::DpapiBridgeFile().readPlaintext();
    ASSERT_FALSE(plaintext.has_value());
    EXPECT_NE(plaintext.error().text(), kNoBridge);
    EXPECT_NE(plaintext.error().text().find("LocalAppData"), std::string::npos);
}

TEST(CorvantisAccountOverDpapi, AsksTheLoopbackServiceWithTheSealedToken) {
    transport_test::ScriptedHttpServer service;
    service.on("/api/account",
               [](const transport_test::ScriptedRequest&, transport_test::Reply& reply) {
                   reply.answer(200, R"({"connected":true,"account":{"user":"u1","name":"名前"}})",
                                {{"Content-Type", "application/json"}});
               });
    service.start();

    LocalAppData folder;
    const std::string token = "tok-" + std::string(40, 'k');
    // The account is given neither host nor token directly; both can reach it only by way of this
    // sealed record.
    folder.seal(R"({"host":"127.0.0.1:)" + std::to_string(service.port()) + R"(","token":")" +
                token + R"("})");

    CorvantisAccount account(std::make_shared<winsys::DpapiBridgeFile>(), [] {
        return std::make_shared<WinHttpTransport>(
            WinHttpTransportOptions{.proxy = WinHttpTransportOptions::Proxy::none});
    });
    auto answer = account.corvantisAccountRequest("GET", "/api/account");
    ASSERT_TRUE(answer.has_value()) << answer.error().text();
    EXPECT_EQ(answer->at("connected"), true);
    EXPECT_EQ(answer->at("account").at("name"), "名前");

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The GET carries an empty JSON object as its body, which is why it has a content type too.
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[0].header("X-Corvantis-Launcher"), token);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

}  // namespace
}  // namespace lumivox::winsys_test
