// HTTPS through WinHTTP under Wine, against servers on the Linux side (tls_test_servers.py)
// whose certificates a test authority issued. Wine trusts what the current user's root store
// holds, so the authority goes there for the test and comes out again afterwards.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/windows/winhttp_transport.hpp"
#include "support/manual_clock.hpp"
#include "transport_under_test.hpp"

namespace lumivox::transport_test {
namespace {

using namespace std::chrono_literals;

// Each char becomes one wchar_t without any decoding, so this holds for ASCII only.
std::wstring widened(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// Wine maps drive Z: to the Linux root.
std::wstring windowsPathOf(const std::string& unixPath) {
    // "/tmp/a" becomes "Z:\tmp\a".
    std::wstring path = L"Z:";
    for (char c : unixPath) {
        path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    }
    return path;
}

// Runs a program to its end; Linux programs start too, through Wine. Returns the exit code.
std::optional<DWORD> run(const std::wstring& program, const std::wstring& arguments,
                         bool wait = true) {
    // The program is repeated in quotes as the first argument; callers quote their own arguments.
    // CreateProcessW may write to this buffer, so it has to be a modifiable string.
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        // Empty means the program never started, which is distinct from any exit code.
        return std::nullopt;
    }
    // Without waiting, the result stays 0 and says only that the program started.
    DWORD code = 0;
    if (wait) {
        // The wait ends after 60 seconds. A program still running then yields STILL_ACTIVE (259),
        // which a caller looking for 0 takes as failure.
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &code);
    }
    // Closing the handles does not end the process, so the servers started without waiting live
    // on.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// The servers and the trusted authority are set up once and shared by all tests of the suite,
// hence the static state.
class WinHttpTls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Process id and tick count keep runs from sharing a folder.
        folder_ = "/tmp/lumivox-tls-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(GetTickCount64());
        CreateDirectoryW(windowsPathOf(folder_).c_str(), nullptr);
        run(L"Z:\\usr\\bin\\python3",
            L"\"" + widened(LUMIVOX_TLS_SERVERS) + L"\" \"" + widened(folder_) + L"\"", false);
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        std::ifstream ports;
        while (std::chrono::steady_clock::now() < giveUp) {
            ports.open(std::filesystem::path(windowsPathOf(folder_ + "/ports")));
            // The ports file doubles as the ready signal: the loop ends once all three numbers can
            // be read. Until then the file is reopened on each try, so that reading starts from
            // its beginning again.
            if (ports >> trusted_ >> unknownAuthority_ >> wrongName_) {
                break;
            }
            ports.close();
            ports.clear();
            std::this_thread::sleep_for(50ms);
        }
        if (trusted_ > 0) {
            // An empty result does not equal 0, so a tool that could not start and one that failed
            // both leave this false.
            trustedAuthority_ = run(windowsPathOf(LUMIVOX_ROOT_STORE_TOOL),
                                    L"add " + windowsPathOf(folder_ + "/authority.pem")) == 0u;
        }
    }

    static void TearDownTestSuite() {
        // The order of the teardown matters: the goodbye travels over HTTPS and needs the
        // authority still trusted, and removing the authority needs the file in the folder, which
        // goes last. A failed goodbye is ignored.
        if (trusted_ > 0) {
            auto transport = makeTransport();
            static_cast<void>(
                transport->send(Context::background(), getRequest(url(trusted_, "/quit"), 10s)));
        }
        if (trustedAuthority_) {
            run(windowsPathOf(LUMIVOX_ROOT_STORE_TOOL),
                L"remove " + windowsPathOf(folder_ + "/authority.pem"));
        }
        run(L"Z:\\bin\\rm", L"-rf \"" + widened(folder_) + L"\"");
    }

    // SetUpTestSuite only records how far it got; a fatal failure here keeps the test body from
    // running and names the cause.
    void SetUp() override {
        ASSERT_GT(trusted_, 0) << "the HTTPS servers did not start (python3 and openssl?)";
        ASSERT_TRUE(trustedAuthority_) << "the test authority could not be trusted";
    }

    static std::string url(int port, const char* path = "/v1/launcher") {
        return "https://127.0.0.1:" + std::to_string(port) + path;
    }

    static inline std::string folder_;
    // Zero until the ports file has been read, so it also tells whether the servers came up.
    static inline int trusted_ = 0;
    static inline int unknownAuthority_ = 0;
    static inline int wrongName_ = 0;
    static inline bool trustedAuthority_ = false;
};

TEST_F(WinHttpTls, TrustedAuthorityGivesTheAnswer) {
    auto transport = makeTransport();
    auto response = transport->send(Context::background(), getRequest(url(trusted_), 10s));
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ((*response)->status(), 200);
    EXPECT_EQ((*response)->header("Content-Type"), "application/json");
    auto body = readBody(**response);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(*body, R"({"apps": []})");
}

TEST_F(WinHttpTls, CertificatesThatDoNotProveTheServerAreRefused) {
    const struct {
        const char* name;
        int port;
    } cases[] = {{"issued by an unknown authority", unknownAuthority_},
                 {"issued for another name", wrongName_}};
    auto transport = makeTransport();
    for (const auto& given : cases) {
        SCOPED_TRACE(given.name);
        auto response = transport->send(Context::background(), getRequest(url(given.port), 10s));
        ASSERT_FALSE(response) << "status " << (*response)->status();
        EXPECT_FALSE(response.error().isContextEnd());
        // Without this check a refused connection or some other network failure would pass for a
        // rejected certificate.
        EXPECT_NE(response.error().text().find("secure connection"), std::string::npos)
            << response.error().text();
    }
}

TEST_F(WinHttpTls, BrokenBodyCarriesOnOverANewSecureConnection) {
    auto clock = std::make_shared<test_support::ManualClock>();
    clock->stepsItself = true;
    auto transport = makeTransport(ProxyChoice::none, Tuning{.clock = clock});
    HttpRequest request = getRequest(url(trusted_, "/file"), 30s);
    request.resumable = true;
    auto response = transport->send(Context::background(), request);
    ASSERT_TRUE(response) << response.error().text();
    auto body = readBody(**response);
    ASSERT_TRUE(body) << body.error().text();
    // The bytes the server is expected to send. The pattern repeats every 251 bytes, which no
    // power of two is a multiple of, so a rest joined at an offset wrong by 1024 would be out of
    // step by 20 and show.
    std::string file(1048576, '\0');
    for (std::size_t i = 0; i < file.size(); ++i) {
        file[i] = static_cast<char>(i % 251);
    }
    EXPECT_TRUE(*body == file);
    // Shows that the body really broke once and was resumed; a transfer that went through in one
    // piece would match the file too.
    EXPECT_EQ(clock->waits().size(), 1u);
}

}  // namespace
}  // namespace lumivox::transport_test
