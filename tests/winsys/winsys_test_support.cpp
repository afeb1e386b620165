/*
 * Gives the adapter's tests their temporary surroundings: scratch folders, child processes,
 * environment variables and uninstall entries, each undone by the destructor of the object that
 * made it. Setup that fails mostly throws, which ends the test at once, while the destructors
 * ignore errors. Paths and ids pass between UTF-8 and UTF-16 through wide and utf8. Fixture
 * programs are found beside the running test program, and what they did is learned by polling for
 * a report file.
 */
#include "winsys_test_support.hpp"

#include <objbase.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/windows/winsys/command_text.hpp"
#include "platform/windows/winsys/utf16.hpp"

namespace lumivox::winsys_test {

namespace {

// Ends in a backslash because the app id and "_is1" are appended directly to form the key name.
constexpr std::wstring_view kUninstallRoot =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::wstring wide(std::string_view text) {
    auto converted = winsys::toUtf16(text);
    if (!converted) {
        throw std::runtime_error("not UTF-8: " + std::string(text));
    }
    return *converted;
}

}  // namespace

std::string utf8(const std::filesystem::path& path) {
    return winsys::toUtf8(path.native());
}

// The call returns the length without the NUL, so the resize cuts the buffer to the real path;
// leftover NULs would otherwise become part of it.
std::filesystem::path programFolder() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path();
}

std::filesystem::path fixture(std::string_view name) {
    return programFolder() / wide(name);
}

// The GUID text starts with a brace, so substr(1, 8) takes the eight hex digits after it:
// "{3B7E9D20-..." gives "lumivox-winsys-3B7E9D20".
ScratchFolder::ScratchFolder() {
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    std::string unique = newGuid();
    path_ = std::filesystem::path(std::wstring(temporary, length)) /
            (L"lumivox-winsys-" + wide(unique.substr(1, 8)));
    std::filesystem::create_directories(path_);
}

// Tries for about five seconds, 50 times 100 ms, then leaves the folder behind without failing the
// test. The error_code overloads keep the destructor from throwing.
ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // A process that has only just ended may still hold its file for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::filesystem::remove_all(path_, ignored);
        if (!std::filesystem::exists(path_, ignored)) {
            return;
        }
        Sleep(100);
    }
}

// An empty argument is handled apart because joining an empty path would add a trailing separator.
std::string ScratchFolder::text(const std::filesystem::path& relative) const {
    return utf8(relative.empty() ? path_ : path_ / relative);
}

std::filesystem::path ScratchFolder::copyFixture(std::string_view name,
                                                 const std::filesystem::path& relative) const {
    const std::filesystem::path destination = path_ / relative;
    std::filesystem::create_directories(destination.parent_path());
    std::filesystem::copy_file(fixture(name), destination,
                               std::filesystem::copy_options::overwrite_existing);
    return destination;
}

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::wstring>& arguments) {
    // CreateProcessW may write into the command line buffer, so it needs this modifiable string
    // and not a literal or a temporary's c_str().
    std::wstring line = winsys::commandLine(program.native(), arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        program.parent_path().c_str(), &startup, &started)) {
        throw std::runtime_error("cannot start " + utf8(program) + ": error " +
                                 std::to_string(GetLastError()));
    }
    // Only the process handle is kept. While it is open, Windows does not give the process id to
    // another process, so id_ stays unambiguous.
    CloseHandle(started.hThread);
    process_ = winsys::UniqueHandle(started.hProcess);
    id_ = started.dwProcessId;
}

// A test that stops early leaves no process running, which could also keep its program file in the
// scratch folder from being deleted.
ChildProcess::~ChildProcess() {
    if (process_ && running()) {
        terminate();
    }
}

// TerminateProcess returns before the process has ended, hence the wait, limited to five seconds.
void ChildProcess::terminate() const {
    TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), 5000);
}

bool ChildProcess::running() const {
    return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

// An empty result means the process did not end in time or the wait failed; the process is left
// running.
std::optional<DWORD> ChildProcess::waitForExit(std::chrono::milliseconds timeout) const {
    if (WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

// A missing variable gives length 0, so saved_ stays empty and the destructor removes the variable
// again. Passing no value removes it for the object's lifetime. The change affects the whole
// process, and objects for the same name must end in reverse order.
ScopedEnvironment::ScopedEnvironment(std::wstring name, const std::optional<std::wstring>& value)
    : name_(std::move(name)) {
    std::wstring saved(32768, L'\0');
    const DWORD length =
        GetEnvironmentVariableW(name_.c_str(), saved.data(), static_cast<DWORD>(saved.size()));
    if (length > 0 && length < saved.size()) {
        saved.resize(length);
        saved_ = std::move(saved);
    }
    SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
}

ScopedEnvironment::~ScopedEnvironment() {
    SetEnvironmentVariableW(name_.c_str(), saved_ ? saved_->c_str() : nullptr);
}

// The condition runs at least once, even with a zero timeout, and once more after the deadline has
// passed, so a success during the last sleep still counts. It must bear being called repeatedly.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A file that cannot be opened gives nullopt, an empty one an empty string. Binary mode keeps line
// endings as they are, which hashing and byte comparisons rely on.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + utf8(path));
    }
}

// The suffix is added to the full file name, so setup.exe reports in setup.exe.report.json. The
// result is empty if no report appears before the timeout.
std::optional<nlohmann::json> waitForReport(const std::filesystem::path& program,
                                            std::chrono::milliseconds timeout) {
    std::filesystem::path report = program;
    report += L".report.json";
    std::optional<nlohmann::json> found;
    eventually(
        [&] {
            if (auto text = readFile(report)) {
                found = nlohmann::json::parse(*text);
            }
            return found.has_value();
        },
        timeout);
    return found;
}

// The returned length counts the NUL, so one is taken off: 39 becomes the 38 characters of the
// GUID with its braces.
std::string newGuid() {
    GUID guid;
    if (FAILED(CoCreateGuid(&guid))) {
        throw std::runtime_error("no GUID");
    }
    wchar_t text[64];
    const int length = StringFromGUID2(guid, text, 64);
    return winsys::toUtf8(std::wstring_view(text, static_cast<std::size_t>(length - 1)));
}

// Stores the terminating NUL as well, as REG_SZ data normally has it: "1.0" becomes (3 + 1) * 2 =
// 8 bytes. The copy is needed because a view need not end in a NUL.
UninstallEntry::Value UninstallEntry::text(std::wstring name, std::wstring_view value, DWORD type) {
    std::wstring stored(value);
    const auto* bytes = reinterpret_cast<const BYTE*>(stored.c_str());
    return Value{std::move(name), type,
                 std::vector<BYTE>(bytes, bytes + (stored.size() + 1) * sizeof(wchar_t))};
}

// The view is kept as an access flag because the destructor must delete from the same 32-bit or
// 64-bit view that the key was created in.
UninstallEntry::UninstallEntry(HKEY root, std::string_view appId, const std::vector<Value>& values,
                               RegistryView view)
    : root_(root),
      path_(std::wstring(kUninstallRoot) + wide(appId) + L"_is1"),
      view_(view == RegistryView::native64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view_, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot create the uninstall entry");
    }
    winsys::RegistryKey owned(key);
    for (const Value& value : values) {
        if (RegSetValueExW(key, value.name.c_str(), 0, value.type, value.bytes.data(),
                           static_cast<DWORD>(value.bytes.size())) != ERROR_SUCCESS) {
            throw std::runtime_error("cannot write an uninstall value");
        }
    }
}

UninstallEntry::~UninstallEntry() {
    RegDeleteKeyExW(root_, path_.c_str(), view_, 0);
}

// For entries that an installer made, which no UninstallEntry owns. Covers the current user only,
// and an entry that is already gone is no error.
void removeUninstallEntry(std::string_view appId) {
    const std::wstring path = std::wstring(kUninstallRoot) + wide(appId) + L"_is1";
    RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
}

}  // namespace lumivox::winsys_test
