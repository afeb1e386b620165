// What the WebView2 window decides without a runtime: which navigations may start, which page
// messages are calls, and what a dying browser process leads to. Built and run on both builds;
// the Windows build runs it under Wine.

#include "platform/windows/webview2_rules.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "page/page_calls.hpp"

namespace lumivox::webview2 {
namespace {

// The names runtimes have given a document loaded from a string.
const std::vector<std::wstring> kDocumentNames = {
    L"about:blank",
    L"data:text/html;charset=utf-8;base64,PGh0bWw+PC9odG1sPg==",
    L"https://appassets.example/launcher",
};

OwnDocument loaded(const std::wstring& name) {
    OwnDocument document;
    document.expectLoad();
    EXPECT_TRUE(document.admitNavigation(name));
    return document;
}

TEST(OwnDocument, TheLaunchersLoadIsAdmittedWhateverTheRuntimeCallsIt) {
    for (const std::wstring& name : kDocumentNames) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        OwnDocument document = loaded(name);
        EXPECT_TRUE(document.isOwn(name));
        EXPECT_TRUE(document.isOwn(name + L"#apps")) << "a fragment is the same document";
        EXPECT_FALSE(document.isOwn(L"https://evil.example/"));
        EXPECT_FALSE(document.isOwn(name + L"x"));
        EXPECT_FALSE(document.isOwn(L""));
    }
}

TEST(OwnDocument, OnlyTheNavigationTheLauncherAskedForMayStart) {
    OwnDocument document;
    EXPECT_FALSE(document.admitNavigation(L"about:blank")) << "nothing asked for yet";
    EXPECT_FALSE(document.isOwn(L"about:blank")) << "no document is the launcher's yet";

    document.expectLoad();
    EXPECT_TRUE(document.admitNavigation(L"about:blank"));
    // The same address again is a new load that nobody asked for.
    for (const wchar_t* uri : {L"about:blank", L"https://evil.example/", L"file:///C:/x.html",
                               L"javascript:alert(1)", L""}) {
        const std::wstring wide(uri);
        EXPECT_FALSE(document.admitNavigation(wide)) << std::string(wide.begin(), wide.end());
    }
    EXPECT_TRUE(document.admitNavigation(L"about:blank#top")) << "a fragment loads nothing";
    EXPECT_FALSE(document.admitNavigation(L"https://evil.example/#top"));
}

TEST(OwnDocument, ARequestTheRuntimeRefusedLeavesNoNavigationToAdmit) {
    OwnDocument document;
    document.expectLoad();
    document.loadNotStarted();
    EXPECT_FALSE(document.admitNavigation(L"about:blank"));
    document.loadNotStarted();  // never below nothing
    document.expectLoad();
    EXPECT_TRUE(document.admitNavigation(L"about:blank"));
}

TEST(OwnDocument, TheCommittedNameCountsBesideTheStartingOne) {
    OwnDocument document = loaded(L"about:blank");
    const std::wstring committed = L"data:text/html;charset=utf-8,<html></html>";
    document.committed(committed);
    EXPECT_TRUE(document.isOwn(committed));
    EXPECT_TRUE(document.isOwn(L"about:blank"));

    OwnDocument nothingLoaded;
    nothingLoaded.committed(committed);
    EXPECT_FALSE(nothingLoaded.isOwn(committed)) << "only a name of the launcher's own load";
}

TEST(OwnDocument, ANewLoadReplacesTheNamesOfTheOneBefore) {
    OwnDocument document = loaded(L"data:text/html,first");
    document.expectLoad();
    ASSERT_TRUE(document.admitNavigation(L"data:text/html,second"));
    EXPECT_TRUE(document.isOwn(L"data:text/html,second"));
    EXPECT_FALSE(document.isOwn(L"data:text/html,first"));
}

TEST(PageCall, IsAStringFromTheLaunchersDocumentAsUtf8) {
    OwnDocument document = loaded(L"about:blank");
    const std::wstring call =
        L"{\"name\":\"launcherInstall\",\"sequence\":1,"
        L"\"arguments\":[\"日本語\",\"\U0001F600\"]}";
    EXPECT_EQ(pageCall(document, L"about:blank", call),
              std::optional<std::string>("{\"name\":\"launcherInstall\",\"sequence\":1,"
                                         "\"arguments\":[\"日本語\",\"\xF0\x9F\x98\x80\"]}"));
    EXPECT_EQ(pageCall(document, L"about:blank#x", call).has_value(), true);
    EXPECT_EQ(pageCall(document, L"https://evil.example/", call), std::nullopt);
    EXPECT_EQ(pageCall(document, L"about:blank", std::nullopt), std::nullopt)
        << "a message that is not a string is no call";
    EXPECT_EQ(pageCall(OwnDocument(), L"about:blank", call), std::nullopt);
}

TEST(PageCall, AnUnpairedSurrogateBecomesTheReplacementCharacter) {
    OwnDocument document = loaded(L"about:blank");
    std::wstring text = L"a";
    text += static_cast<wchar_t>(0xD800);
    text += L"b";
    text += static_cast<wchar_t>(0xDC00);
    EXPECT_EQ(pageCall(document, L"about:blank", text),
              std::optional<std::string>("a\xEF\xBF\xBD"
                                         "b\xEF\xBF\xBD"));
}

#ifndef _WIN32
// The script in V8 (node), the engine of WebView2, with the channel WebView2 gives every
// document: a call must reach postMessage as one string the launcher reads as that call.
TEST(CallScript, HandsACallToTheWebViewChannelAsText) {
    const std::vector<std::string> names = {"launcherState", "launcherInstall"};
    const std::string program =
        "const posted = [];\n"
        "globalThis.window = globalThis;\n"
        "window.chrome = { webview: { postMessage: (message) => posted.push(message) } };\n" +
        callScript(names) +
        "\nconst pending = launcherInstall('オヴィドラ', true);\n"
        "console.log(typeof pending.then, typeof posted[0], posted.length);\n"
        "console.log(posted[0]);\n";
    std::string path = "/tmp/webview2_call_script_XXXXXX";
    int descriptor = mkstemp(path.data());
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(write(descriptor, program.data(), program.size()),
              static_cast<ssize_t>(program.size()));
    close(descriptor);

    std::FILE* node = popen(("node " + path + " 2>&1").c_str(), "r");
    ASSERT_NE(node, nullptr);
    std::string output;
    std::array<char, 4096> chunk{};
    while (std::size_t got = std::fread(chunk.data(), 1, chunk.size(), node)) {
        output.append(chunk.data(), got);
    }
    pclose(node);
    std::remove(path.c_str());

    const std::size_t lineEnd = output.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << output;
    EXPECT_EQ(output.substr(0, lineEnd), "function string 1") << output;
    std::string message = output.substr(lineEnd + 1);
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    std::optional<PageCall> call = parsePageCall(message);
    ASSERT_TRUE(call.has_value()) << message;
    EXPECT_EQ(call->name, "launcherInstall");
    EXPECT_EQ(call->arguments, json::Value::parse(R"(["オヴィドラ",true])"));
}
#endif

struct CrashCase {
    const char* what;
    std::vector<FailedProcess> failures;
    std::vector<Recovery> expected;
};

TEST(CrashPolicy, ThePageComesBackOnceThenTheLauncherGivesUp) {
    const std::vector<CrashCase> cases = {
        {"a renderer reloads", {FailedProcess::renderer}, {Recovery::reloadPage}},
        {"the browser restarts", {FailedProcess::browser}, {Recovery::restartBrowser}},
        {"helpers recover by themselves",
         {FailedProcess::other, FailedProcess::other, FailedProcess::renderer},
         {Recovery::none, Recovery::none, Recovery::reloadPage}},
        {"a second failure gives up",
         {FailedProcess::renderer, FailedProcess::browser},
         {Recovery::reloadPage, Recovery::giveUp}},
        {"also after a restart",
         {FailedProcess::browser, FailedProcess::renderer, FailedProcess::other},
         {Recovery::restartBrowser, Recovery::giveUp, Recovery::none}},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.what);
        CrashPolicy policy;
        std::vector<Recovery> got;
        for (FailedProcess failure : c.failures) {
            got.push_back(policy.onFailure(failure));
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(CrashPolicy, ARecoveryThatFailedGivesUpForGood) {
    CrashPolicy policy;
    ASSERT_EQ(policy.onFailure(FailedProcess::browser), Recovery::restartBrowser);
    EXPECT_EQ(policy.recoveryFailed(), Recovery::giveUp);
    EXPECT_EQ(policy.onFailure(FailedProcess::renderer), Recovery::giveUp);
}

}  // namespace
}  // namespace lumivox::webview2
