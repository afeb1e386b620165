/*
 * Reads the input in blocks, cuts it into lines and answers each request with one JSON line,
 * either in place or from a thread of its own. serve feeds handleLine, which answers cancel and
 * the quick look-ups itself and passes the rest to begin. The threads share pending_ under
 * pendingMutex_, and writing_ keeps their replies whole. A worker performs its operation, gives up
 * its id, replies and only then marks itself finished; reuse of ids and joining depend on that
 * order.
 */
#include "platform/windows/winsys/bridge/bridge_server.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace lumivox::winsys {

namespace {

// Far beyond any real request; a longer line is refused instead of filling memory.
constexpr std::size_t kLongestLine = 1024 * 1024;

// The JSON text keeps types apart: the number 1 gives 1 and the text "1" keeps its quotes, so both
// can be running at once.
std::string idKey(const json::Value& id) {
    return id.dump();
}

std::string_view reasonOf(const Error& error) {
    if (error.is(ErrorIdentity::cancelled)) {
        return "cancelled";
    }
    if (error.is(ErrorIdentity::deadline)) {
        return "deadline";
    }
    return {};
}

// Requests that look something up and answer at once; they never wait on a program.
bool isQuick(std::string_view op) {
    static constexpr std::string_view kQuick[] = {"installed", "running", "runningEach", "hostPath",
                                                  "windowsPath"};
    return std::find(std::begin(kQuick), std::end(kQuick), op) != std::end(kQuick);
}

}  // namespace

BridgeServer::BridgeServer(HANDLE input, HANDLE output, BridgeServices services)
    : input_(input), output_(output), services_(services) {}

void BridgeServer::serve() {
    std::string line;
    bool discarding = false;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(input_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) ||
            got == 0) {
            break;
        }
        for (std::string_view chunk(buffer.data(), got); !chunk.empty();) {
            // A block may hold several lines, and a line may span blocks: {"id":1 at the end of
            // one and } at the start of the next are joined in line. Only a newline hands a line
            // over; text without one when the input ends is not run.
            const std::size_t end = chunk.find('\n');
            std::string_view piece = chunk.substr(0, end);
            if (!discarding) {
                line.append(piece);
                // Checked on every piece, so line never exceeds the limit by more than one block.
                // The error goes out once, with a null id because none was read, and the rest up
                // to the newline is skipped.
                if (line.size() > kLongestLine) {
                    line.clear();
                    discarding = true;
                    reply(nullptr, failure("request line too long"));
                }
            }
            if (end == std::string_view::npos) {
                break;
            }
            if (!discarding) {
                handleLine(line);
            }
            line.clear();
            discarding = false;
            chunk.remove_prefix(end + 1);
        }
    }
    // The host is gone: nothing it asked for is wanted any more.
    cancelAll();
    // cancelAll has released pendingMutex_ by now, which the workers need in order to end. After
    // the joins no thread uses this object any more.
    for (Worker& worker : workers_) {
        worker.thread.join();
    }
    workers_.clear();
}

void BridgeServer::handleLine(std::string_view line) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
        return;
    }
    auto request = json::parse(line, json::Trailing::whitespaceOnly);
    if (!request || !request->is_object()) {
        reply(nullptr, failure("invalid request: not a JSON object"));
        return;
    }
    auto idField = request->find("id");
    if (idField == request->end() || !(idField->is_number() || idField->is_string())) {
        reply(nullptr, failure("invalid request: \"id\" must be a number or a text"));
        return;
    }
    json::Value id = *idField;
    auto op = request->find("op");
    if (op != request->end() && op->is_string() && op->get<std::string>() == "cancel") {
        reply(id, cancel(*request));
        return;
    }
    if (op != request->end() && op->is_string() && isQuick(op->get<std::string>())) {
        // Answered in turn, here: a thread of its own would cost Wine more than the request.
        bool idInUse = false;
        {
            // Only this thread adds entries, so an id found free here stays free until the answer
            // is out.
            std::lock_guard lock(pendingMutex_);
            idInUse = pending_.contains(idKey(id));
        }
        reply(id, idInUse ? failure("a request with this id is still running")
                          : performOperation(*request, services_, Context::background()));
        return;
    }
    begin(std::move(id), std::move(*request));
}

void BridgeServer::begin(json::Value id, json::Value request) {
    joinFinished();
    auto [context, cancelRequest] = Context::withCancel(Context::background());
    bool added = false;
    {
        std::lock_guard lock(pendingMutex_);
        // Registered before the thread starts, so a cancel on the very next line finds it. emplace
        // leaves an existing entry alone: a duplicate id is refused and the earlier request can
        // still be cancelled.
        added = pending_.emplace(idKey(id), cancelRequest).second;
    }
    if (!added) {
        reply(id, failure("a request with this id is still running"));
        return;
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto work = [this, id, request = std::move(request), context = context, finished] {
        auto result = performOperation(request, services_, context);
        {
            // From here on the request cannot be cancelled; its reply follows.
            std::lock_guard lock(pendingMutex_);
            pending_.erase(idKey(id));
        }
        // The id is already free, so a host that reuses it on seeing this reply is not refused.
        reply(id, result);
        // Set last, so that joinFinished waits only for the thread to exit and not for a slow
        // write.
        finished->store(true);
    };
    try {
        workers_.push_back(Worker{std::thread(std::move(work)), finished});
    } catch (const std::system_error&) {
        {
            std::lock_guard lock(pendingMutex_);
            // No worker will remove the entry, and without this the id would stay in use.
            pending_.erase(idKey(id));
        }
        reply(id, failure("cannot start a thread for the request"));
    }
}

void BridgeServer::joinFinished() {
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.finished->load()) {
            return false;
        }
        worker.thread.join();
        return true;
    });
}

// A target that is absent or not running is no error: "cancelled" is then false. A cancelled
// request keeps its entry until its worker removes it, and still sends its own reply.
json::Ordered BridgeServer::cancel(const json::Value& request) {
    auto target = request.find("target");
    bool found = false;
    if (target != request.end()) {
        std::lock_guard lock(pendingMutex_);
        auto pending = pending_.find(idKey(*target));
        if (pending != pending_.end()) {
            // Called with pendingMutex_ held, so a cancel function must not take that lock itself.
            pending->second();
            found = true;
        }
    }
    return json::Ordered{{"cancelled", found}};
}

void BridgeServer::cancelAll() {
    std::lock_guard lock(pendingMutex_);
    for (auto& [key, cancelRequest] : pending_) {
        cancelRequest();
    }
}

void BridgeServer::reply(const json::Value& id, const Result<json::Ordered>& result) {
    json::Ordered message;
    message["id"] = id;
    message["ok"] = result.has_value();
    if (result) {
        message["value"] = *result;
    } else {
        message["error"] = result.error().text();
        if (auto reason = reasonOf(result.error()); !reason.empty()) {
            message["reason"] = reason;
        }
    }
    // The indent of -1 keeps the message on one line, as the protocol needs. Bytes that are not
    // UTF-8 are replaced instead of raising an exception, which in a worker would end the process.
    writeLine(message.dump(-1, ' ', false, json::Ordered::error_handler_t::replace) + "\n");
}

void BridgeServer::writeLine(std::string line) {
    // Held until the whole line is out: WriteFile may take only part of it, and another reply
    // could fall in between.
    std::lock_guard lock(writing_);
    std::string_view rest = line;
    while (!rest.empty()) {
        DWORD written = 0;
        if (!WriteFile(output_, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
            written == 0) {
            // The host stopped reading; its end of the input will end the bridge too.
            return;
        }
        rest.remove_prefix(written);
    }
}

}  // namespace lumivox::winsys
