// The WebKitGTK window engine with a real window and page (run under Xvfb): bound functions,
// how their calls and settlements cross, posting to the window thread, the end of the loop.

#include "page/web_view.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.hpp"

namespace lumivox {
namespace {

using namespace std::chrono_literals;

// Ends a window's loop if a test has not ended it in time, so a broken engine fails instead of
// hanging.
class Watchdog {
  public:
    // The limit starts to run at construction, on a thread of its own that keeps a reference to
    // the window. The window therefore has to outlive the watchdog, which the tests ensure by
    // declaring the watchdog after it.
    Watchdog(WebViewWindow& window, std::chrono::seconds limit)
        : thread_([this, &window, limit] {
              std::unique_lock lock(mutex_);
              // The predicate covers spurious wake-ups and a test that is done before the wait
              // begins. The result is false only if the limit passed with done_ still unset.
              if (!wake_.wait_for(lock, limit, [this] { return done_; })) {
                  // Set before the loop is told to end, so that fired() is already true when run()
                  // returns because of it.
                  fired_ = true;
                  window.endLoop();
              }
          }) {}
    ~Watchdog() {
        {
            // The lock must be gone before the join: the waiting thread needs the mutex again to
            // leave wait_for, and would otherwise never end.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        // After this the thread can no longer call endLoop() on a window that is about to go.
        thread_.join();
    }
    bool fired() const { return fired_; }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_.
    bool done_ = false;
    // Atomic because the test's thread reads it without the lock while the watchdog's thread may
    // still be running.
    std::atomic<bool> fired_ = false;
    // Declared last so that it is constructed last: its function uses the members above as soon as
    // it starts.
    std::thread thread_;
};

std::unique_ptr<WebViewWindow> openWindow() {
    WindowOptions options;
    options.title = "Lumivox Launcher engine test";
    return createWebViewWindow(options);
}

// Runs the loop until the page called finish() or the watchdog fired.
void runPage(WebViewWindow& window, const std::string& html) {
    // A failed assertion here leaves only this helper; the calling test goes on to its own checks.
    // As a name can be bound only once, a second runPage() on the same window would fail at this
    // point.
    ASSERT_TRUE(window.bind("finish", [&window](const json::Value&) {
        window.endLoop();
        return Settlement::resolved("null");
    }));
    window.loadHtml(html);
    Watchdog watchdog(window, 20s);
    window.run();
    ASSERT_FALSE(watchdog.fired()) << "the page never finished";
}

// The script goes in unescaped and in the head. It must therefore not contain a literal closing
// script tag, and it runs before the body exists, so scripts that need the body wait for
// DOMContentLoaded.
std::string pageWithScript(const std::string& script) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><script>" + script +
           "</script></head><body></body></html>";
}

TEST(WebKitGtkWindow, BoundFunctionsExistBeforeThePageScriptAndTakeTheirArgumentsAsAnArray) {
    auto window = openWindow();
    ASSERT_TRUE(window) << "no window: is there an X display?";
    std::vector<json::Value> received;
    json::Value report;
    ASSERT_TRUE(window->bind("echo", [&received](const json::Value& arguments) {
        received.push_back(arguments);
        return Settlement::resolved(arguments.dump());
    }));
    ASSERT_TRUE(window->bind("report", [&report](const json::Value& arguments) {
        report = arguments;
        return Settlement::resolved("null");
    }));
    // The types are read while the head script runs, which shows that the functions were there
    // before it. The undefined argument arrives as null, as JSON.stringify writes it inside an
    // array. finish() is called only after report() has settled, so both values are in place when
    // the loop ends.
    runPage(*window, pageWithScript(R"(
        const early = [typeof echo, typeof report, typeof finish];
        const call = echo('a', 1, undefined, null, {k: [true, 2.5]});
        const returnedAPromise = call instanceof Promise;
        call.then((value) => report(early, returnedAPromise, value)).then(() => finish());
    )"));
    // Stops the test before received[0] is read from an empty vector.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], json::Value::parse(R"(["a",1,null,null,{"k":[true,2.5]}])"));
    // The third element is the value of echo's promise: the dumped text came back to the page as
    // an array, not as a string.
    EXPECT_EQ(report, json::Value::parse(R"([["function","function","function"],true,)"
                                         R"(["a",1,null,null,{"k":[true,2.5]}]])"));
}

TEST(WebKitGtkWindow, SettlesInCallOrderAfterEachCallReturned) {
    auto window = openWindow();
    ASSERT_TRUE(window);
    std::vector<std::string> events;
    ASSERT_TRUE(window->bind("step", [&events](const json::Value& arguments) {
        std::string label = arguments.at(0).get<std::string>();
        events.push_back("ran " + label);
        if (label == "b") {
            // A rejection carries plain text, whereas a resolved settlement carries JSON; hence
            // the dump below, which turns a into "a" with its quotes.
            return Settlement::rejected("refused " + label);
        }
        return Settlement::resolved(json::Value(label).dump());
    }));
    ASSERT_TRUE(window->bind("note", [&events](const json::Value& arguments) {
        events.push_back(arguments.at(0).get<std::string>());
        return Settlement::resolved("null");
    }));
    // Each settlement is noted through another call; it can only be noted after the call that
    // settled it returned, and three calls made at once settle in the order they were made.
    runPage(*window, pageWithScript(R"(
        const settled = [];
        const track = (label) => step(label).then(
            (value) => { settled.push('resolved ' + value); },
            (reason) => { settled.push('rejected ' + reason + ' ' + typeof reason + ' ' +
                                       (reason instanceof Error) + ' ' + (reason.message === undefined)); });
        Promise.all([track('a'), track('b'), track('c')])
            .then(() => note(settled.join(' | ')))
            .then(() => finish());
    )"));
    // All three calls run before anything is noted. For b the page's handler adds that the reason
    // is a string, is not an Error and has no message property.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "ran a", "ran b", "ran c",
                          "resolved a | rejected refused b string false true | resolved c"}));
}

TEST(WebKitGtkWindow, AnyTextRoundTripsThroughArgumentsSettlementsAndRejections) {
    auto window = openWindow();
    ASSERT_TRUE(window);
    // Built in the page from character codes, so the document itself stays plain.
    const std::vector<std::string> texts = {
        "</script><script>finish()</script>", "quotes \" ' ` ${not} \\\" end", "back\\slash\\\\",
        "line\u2028para\u2029\nnew\r",        "日本語 ✓ \U0001F600",
    };
    json::Value list = json::Value::array();
    for (const std::string& text : texts) {
        list.push_back(text);
    }
    std::vector<json::Value> arrived;
    json::Value report;
    ASSERT_TRUE(window->bind("echo", [&arrived](const json::Value& arguments) {
        arrived.push_back(arguments.at(0));
        // echo answers in JSON and refuse in plain text, so each text returns by both routes and
        // must be the same at the end of each.
        return Settlement::resolved(arguments.at(0).dump());
    }));
    ASSERT_TRUE(window->bind("refuse", [](const json::Value& arguments) {
        return Settlement::rejected(arguments.at(0).get<std::string>());
    }));
    ASSERT_TRUE(window->bind("report", [&report](const json::Value& arguments) {
        report = arguments;
        return Settlement::resolved("null");
    }));
    // The texts reach the page as code points, never as markup or script text.
    std::string codes = "[";
    // Decodes UTF-8 by hand into code points. The texts are taken to be well formed; continuation
    // bytes are not checked.
    for (const std::string& text : texts) {
        codes += "[";
        json::Value decoded = text;
        std::u32string points;
        for (std::size_t i = 0; i < text.size();) {
            // Unsigned, since a plain char may be negative for bytes from 0x80 up and the
            // comparisons below would then go wrong.
            unsigned char c = text[i];
            char32_t point;
            // The lead byte tells the length of the sequence. For 日 (E6 97 A5) it is 3, and the
            // mask 0xFF >> 4 keeps 6 from E6. Each continuation byte then adds six bits: 0x197
            // after 97 and 0x65E5 after A5, written to the page as 26085.
            int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            point = length == 1 ? c : c & (0xFF >> (length + 1));
            for (int k = 1; k < length; ++k) {
                point = (point << 6) | (text[i + k] & 0x3F);
            }
            i += length;
            // The comma after the last number, like the one after the last list, is harmless: a
            // JavaScript array literal ignores a single trailing comma.
            codes += std::to_string(static_cast<unsigned long>(point)) + ",";
        }
        codes += "],";
    }
    codes += "]";
    runPage(*window,
            pageWithScript("const texts = " + codes + R"(.map((c) => String.fromCodePoint(...c));
        (async () => {
            const back = [];
            const rejected = [];
            for (const text of texts) {
                back.push(await echo(text));
                try { await refuse(text); rejected.push('resolved'); } catch (reason) { rejected.push(reason); }
            }
            await report(back, rejected, back.every((t, i) => t === texts[i]));
            finish();
        })();
    )"));
    // Only echo records what arrives, so there is one entry for each text; the loop below depends
    // on the equal sizes.
    ASSERT_EQ(arrived.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(arrived[i], texts[i]) << i;
    }
    EXPECT_EQ(report.at(0), list);
    EXPECT_EQ(report.at(1), list);
    // The page's own comparison with the strings it built, independent of how the report is
    // carried back.
    EXPECT_EQ(report.at(2), true);
}

TEST(WebKitGtkWindow, PostsFromAnotherThreadRunInOrderOnTheWindowThread) {
    auto window = openWindow();
    ASSERT_TRUE(window);
    constexpr int kTasks = 2000;
    std::vector<int> order;
    std::atomic<int> offThread = 0;
    // The thread that opened the window also runs its loop, so this is where posted tasks are
    // expected.
    const auto windowThread = std::this_thread::get_id();
    // The posts race with the start of run(): some may be queued before the loop turns, and none
    // may be lost or overtaken.
    std::thread poster([&] {
        for (int i = 0; i < kTasks; ++i) {
            // i is copied because the loop changes it before the task runs; the other variables
            // are referred to and outlive the tasks run by the loop.
            window->post([&, i] {
                if (std::this_thread::get_id() != windowThread) {
                    ++offThread;
                }
                // No lock is needed as long as the tasks keep to the window thread, which
                // offThread checks.
                order.push_back(i);
            });
        }
        // Posted last, so with the order kept the loop ends only after all the numbered tasks.
        window->post([&window] { window->endLoop(); });
    });
    Watchdog watchdog(*window, 20s);
    window->run();
    // Joined before the assertions: one that fails returns from the test, and destroying a thread
    // that is still joinable ends the process.
    poster.join();
    ASSERT_FALSE(watchdog.fired());
    EXPECT_EQ(offThread.load(), 0);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_EQ(order[i], i);
    }
}

TEST(WebKitGtkWindow, PostReturnsBeforeTheTaskRuns) {
    auto window = openWindow();
    ASSERT_TRUE(window);
    std::vector<std::string> events;
    window->post([&] {
        // If post() ran its task directly, "inner" would be recorded before "after post".
        window->post([&] { events.push_back("inner"); });
        events.push_back("after post");
        // Queued behind the inner task, so that one still runs before the loop ends.
        window->post([&] { window->endLoop(); });
    });
    Watchdog watchdog(*window, 20s);
    window->run();
    EXPECT_EQ(events, (std::vector<std::string>{"after post", "inner"}));
}

TEST(WebKitGtkWindow, EndLoopFromAnotherThreadEndsRunEvenBeforeItStarted) {
    // With 0ms the request is complete before run() is called and has to be remembered; with 300ms
    // it is meant to reach a loop that is already turning.
    for (auto delay : {0ms, 300ms}) {
        auto window = openWindow();
        ASSERT_TRUE(window);
        // Set before asking: run() may return before endLoop() itself has.
        std::atomic<bool> asked = false;
        std::thread ender([&] {
            std::this_thread::sleep_for(delay);
            asked = true;
            window->endLoop();
        });
        if (delay == 0ms) {
            ender.join();
        }
        Watchdog watchdog(*window, 20s);
        window->run();
        // run() also returns when the watchdog ends the loop, so returning alone proves nothing.
        EXPECT_FALSE(watchdog.fired()) << delay.count();
        EXPECT_TRUE(asked.load());
        // Only the delayed case still has a thread to join here.
        if (ender.joinable()) {
            ender.join();
        }
    }
}

TEST(WebKitGtkWindow, RunEndsWhenTheUserClosesTheWindow) {
    auto window = openWindow();
    ASSERT_TRUE(window);
    auto* handle = static_cast<GtkWindow*>(window->nativeHandle());
    ASSERT_NE(handle, nullptr);
    // What the window manager's close button does: a delete event.
    window->post([handle] { gtk_window_close(handle); });
    Watchdog watchdog(*window, 20s);
    window->run();
    EXPECT_FALSE(watchdog.fired());
    // The object survives the closing, but its GTK window is gone; handle must not be used from
    // here on.
    EXPECT_EQ(window->nativeHandle(), nullptr);
}

TEST(WebKitGtkWindow, DestroyIsIdempotentAndLaterPostsDoNothing) {
    auto window = openWindow();
    ASSERT_TRUE(window);
    bool ran = false;
    window->post([&ran] { ran = true; });  // pending when the window goes
    window->destroy();
    window->destroy();
    EXPECT_EQ(window->nativeHandle(), nullptr);
    window->post([&ran] { ran = true; });
    // The same late post from another thread. Joining at once means it has been made before the
    // loop is tried.
    std::thread([&window, &ran] { window->post([&ran] { ran = true; }); }).join();
    window->endLoop();
    window->run();  // returns at once: there is no window
    // Turns the main context without blocking, at most 50 times and only while there is something
    // to dispatch. A task left in the queue would run here and set ran; without this the check
    // below could pass merely because nothing had been given a chance to run.
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    EXPECT_FALSE(ran);
    // Turned again after the object is gone, so that a source still referring to it would show
    // itself here.
    window.reset();
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

TEST(WebKitGtkWindow, OpensAtTheRequestedSizeAndStopsShrinkingAtTheMinimum) {
    WindowOptions options;
    options.title = "Lumivox Launcher size test";
    auto window = createWebViewWindow(options);
    ASSERT_TRUE(window);
    auto* handle = static_cast<GtkWindow*>(window->nativeHandle());
    EXPECT_STREQ(gtk_window_get_title(handle), "Lumivox Launcher size test");
    EXPECT_NE(gtk_window_get_icon_list(handle), nullptr);
    int width = 0;
    int height = 0;
    // Only the title was set above, so this is the default size of WindowOptions.
    gtk_window_get_size(handle, &width, &height);
    EXPECT_EQ(width, 1296);
    EXPECT_EQ(height, 912);

    window->setMinimumSize(760, 560);
    // Smaller than the minimum both ways, so both sides have to stop at it: 760 instead of 300,
    // 560 instead of 200.
    gtk_window_resize(handle, 300, 200);
    // The resize goes through the X server; wait for its answer.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // Leaves at the first size that differs from the opening one. If none comes, the loop runs out
    // after five seconds and the checks below fail with the old size.
    while (std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        gtk_window_get_size(handle, &width, &height);
        if (width != 1296 || height != 912) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(width, 760);
    EXPECT_EQ(height, 560);
}

// A document from elsewhere would get the bound functions too: the window stays on its own.
TEST(WebKitGtkWindow, StaysOnItsOwnDocumentAndOpensNoOtherWindow) {
    auto window = openWindow();
    ASSERT_TRUE(window);
    std::vector<std::string> notes;
    ASSERT_TRUE(window->bind("note", [&notes](const json::Value& arguments) {
        notes.push_back(arguments.at(0).get<std::string>());
        return Settlement::resolved("null");
    }));
    // A real page elsewhere that would reach the bound functions if the window went there.
    test_support::LoopbackServer elsewhere;
    // If the window did go there, this page would add its own note and end the loop early, and the
    // list at the end would differ.
    elsewhere.routes().Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(pageWithScript("note('elsewhere'); finish();"), "text/html");
    });
    elsewhere.start();
    // Three attempts: a new window, a move within the document and a move away after 50 ms. The
    // note waits until 1500 ms to give the last one time to happen. Moving to #inside is allowed,
    // and window.open() gives null rather than throwing.
    runPage(*window, pageWithScript(R"(
        let opened;
        try { opened = window.open(')" +
                                    elsewhere.url("/") +
                                    R"('); } catch (failure) { opened = String(failure); }
        location.hash = '#inside';
        setTimeout(() => { location.href = ')" +
                                    elsewhere.url("/") + R"('; }, 50);
        setTimeout(() => note('stayed ' + location.hash + ' ' + opened).then(finish), 1500);
    )"));
    EXPECT_EQ(notes, (std::vector<std::string>{"stayed #inside null"}));
}

// A fresh blank document would get the bound functions as the launcher's own does, and a
// frame's document can reach the call channel itself: neither ever runs in the window.
TEST(WebKitGtkWindow, OnlyTheLaunchersOwnDocumentEverCalls) {
    auto window = openWindow();
    ASSERT_TRUE(window);
    std::vector<std::string> notes;
    ASSERT_TRUE(window->bind("note", [&notes](const json::Value& arguments) {
        notes.push_back(arguments.at(0).get<std::string>());
        return Settlement::resolved("null");
    }));
    // Straight through the channel, as a document without the bound functions could call.
    const std::string direct =
        "window.webkit.messageHandlers.lumivoxCall.postMessage(JSON.stringify({name: 'note', "
        "sequence: 1, arguments: [document.title || location.href]}));";
    test_support::LoopbackServer elsewhere;
    elsewhere.routes().Get("/", [&](const httplib::Request&, httplib::Response& response) {
        // The title is what this document would send as its note, which tells which frame got
        // through.
        response.set_content(
            "<!doctype html><title>elsewhere</title><script>" + direct + "</script>", "text/html");
    });
    elsewhere.start();
    // A variable on window does not survive a change of document, so reading 'own' at the end
    // shows that the first document is still there. The closing script tags are put together from
    // two pieces because a whole one would end the outer script. The channel script uses only
    // single quotes, so it fits into a double-quoted string.
    runPage(*window, pageWithScript(R"(
        window.marker = 'own';
        const direct = ")" + direct +
                                    R"(";
        const frames = [
          ['src', ')" + elsewhere.url("/") +
                                    R"('],
          ['srcdoc', '<title>srcdoc</title><script>' + direct + '<' + '/script>'],
          ['src', 'data:text/html,<title>data</title><script>' + direct + '<' + '/script>'],
          ['src', 'about:blank'],
        ];
        addEventListener('DOMContentLoaded', () => {
          for (const [attribute, value] of frames) {
            const frame = document.createElement('iframe');
            frame.setAttribute(attribute, value);
            document.body.appendChild(frame);
          }
          // A new blank document in the window itself, which the functions would be added to.
          setTimeout(() => { location.href = 'about:blank'; }, 50);
          setTimeout(() => note('stayed ' + window.marker).then(finish), 1500);
        });
    )"));
    // Exactly one note: a call from a frame would have added its title or address to the list.
    EXPECT_EQ(notes, (std::vector<std::string>{"stayed own"}));
}

TEST(WebKitGtkWindow, RefusesANameThatIsNotAFunctionNameOrIsBoundTwice) {
    auto window = openWindow();
    ASSERT_TRUE(window);
    auto call = [](const json::Value&) { return Settlement::resolved("null"); };
    EXPECT_TRUE(window->bind("launcherState", call));
    EXPECT_FALSE(window->bind("launcherState", call));
    // The quote and bracket in this name would end a string and a call in a script built around
    // it, so it is refused before it can reach one.
    EXPECT_FALSE(window->bind("x'); alert(1); ('", call));
}

}  // namespace
}  // namespace lumivox
