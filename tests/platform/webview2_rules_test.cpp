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
#include "support/manual_clock.hpp"

namespace lumivox::webview2 {
namespace {

// The names runtimes have given a document loaded from a string.
const std::vector<std::wstring> kDocumentNames = {
    L"about:blank",
    L"data:text/html;charset=utf-8;base64,PGh0bWw+PC9odG1sPg==",
    L"data:text/html,<html></html>",
};
// The navigation id given to the launcher's load; kLoadId + 1 stands for some other navigation or
// a later load.
constexpr std::uint64_t kLoadId = 7;

// Returns a document whose load was asked for and admitted but has not completed, the state in
// which it can still learn further names. EXPECT is used because ASSERT cannot leave a function
// that returns a value.
OwnDocument loaded(const std::wstring& name) {
    OwnDocument document;
    document.expectLoad();
    EXPECT_TRUE(document.admitNavigation(name, kLoadId));
    return document;
}

// Whichever name the load starts under becomes the document's own. Apart from a fragment the
// address must match whole: one character more, or an empty address, is a different document.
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

// Each expectLoad() pays for one navigation. The first about:blank uses it up, so the identical
// address is refused straight afterwards.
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
    // Admitted with no load outstanding, because without its fragment the address is the document
    // already shown. On the next line the fragment does not help an address that is not the
    // launcher's.
    EXPECT_TRUE(document.admitNavigation(L"about:blank#top")) << "a fragment loads nothing";
    EXPECT_FALSE(document.admitNavigation(L"https://evil.example/#top"));
}

// loadNotStarted() takes back one expected load. The second call finds nothing to take back: if
// the count fell to -1, the expectLoad() after it would bring it to 0 and the last navigation
// would be refused.
TEST(OwnDocument, ARequestTheRuntimeRefusedLeavesNoNavigationToAdmit) {
    OwnDocument document;
    document.expectLoad();
    document.loadNotStarted();
    EXPECT_FALSE(document.admitNavigation(L"about:blank"));
    document.loadNotStarted();  // never below nothing
    document.expectLoad();
    EXPECT_TRUE(document.admitNavigation(L"about:blank"));
}

// A committed name is added to the starting one and does not replace it, so messages under either
// are accepted. Without an admitted load there is nothing for it to be added to.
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

// Names are kept per load. Admitting the second one drops the first, so a late message from the
// replaced document no longer counts as the launcher's.
TEST(OwnDocument, ANewLoadReplacesTheNamesOfTheOneBefore) {
    OwnDocument document = loaded(L"data:text/html,first");
    document.expectLoad();
    ASSERT_TRUE(document.admitNavigation(L"data:text/html,second"));
    EXPECT_TRUE(document.isOwn(L"data:text/html,second"));
    EXPECT_FALSE(document.isOwn(L"data:text/html,first"));
}

// An expected load does not open the door to whatever navigation comes next: the address must also
// be of a kind that a document loaded from a string can have.
TEST(OwnDocument, OnlyAnAddressAStringLoadedDocumentCanHaveIsTheLaunchersLoad) {
    struct Case {
        const wchar_t* uri;
        bool admitted;
    };
    // Scheme and media type compare without regard to case. about:blank must end there or at a
    // fragment, so "about:blankx" fails, and a data address has to be HTML, so the SVG image
    // fails.
    const std::vector<Case> cases = {
        {L"about:blank", true},
        {L"ABOUT:BLANK", true},
        {L"about:blank#top", true},
        {L"data:text/html;charset=utf-8;base64,PGh0bWw+", true},
        {L"DATA:text/HTML,x", true},
        {L"https://appassets.example/launcher", false},
        {L"https://evil.example/", false},
        {L"file:///C:/Users/a/page.html", false},
        {L"javascript:alert(1)", false},
        {L"about:srcdoc", false},
        {L"about:blankx", false},
        {L"data:image/svg+xml,<svg/>", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        const std::wstring uri(c.uri);
        SCOPED_TRACE(std::string(uri.begin(), uri.end()));
        // The free function and the admission must agree on each address, as the one is the rule
        // the other applies.
        EXPECT_EQ(isStringDocumentAddress(uri), c.admitted);
        OwnDocument document;
        document.expectLoad();
        EXPECT_EQ(document.admitNavigation(uri, kLoadId), c.admitted);
        if (!c.admitted) {
            EXPECT_FALSE(document.isOwn(uri));
            // The refusal does not spend the expected load, so about:blank under another id is
            // still admitted afterwards.
            EXPECT_TRUE(document.admitNavigation(L"about:blank", kLoadId + 1))
                << "a refused navigation leaves the launcher's load to come";
        }
    }
}

TEST(OwnDocument, TheRuntimesNameIsLearntBeforeThePageRunsFromTheLaunchersNavigationOnly) {
    const std::wstring starting = L"data:text/html;charset=utf-8;base64,PGh0bWw+PC9odG1sPg==";
    const std::wstring call = L"{\"name\":\"launcherAccount\",\"sequence\":1,\"arguments\":[]}";

    // SourceChanged, then ContentLoading, both before the page's first script and long before
    // NavigationCompleted: a call made then is answered.
    OwnDocument bySource = loaded(starting);
    bySource.sourceChanged(L"about:blank");
    // The load started under a data address. Had the new name not been learnt, the call would be
    // dropped as coming from a foreign document.
    EXPECT_TRUE(pageCall(bySource, L"about:blank", call).has_value());

    OwnDocument byContent = loaded(starting);
    // contentLoading() carries a navigation id, and one that differs from the admitted load's
    // teaches nothing.
    byContent.contentLoading(kLoadId + 1, L"about:blank");
    EXPECT_FALSE(byContent.isOwn(L"about:blank")) << "another navigation's content";
    byContent.contentLoading(kLoadId, L"about:blank");
    EXPECT_TRUE(pageCall(byContent, L"about:blank", call).has_value());

    // Only names a string-loaded document can have, and only while the launcher's load is on.
    OwnDocument document = loaded(starting);
    // sourceChanged() carries no id, so here the kind of address decides. The matching id on the
    // next line does not excuse a file address either.
    document.sourceChanged(L"https://evil.example/");
    document.contentLoading(kLoadId, L"file:///C:/page.html");
    EXPECT_FALSE(document.isOwn(L"https://evil.example/"));
    EXPECT_FALSE(document.isOwn(L"file:///C:/page.html"));
    // Completion ends the learning of names: the about:blank that was accepted above in mid-load
    // is now refused.
    EXPECT_EQ(document.navigationCompleted(kLoadId, true, starting), OwnDocument::Load::shown);
    document.sourceChanged(L"about:blank");
    EXPECT_FALSE(document.isOwn(L"about:blank")) << "the load is over: no new names";

    OwnDocument nothingLoaded;
    nothingLoaded.sourceChanged(L"about:blank");
    // An id of 0 must not pass for a match when no load has been admitted.
    nothingLoaded.contentLoading(0, L"about:blank");
    EXPECT_FALSE(nothingLoaded.isOwn(L"about:blank")) << "before the launcher's load";
}

// Completion is matched by id and reported once. A completion with another id is `other` and
// leaves the load pending, which is why the right id can still report `shown` after it.
TEST(OwnDocument, TheLaunchersLoadCompletesShownOrFailed) {
    OwnDocument document = loaded(L"data:text/html,page");
    EXPECT_EQ(document.navigationCompleted(kLoadId + 1, false), OwnDocument::Load::other)
        << "another navigation (one that was cancelled)";
    EXPECT_EQ(document.navigationCompleted(kLoadId, true, L"about:blank"),
              OwnDocument::Load::shown);
    EXPECT_TRUE(document.isOwn(L"about:blank")) << "the committed name";
    EXPECT_EQ(document.navigationCompleted(kLoadId, true), OwnDocument::Load::other)
        << "completed once";

    OwnDocument failing = loaded(L"data:text/html,page");
    failing.sourceChanged(L"about:blank");
    // A failed load loses the names it had gathered, the starting one as well as the one learnt on
    // the way, since the runtime may show its own error page under them.
    EXPECT_EQ(failing.navigationCompleted(kLoadId, false), OwnDocument::Load::failed);
    EXPECT_FALSE(failing.isOwn(L"about:blank")) << "the runtime's error page is not ours";
    EXPECT_FALSE(failing.isOwn(L"data:text/html,page"));

    // A newer load of the launcher's supersedes the one before; only the newer one counts.
    OwnDocument twice = loaded(L"data:text/html,first");
    twice.expectLoad();
    ASSERT_TRUE(twice.admitNavigation(L"data:text/html,second", kLoadId + 1));
    // The older load's failure arrives late and is reported as `other`. Taken for a failure of the
    // current load, it would discard the names of a page that is about to be shown.
    EXPECT_EQ(twice.navigationCompleted(kLoadId, false), OwnDocument::Load::other);
    EXPECT_EQ(twice.navigationCompleted(kLoadId + 1, true), OwnDocument::Load::shown);
}

// forget() has to clear two things: the names of the old document and the load still expected. If
// either survived, the new browser's blank page could be heard as the launcher's, or its first
// navigation admitted unasked.
TEST(OwnDocument, ANewBrowserStartsKnowingNoDocument) {
    OwnDocument document = loaded(L"data:text/html,page");
    document.sourceChanged(L"about:blank");
    document.expectLoad();  // a load asked of the old browser that never came
    document.forget();
    const std::wstring call = L"{\"name\":\"launcherState\",\"sequence\":1,\"arguments\":[]}";
    // The new browser's initial blank document, before the launcher's load.
    EXPECT_EQ(pageCall(document, L"about:blank", call), std::nullopt);
    EXPECT_FALSE(document.isOwn(L"data:text/html,page"));
    EXPECT_FALSE(document.admitNavigation(L"about:blank", 1)) << "nothing asked of the new one";
    document.expectLoad();
    EXPECT_TRUE(document.admitNavigation(L"about:blank", 1));
}

// The message passes through two filters, the sender's address and being a string, before it is
// converted. wchar_t has 16 bits on Windows and 32 on Linux, so the emoji is a surrogate pair in
// one build and a single unit in the other; both must become the same four bytes.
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
    // A document that never had a load accepts no sender, about:blank included.
    EXPECT_EQ(pageCall(OwnDocument(), L"about:blank", call), std::nullopt);
}

// Page text may hold broken UTF-16. Here 0xD800 is followed by "b" instead of a low surrogate, and
// 0xDC00 has no high surrogate before it; each becomes EF BF BD while the letters around them
// survive.
TEST(PageCall, AnUnpairedSurrogateBecomesTheReplacementCharacter) {
    OwnDocument document = loaded(L"about:blank");
    std::wstring text = L"a";
    // Added by number because a string literal cannot name a lone surrogate.
    text += static_cast<wchar_t>(0xD800);
    text += L"b";
    text += static_cast<wchar_t>(0xDC00);
    // The expected text is split before "b" because b is a hexadecimal digit and would otherwise
    // be read as part of the \xBD escape.
    EXPECT_EQ(pageCall(document, L"about:blank", text),
              std::optional<std::string>("a\xEF\xBF\xBD"
                                         "b\xEF\xBF\xBD"));
}

#ifndef _WIN32
// The script in V8 (node), the engine of WebView2, with the channel WebView2 gives every
// document: a call must reach postMessage as one string the launcher reads as that call.
TEST(CallScript, HandsACallToTheWebViewChannelAsText) {
    const std::vector<std::string> names = {"launcherState", "launcherInstall"};
    // window is made the global object so that functions the script attaches to it can be called
    // by their bare names, as in a browser.
    const std::string program =
        "const posted = [];\n"
        "globalThis.window = globalThis;\n"
        "window.chrome = { webview: { postMessage: (message) => posted.push(message) } };\n" +
        callScript(names) +
        "\nconst pending = launcherInstall('オヴィドラ', true);\n"
        "console.log(typeof pending.then, typeof posted[0], posted.length);\n"
        "console.log(posted[0]);\n";
    // mkstemp writes the chosen name over the X's, so the path has to be a mutable string;
    // afterwards it holds the real file name used for node.
    std::string path = "/tmp/webview2_call_script_XXXXXX";
    int descriptor = mkstemp(path.data());
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(write(descriptor, program.data(), program.size()),
              static_cast<ssize_t>(program.size()));
    close(descriptor);

    // Standard error is joined to the output so that a script error from node appears in the
    // failure messages below.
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
    // Three facts in one line: the call returned something with a `then`, what was posted is a
    // string, and it was posted once.
    EXPECT_EQ(output.substr(0, lineEnd), "function string 1") << output;
    std::string message = output.substr(lineEnd + 1);
    // console.log ends the message with a newline, which is not part of what was posted.
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    std::optional<PageCall> call = parsePageCall(message);
    ASSERT_TRUE(call.has_value()) << message;
    EXPECT_EQ(call->name, "launcherInstall");
    EXPECT_EQ(call->arguments, json::Value::parse(R"(["オヴィドラ",true])"));
}
#endif

// The two lists run in parallel: expected[i] is the answer to failures[i], given by one policy
// that remembers the failures before it.
struct CrashCase {
    const char* what;
    std::vector<FailedProcess> failures;
    std::vector<Recovery> expected;
};

// No time passes in the page's favour here, so the first renderer or browser failure uses up the
// one recovery. Helper processes neither use it nor are refused: in the last case the helper's
// failure still yields `none` after the policy has given up.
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
        // A fresh policy for each case, since giving up carries over to later failures.
        CrashPolicy policy;
        std::vector<Recovery> got;
        for (FailedProcess failure : c.failures) {
            got.push_back(policy.onFailure(failure));
        }
        EXPECT_EQ(got, c.expected);
    }
}

// The restart was granted but did not work. From then on the policy stays at giveUp, whichever
// process fails next.
TEST(CrashPolicy, ARecoveryThatFailedGivesUpForGood) {
    CrashPolicy policy;
    ASSERT_EQ(policy.onFailure(FailedProcess::browser), Recovery::restartBrowser);
    EXPECT_EQ(policy.recoveryFailed(), Recovery::giveUp);
    EXPECT_EQ(policy.onFailure(FailedProcess::renderer), Recovery::giveUp);
}

// Each switch carries a label so that a failure names the feature left on. A switch added to the
// settings has to be listed here to be covered.
TEST(BrowserSettings, EverythingThePageDoesNotNeedIsOff) {
    const BrowserSettings settings = browserSettings();
    const std::vector<std::pair<const char*, bool>> switches = {
        {"default context menus", settings.defaultContextMenus},
        {"developer tools", settings.devTools},
        {"browser accelerator keys", settings.browserAcceleratorKeys},
        {"host objects", settings.hostObjects},
        {"status bar", settings.statusBar},
        {"external drop", settings.externalDrop},
        {"downloads", settings.downloads},
        {"permission requests", settings.permissionRequests},
    };
    for (const auto& [what, on] : switches) {
        EXPECT_FALSE(on) << what;
    }
}

// An unresponsive renderer is kept apart from one that has exited, because it may recover and is
// given time first. Numbers without a meaning of their own to the launcher, -1 among them, become
// `other`, which leads to no recovery.
TEST(FailedProcess, TheRuntimesKindsAsTheLauncherSeesThem) {
    // COREWEBVIEW2_PROCESS_FAILED_KIND, numbered as in the SDK.
    const std::vector<std::pair<int, FailedProcess>> kinds = {
        {0, FailedProcess::browser},
        {1, FailedProcess::renderer},
        {2, FailedProcess::unresponsiveRenderer},
        {3, FailedProcess::other},  // a frame's renderer
        {4, FailedProcess::other},
        {6, FailedProcess::other},  // utility, GPU
        {9, FailedProcess::other},
        {-1, FailedProcess::other},
    };
    for (const auto& [kind, expected] : kinds) {
        EXPECT_EQ(failedProcess(kind), expected) << kind;
    }
}

// The policy reads its time from this clock, so the tests below move through minutes without
// waiting. The clock must stay declared before the policy, which is constructed from it.
class CrashPolicyInTime : public ::testing::Test {
  protected:
    std::shared_ptr<test_support::ManualClock> clock =
        std::make_shared<test_support::ManualClock>();
    CrashPolicy policy{clock};
};

// The healthy while is counted from pageShown(). One second beyond it the earlier recovery is
// forgiven, so each of the three failures is treated as a first one.
TEST_F(CrashPolicyInTime, AfterAHealthyWhileThePageMayComeBackAgain) {
    policy.pageShown();
    ASSERT_EQ(policy.onFailure(FailedProcess::renderer), Recovery::reloadPage);
    policy.pageShown();
    clock->advance(CrashPolicy::kHealthyWhile + std::chrono::seconds(1));
    EXPECT_EQ(policy.onFailure(FailedProcess::browser), Recovery::restartBrowser);
    policy.pageShown();
    clock->advance(CrashPolicy::kHealthyWhile + std::chrono::seconds(1));
    EXPECT_EQ(policy.onFailure(FailedProcess::renderer), Recovery::reloadPage);
}

// One second short of the healthy while, the second failure still counts against the first
// recovery. After that neither ten times the wait nor a page shown again restores the policy.
TEST_F(CrashPolicyInTime, ASecondFailureSoonAfterTheRecoveryGivesUp) {
    ASSERT_EQ(policy.onFailure(FailedProcess::renderer), Recovery::reloadPage);
    policy.pageShown();
    clock->advance(CrashPolicy::kHealthyWhile - std::chrono::seconds(1));
    EXPECT_EQ(policy.onFailure(FailedProcess::renderer), Recovery::giveUp);
    clock->advance(CrashPolicy::kHealthyWhile * 10);
    policy.pageShown();
    EXPECT_EQ(policy.onFailure(FailedProcess::renderer), Recovery::giveUp) << "given up for good";
}

// Twice the healthy while passes, but pageShown() is not called after the restart. Time alone
// forgives nothing: the page has to have been visible for it.
TEST_F(CrashPolicyInTime, ARecoveryThatNeverShowsThePageIsNoHealthyWhile) {
    ASSERT_EQ(policy.onFailure(FailedProcess::browser), Recovery::restartBrowser);
    clock->advance(CrashPolicy::kHealthyWhile * 2);
    EXPECT_EQ(policy.onFailure(FailedProcess::renderer), Recovery::giveUp);
}

// Reports arrive at 0 seconds, at 5 seconds and at exactly kHangPatience after the first. The
// first two are waited out; the third finds the hang has lasted long enough and asks for the
// reload.
TEST_F(CrashPolicyInTime, AHangingRendererIsReloadedOnceItKeepsHanging) {
    using std::chrono::seconds;
    policy.pageShown();
    EXPECT_EQ(policy.onFailure(FailedProcess::unresponsiveRenderer), Recovery::none)
        << "one report: perhaps a busy moment";
    clock->advance(seconds(5));
    EXPECT_EQ(policy.onFailure(FailedProcess::unresponsiveRenderer), Recovery::none);
    // The 5 seconds already passed are subtracted, so this report falls exactly on the limit,
    // which counts as reached.
    clock->advance(CrashPolicy::kHangPatience - seconds(5));
    EXPECT_EQ(policy.onFailure(FailedProcess::unresponsiveRenderer), Recovery::reloadPage);
    // Reports of the old renderer go on while the reload is under way...
    clock->advance(seconds(5));
    EXPECT_EQ(policy.onFailure(FailedProcess::unresponsiveRenderer), Recovery::none);
    // ...and the page comes back.
    policy.pageShown();
    // Far more time has now passed than the reload needed, so the answer below shows that the
    // earlier hang was forgotten. Had its start been kept, this report would not count as the
    // first of a new hang.
    clock->advance(CrashPolicy::kHealthyWhile + seconds(1));
    EXPECT_EQ(policy.onFailure(FailedProcess::unresponsiveRenderer), Recovery::none)
        << "a new hang starts its own patience";
}

// Same beginning as the test above, but the page is not shown after the reload. Once
// kRecoveryTimeout has passed, a further hang report means the recovery did not work, whereas a
// report 5 seconds after the reload was still ignored.
TEST_F(CrashPolicyInTime, AReloadThatDoesNotEndTheHangGivesUp) {
    using std::chrono::seconds;
    policy.pageShown();
    // Starts the patience; the answer is not needed here, as the test above checks it.
    policy.onFailure(FailedProcess::unresponsiveRenderer);
    clock->advance(CrashPolicy::kHangPatience);
    ASSERT_EQ(policy.onFailure(FailedProcess::unresponsiveRenderer), Recovery::reloadPage);
    clock->advance(CrashPolicy::kRecoveryTimeout);
    EXPECT_EQ(policy.onFailure(FailedProcess::unresponsiveRenderer), Recovery::giveUp);
}

// Each pause is one second longer than kHangReportGap, so every report counts as the first of a
// new hang. Were they joined into one, the time between them would add up against kHangPatience.
TEST_F(CrashPolicyInTime, ReportsFarApartAreSeparateBusyMoments) {
    policy.pageShown();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(policy.onFailure(FailedProcess::unresponsiveRenderer), Recovery::none) << i;
        clock->advance(CrashPolicy::kHangReportGap + std::chrono::seconds(1));
    }
}

}  // namespace
}  // namespace lumivox::webview2
