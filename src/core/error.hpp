#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace lumivox {

// Errors the callers must recognise however deeply they are wrapped.
enum class ErrorIdentity {
    none,
    unreachable,  // a download source that cannot deliver; another source may be tried
    cancelled,    // a context was cancelled by its owner
    deadline,     // a context's deadline passed
    notVerified,  // the program about to start is not the file that was verified
};

// An error is a value: the text shown to the user and, optionally, the error it wraps.
// Wrapping keeps the inner error whole, so "is this, or does it wrap, X?" can be asked of
// any error after any number of wrappings.
class Error {
  public:
    explicit Error(std::string text, ErrorIdentity identity = ErrorIdentity::none);

    // An error whose text is `pattern` with its first "%w" replaced by the inner error's text
    // (or `pattern` alone when it has none) and which wraps `inner`.
    static Error wrap(const Error& inner, std::string_view pattern);

    const std::string& text() const { return text_; }
    ErrorIdentity identity() const { return identity_; }
    const Error* wrapped() const { return wrapped_.get(); }

    // True when this error, or any error it wraps, has the given identity.
    bool is(ErrorIdentity identity) const;
    // True for a cancellation or a passed deadline of a context, however wrapped.
    bool isContextEnd() const {
        return is(ErrorIdentity::cancelled) || is(ErrorIdentity::deadline);
    }

  private:
    std::string text_;
    ErrorIdentity identity_;
    std::shared_ptr<const Error> wrapped_;
};

// What the user is told when something failed that no rule foresaw.
inline constexpr std::string_view kInternalError =
    "内部エラーが発生しました。もう一度お試しください";

template <typename T>
using Result = std::expected<T, Error>;

// For operations that produce nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> failure(std::string text) {
    return std::unexpected<Error>(Error(std::move(text)));
}

}  // namespace lumivox
