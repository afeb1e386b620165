#pragma once

#include <cstddef>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "manager/corvantis_account.hpp"
#include "manager/manager.hpp"

// The functions the page calls, independent of any window: a host hands each call's name and
// JSON argument array to the table and carries the settlement back to the page.
namespace lumivox {

// What a page's promise settles with.
struct Settlement {
    bool ok = true;
    std::string value = "null";  // JSON text, when resolved
    std::string error;           // plain text, when rejected

    static Settlement resolved(std::string json) { return {true, std::move(json), {}}; }
    static Settlement rejected(std::string text) { return {false, "null", std::move(text)}; }
};

inline constexpr std::string_view kArgumentsMismatch = "function arguments mismatch";

// Where `guard` reports a failure that escaped a page function: one entry on `out`, stamped
// with the local date and time, followed by the stack of the failing call where the platform
// can produce one.
struct PanicLog {
    std::ostream* out = &std::cerr;
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    std::function<std::string()> stackTrace;

    void write(std::string_view name, std::string_view failure) const;
};

namespace binding_detail {

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<std::expected<T, Error>> : std::true_type {};

template <typename R>
R zeroAfterFailure() {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (IsResult<R>::value) {
        return std::unexpected(Error(std::string(kInternalError)));
    } else {
        return R{};
    }
}

std::string describeCurrentException();

// Argument decoding: null stands for an argument the page left undefined and decodes to the
// parameter's empty value, as missing fields do everywhere else.
Result<std::string> decodeArgument(const json::Value& value, std::size_t position,
                                   std::type_identity<std::string>);
Result<bool> decodeArgument(const json::Value& value, std::size_t position,
                            std::type_identity<bool>);

std::string encode(const State& state);
std::string encode(bool value);
std::string encode(const json::Value& value);

template <typename R>
Settlement settle(R result) {
    if constexpr (std::is_same_v<R, Status>) {
        return result ? Settlement::resolved("null") : Settlement::rejected(result.error().text());
    } else if constexpr (IsResult<R>::value) {
        return result ? Settlement::resolved(encode(*result))
                      : Settlement::rejected(result.error().text());
    } else {
        return Settlement::resolved(encode(result));
    }
}

template <typename R, typename... P, std::size_t... I>
Settlement callDecoded(const std::function<R(P...)>& function,
                       [[maybe_unused]] const json::Value& arguments, std::index_sequence<I...>) {
    std::tuple<Result<P>...> decoded{
        decodeArgument(arguments[I], I + 1, std::type_identity<P>{})...};
    std::optional<Error> refused;
    [[maybe_unused]] auto firstRefusal = [&refused](const auto& argument) {
        if (!refused && !argument) {
            refused = argument.error();
        }
    };
    (firstRefusal(std::get<I>(decoded)), ...);
    if (refused) {
        return Settlement::rejected(refused->text());
    }
    if constexpr (std::is_void_v<R>) {
        function(std::move(*std::get<I>(decoded))...);
        return Settlement::resolved("null");
    } else {
        return settle<R>(function(std::move(*std::get<I>(decoded))...));
    }
}

}  // namespace binding_detail

// A function of the same parameters and results as `function` that never lets an exception out:
// one escaping `function` is logged under `name` and turned into empty results, with the
// internal-error text as the error where the function returns one.
template <typename R, typename... P>
std::function<R(P...)> guard(std::string name, std::function<R(P...)> function, PanicLog log) {
    return [name = std::move(name), function = std::move(function),
            log = std::move(log)](P... arguments) -> R {
        try {
            return function(std::move(arguments)...);
        } catch (...) {
            log.write(name, binding_detail::describeCurrentException());
            return binding_detail::zeroAfterFailure<R>();
        }
    };
}

// One page function: its name and the call that takes the page's argument array.
struct Binding {
    std::string name;
    std::function<Settlement(const json::Value& arguments)> call;
};

// Wraps `function` with `guard` and adapts it to the page: the arguments are decoded from the
// JSON array into the parameters, and the results become the settlement.
template <typename R, typename... P>
Binding bindFunction(std::string name, std::function<R(P...)> function, const PanicLog& log) {
    auto guarded = guard(name, std::move(function), log);
    return Binding{std::move(name),
                   [guarded = std::move(guarded)](const json::Value& arguments) -> Settlement {
                       if (!arguments.is_array() || arguments.size() != sizeof...(P)) {
                           return Settlement::rejected(std::string(kArgumentsMismatch));
                       }
                       return binding_detail::callDecoded(guarded, arguments,
                                                          std::index_sequence_for<P...>{});
                   }};
}

// What the page functions reach.
struct BindingTargets {
    std::shared_ptr<Manager> manager;
    std::shared_ptr<const CorvantisAccount> account;
    // Draws the user's attention to the window; empty where there is no window.
    std::function<void()> attention;
    PanicLog log;
};

// The fourteen page functions, in the order they are bound.
std::vector<Binding> bindingTable(const BindingTargets& targets);

// The binding of that name, or null.
const Binding* findBinding(const std::vector<Binding>& table, std::string_view name);

}  // namespace lumivox
