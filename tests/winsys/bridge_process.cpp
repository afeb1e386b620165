/*
 * Runs the bridge as a child process with pipes on its standard input and output and lets a test
 * talk to it in JSON lines. Requests go straight from the calling thread into the input pipe. A
 * reader thread started by the constructor splits the output into lines, parses them and queues
 * them. The queue and the end-of-output flag are shared under one mutex, and waiting methods sleep
 * on one condition variable until a reply arrives or the output ends. The destructor closes the
 * input first, because that is what lets the bridge finish by itself.
 */
#include "bridge_process.hpp"

#include <pthread.h>

#include <stdexcept>
#include <string>

#include "winsys_test_support.hpp"

namespace lumivox::winsys_test {

BridgeProcess::BridgeProcess() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE childInput = nullptr, parentInput = nullptr, parentOutput = nullptr,
           childOutput = nullptr;
    if (!CreatePipe(&childInput, &parentInput, &inheritable, 0) ||
        !CreatePipe(&parentOutput, &childOutput, &inheritable, 0)) {
        throw std::runtime_error("no pipes: error " + std::to_string(GetLastError()));
    }
    // These guards close this process's copies of the child's pipe ends when the constructor
    // returns. While a copy of the output's write end stayed open here, the reader would never see
    // the output end.
    winsys::UniqueHandle childIn(childInput), childOut(childOutput);
    input_ = winsys::UniqueHandle(parentInput);
    output_ = winsys::UniqueHandle(parentOutput);
    // The pipes were created inheritable for the child's sake, so our own ends are taken out
    // again. A child holding a copy of the input's write end would keep its own input open after
    // closeInput().
    SetHandleInformation(input_.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_.get(), HANDLE_FLAG_INHERIT, 0);

    const std::filesystem::path program = fixture("winsys-bridge.exe");
    // CreateProcessW may write into the command line, so it needs a mutable buffer. The quotes
    // keep a path with spaces together as one argument.
    std::wstring line = L"\"" + program.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn.get();
    startup.hStdOutput = childOut.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
        throw std::runtime_error("cannot start the bridge: error " +
                                 std::to_string(GetLastError()));
    }
    CloseHandle(started.hThread);
    process_ = winsys::UniqueHandle(started.hProcess);
    // Started last: if an earlier step throws, there is no running thread to join, and the reader
    // finds its pipe already in place.
    reader_ = std::thread([this] { readReplies(); });
}

// Each stage has a limit, so a bridge that hangs costs about 20 seconds instead of blocking the
// test run. The thread must be joined before the members it uses are destroyed.
BridgeProcess::~BridgeProcess() {
    closeInput();
    if (!waitForExit(std::chrono::seconds(10))) {
        TerminateProcess(process_.get(), 1);
    }
    if (!outputEnded(std::chrono::seconds(10))) {
        // Something still holds the bridge's output open (a test has failed already): stop
        // the reader's read instead of waiting for it.
        CancelSynchronousIo(static_cast<HANDLE>(pthread_gethandle(reader_.native_handle())));
    }
    reader_.join();
}

void BridgeProcess::send(const nlohmann::json& request) {
    sendRaw(request.dump() + "\n");
}

// Adds no line end, so a test can send broken or partial lines. WriteFile may accept fewer bytes
// than offered, and the loop then goes on with the remainder.
void BridgeProcess::sendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(input_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr)) {
            throw std::runtime_error("the bridge does not read");
        }
        bytes.remove_prefix(written);
    }
}

// Gives nothing on a timeout, or when the output has ended and the queue is empty. Replies queued
// before the end are still handed out.
std::optional<nlohmann::json> BridgeProcess::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [&] { return !replies_.empty() || ended_; }) ||
        replies_.empty()) {
        return std::nullopt;
    }
    auto reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
}

std::optional<nlohmann::json> BridgeProcess::replyTo(const nlohmann::json& id,
                                                     std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    // The predicate does the work itself: it runs under the lock, moves the first match out and
    // erases it, so a second reply with the same id stays for a later call. Once the output has
    // ended it stops waiting, and the result is empty.
    arrived_.wait_for(lock, timeout, [&] {
        for (auto it = replies_.begin(); it != replies_.end(); ++it) {
            if (it->value("id", nlohmann::json()) == id) {
                found = std::move(*it);
                replies_.erase(it);
                return true;
            }
        }
        return ended_;
    });
    return found;
}

nlohmann::json BridgeProcess::call(nlohmann::json request) {
    // Counting starts at 1000, which keeps these ids apart from the small ones that tests choose
    // for requests they send by hand.
    const int id = nextId_++;
    request["id"] = id;
    send(request);
    auto reply = replyTo(id);
    if (!reply) {
        throw std::runtime_error("no reply to " + request.dump());
    }
    return *reply;
}

void BridgeProcess::closeInput() {
    input_.reset();
}

bool BridgeProcess::outputEnded(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return ended_; });
}

// A timeout of zero only polls. The process handle stays open after the exit, so the code can be
// read late and more than once.
std::optional<DWORD> BridgeProcess::waitForExit(std::chrono::milliseconds timeout) const {
    if (WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

void BridgeProcess::readReplies() {
    // Holds the bytes after the last line end. A read that brings one and a half lines queues the
    // first and leaves the half here until its line end arrives.
    std::string pending;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(output_.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) {
            break;
        }
        pending.append(buffer, got);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            // With exceptions turned off, a line that is not JSON becomes a discarded value in the
            // queue instead of an exception that would end the thread.
            auto reply = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            std::lock_guard lock(mutex_);
            replies_.push_back(std::move(reply));
            arrived_.notify_all();
        }
    }
    // Reached when the pipe breaks because its writers are gone, or when the destructor cancels
    // the read. Waiters must be woken here, or they would sit out their full timeout.
    std::lock_guard lock(mutex_);
    ended_ = true;
    arrived_.notify_all();
}

}  // namespace lumivox::winsys_test
