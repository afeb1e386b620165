/*
 * Defines the functions the page can call and converts their arguments and results between JSON
 * and C++. bindingTable wraps each target call with the header's bindFunction, which checks the
 * argument count, decodes through decodeArgument, runs the guarded function and encodes what it
 * returns. An exception thrown by a target is turned into text by describeCurrentException and
 * logged by PanicLog::write. The table's lambdas hold shared ownership of the manager and the
 * account, so both live at least as long as the table.
 */
#include "page/bindings.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <exception>

namespace lumivox {

namespace {

// Threshold that launcherRefreshIfStale passes to the manager; the page cannot choose its own.
constexpr auto kStaleAfter = std::chrono::minutes(5);

// "2006/01/02 15:04:05 " in local time: the stamp in front of every log entry.
std::string localTimeStamp(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    // Both variants fill this local struct rather than the static buffer of std::localtime, so
    // threads logging at once do not overwrite each other. Their argument orders are opposite: the
    // Windows call takes the destination first.
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    std::array<char, 32> text{};
    // strftime returns the length without the terminator. The stamp has 20 characters, so it fits
    // the 32-byte buffer; a longer format that did not fit would return 0 and leave the stamp
    // empty.
    std::size_t length = std::strftime(text.data(), text.size(), "%Y/%m/%d %H:%M:%S ", &local);
    return std::string(text.data(), length);
}

std::string dumpJson(const auto& value) {
    // Text that is not valid UTF-8 cannot reach the page as JSON; it is shown replaced rather
    // than failing the whole answer.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Builds the whole entry before touching the stream, then writes and flushes it in one go. A
// failure "boom" in launcherOpen reads "2006/01/02 15:04:05 panic in launcherOpen: boom", with the
// stack on the lines below.
void PanicLog::write(std::string_view name, std::string_view failure) const {
    std::string entry = localTimeStamp(clock->now());
    entry += "panic in ";
    entry += name;
    entry += ": ";
    entry += failure;
    entry += "\n";
    // The trace function is optional, and calling an empty std::function would throw from inside
    // the failure handling.
    if (stackTrace) {
        entry += stackTrace();
    }
    // Without a trace the entry already ends in a newline; this covers a trace that does not, so
    // the next entry starts on its own line.
    if (!entry.ends_with('\n')) {
        entry += '\n';
    }
    *out << entry << std::flush;
}

namespace binding_detail {

// Call this only while an exception is being handled, as guard does in its catch block: the bare
// throw rethrows the current exception to sort it by type, and with none active it ends the
// program.
std::string describeCurrentException() {
    try {
        throw;
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (const std::string& failure) {
        return failure;
    } catch (const char* failure) {
        return failure;
    } catch (...) {
        return "unknown exception";
    }
}

// The unused type_identity parameter picks the overload, since C++ cannot overload on the return
// type alone. Positions count from 1, because callDecoded passes I + 1.
Result<std::string> decodeArgument(const json::Value& value, std::size_t position,
                                   std::type_identity<std::string>) {
    if (value.is_null()) {
        return std::string();
    }
    if (!value.is_string()) {
        return failure("json: cannot read " + std::string(json::typeName(value)) +
                       " into argument " + std::to_string(position) + " of type string");
    }
    return value.get<std::string>();
}

// Nothing is coerced: 0, 1 and "true" are refused. launcherInstall(id, undefined) arrives with
// null in second place and so runs with update false, whereas launcherInstall(id) fails the
// argument count check before decoding.
Result<bool> decodeArgument(const json::Value& value, std::size_t position,
                            std::type_identity<bool>) {
    if (value.is_null()) {
        return false;
    }
    if (!value.is_boolean()) {
        return failure("json: cannot read " + std::string(json::typeName(value)) +
                       " into argument " + std::to_string(position) + " of type bool");
    }
    return value.get<bool>();
}

std::string encode(const State& state) {
    return dumpJson(toJson(state));
}

// A pointer argument would convert to bool and choose this overload over the json::Value one, so a
// function returning a C string would settle with true or false.
std::string encode(bool value) {
    return value ? "true" : "false";
}

std::string encode(const json::Value& value) {
    return dumpJson(value);
}

}  // namespace binding_detail

// These references last only for this call, so the lambdas below capture copies. Each lambda is
// wrapped in std::function because bindFunction deduces the result and parameter types from it;
// the declared return type therefore decides how the promise settles.
std::vector<Binding> bindingTable(const BindingTargets& targets) {
    const std::shared_ptr<Manager>& manager = targets.manager;
    const std::shared_ptr<const CorvantisAccount>& account = targets.account;
    const std::function<void()>& attention = targets.attention;
    const PanicLog& log = targets.log;

    std::vector<Binding> table;
    table.push_back(bindFunction("launcherAccount",
                                 std::function([account]() -> Result<json::Value> {
                                     return account->corvantisAccountRequest("GET", "/api/account");
                                 }),
                                 log));
    // Captures the manager as well, because the login call takes it by reference.
    table.push_back(bindFunction("launcherAccountLogin",
                                 std::function([account, manager]() -> Status {
                                     return account->beginCorvantisLogin(*manager);
                                 }),
                                 log));
    table.push_back(
        bindFunction("launcherAccountLogout", std::function([account]() -> Result<json::Value> {
                         return account->corvantisAccountRequest("POST", "/api/account/logout");
                     }),
                     log));
    // Returns a plain State, not a Result, so an exception here is logged and the promise still
    // resolves, with a default-constructed State.
    table.push_back(bindFunction(
        "launcherState", std::function([manager]() -> State { return manager->State(); }), log));
    // A void function resolves with null as soon as BeginRefresh returns, and also after a logged
    // exception, so the page cannot tell the two apart from the promise.
    table.push_back(bindFunction("launcherRefresh",
                                 std::function([manager]() { manager->BeginRefresh(); }), log));
    table.push_back(bindFunction(
        "launcherRefreshIfStale",
        std::function([manager]() -> bool { return manager->RefreshIfStale(kStaleAfter); }), log));
    table.push_back(bindFunction("launcherAttention", std::function([attention]() {
                                     // Calling an empty function would throw and be logged as a
                                     // panic; with this check the call does nothing and resolves
                                     // with null.
                                     if (attention) {
                                         attention();
                                     }
                                 }),
                                 log));
    table.push_back(bindFunction("launcherInstall",
                                 std::function([manager](std::string id, bool update) -> Status {
                                     return manager->Install(id, update);
                                 }),
                                 log));
    table.push_back(bindFunction(
        "launcherUninstall",
        std::function([manager](std::string id) -> Status { return manager->Uninstall(id); }),
        log));
    table.push_back(bindFunction(
        "launcherLaunch",
        std::function([manager](std::string id) -> Status { return manager->Launch(id); }), log));
    table.push_back(bindFunction("launcherCancelJob",
                                 std::function([manager]() { manager->CancelJob(); }), log));
    table.push_back(bindFunction("launcherDismissJob",
                                 std::function([manager]() { manager->DismissJob(); }), log));
    table.push_back(bindFunction(
        "launcherUpdateSelf",
        std::function([manager]() -> Status { return manager->UpdateLauncher(); }), log));
    table.push_back(bindFunction(
        "launcherOpen",
        std::function([manager](std::string link) -> Status { return manager->OpenURL(link); }),
        log));
    return table;
}

// The pointer refers to an element of the caller's vector, so it is valid only until that vector
// grows, is reassigned or is destroyed.
const Binding* findBinding(const std::vector<Binding>& table, std::string_view name) {
    auto found = std::ranges::find(table, name, &Binding::name);
    return found == table.end() ? nullptr : &*found;
}

}  // namespace lumivox
