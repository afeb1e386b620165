/*
 * Carries a download on after its body breaks off. resumingOnBreak checks the request and the
 * first answer, and only if both qualify wraps that answer in a ResumingResponse. Reads then go to
 * the current answer; an error leads to resume, which waits, asks for the remaining bytes and
 * swaps the new answer in, so the read loop can go on. The count of delivered bytes, the attempts
 * used and the deadline span the whole body, not one break.
 */
#include "core/http_resume.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "core/ascii_text.hpp"

namespace lumivox {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool acceptsByteRanges(const HttpResponse& response) {
    auto accepted = response.header("Accept-Ranges");
    if (!accepted) {
        return false;
    }
    std::string_view list = *accepted;
    // Takes one list item per pass; without a further comma, substr(0, npos) is the whole rest and
    // the list becomes empty, which ends the loop.
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (equalIgnoringAsciiCase(trimmed(list.substr(0, comma)), "bytes")) {
            return true;
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

// The whole text must be consumed, so "12x" gives nothing, as do empty text, a value beyond 64
// bits and a negative one.
std::optional<std::int64_t> number(std::string_view digits) {
    std::int64_t value = -1;
    const char* end = digits.data() + digits.size();
    auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || error != std::errc() || stop != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

struct ByteRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = 0;
};

// "bytes FIRST-LAST/TOTAL"; an unknown total ("*") or any other form is no range here.
std::optional<ByteRange> contentRange(std::string_view text) {
    text = trimmed(text);
    constexpr std::string_view kUnit = "bytes ";
    if (text.size() < kUnit.size() ||
        !equalIgnoringAsciiCase(text.substr(0, kUnit.size()), kUnit)) {
        return std::nullopt;
    }
    text.remove_prefix(kUnit.size());
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    // For "400-999/1000" the dash is at 3 and the slash at 7, which gives 400, 999 and 1000; a
    // slash before the dash would make the middle length wrap around.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return std::nullopt;
    }
    auto first = number(text.substr(0, dash));
    auto last = number(text.substr(dash + 1, slash - dash - 1));
    auto total = number(text.substr(slash + 1));
    if (!first || !last || !total) {
        return std::nullopt;
    }
    return ByteRange{*first, *last, *total};
}

// What ties a range answer to the first answer's file.
struct Validator {
    std::string header;  // "ETag" or "Last-Modified"
    std::string value;
};

std::optional<Validator> strongValidator(const HttpResponse& response) {
    // A weak tag ("W/") promises equivalent content, not identical bytes, so it cannot vouch for
    // joining two parts; such an answer falls through to Last-Modified.
    if (auto tag = response.header("ETag"); tag && !tag->empty() && !tag->starts_with("W/")) {
        return Validator{"ETag", *tag};
    }
    if (auto modified = response.header("Last-Modified"); modified && !modified->empty()) {
        return Validator{"Last-Modified", *modified};
    }
    return std::nullopt;
}

bool hasHeader(const HttpRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (equalIgnoringAsciiCase(key, name)) {
            return true;
        }
    }
    return false;
}

// Reads the first answer's body and, when it breaks off, the rest from range answers, as one
// body. The first answer stays the face of the exchange (status, length, headers).
class ResumingResponse final : public HttpResponse {
  public:
    // Members are initialised in the order they are declared, so first_ is already set when total_
    // asks it for the length; keep first_ declared before total_.
    ResumingResponse(std::unique_ptr<HttpResponse> first, Context context, HttpRequest request,
                     Validator validator, SendExchange send, std::shared_ptr<const Clock> clock)
        : first_(std::move(first)),
          context_(std::move(context)),
          request_(std::move(request)),
          validator_(std::move(validator)),
          send_(std::move(send)),
          clock_(std::move(clock)),
          total_(first_->contentLength()),
          jitter_(std::random_device{}()) {
        if (request_.timeout) {
            deadline_ = SteadyClock::now() + *request_.timeout;
        }
    }

    int status() const override { return first_->status(); }
    std::int64_t contentLength() const override { return total_; }
    std::optional<std::string> header(std::string_view name) const override {
        return first_->header(name);
    }

    Result<std::size_t> read(std::span<char> buffer) override {
        // A failure is final: later reads repeat the same error and start no new attempts.
        if (failure_) {
            return std::unexpected(*failure_);
        }
        for (;;) {
            // Chosen anew on each pass, because resume destroys the answer this reference pointed
            // to.
            HttpResponse& current = resumed_ ? *resumed_ : *first_;
            auto got = current.read(buffer);
            if (got) {
                delivered_ += static_cast<std::int64_t>(*got);
                return got;
            }
            if (auto resumed = resume(got.error()); !resumed) {
                failure_ = resumed.error();
                resumed_.reset();
                return std::unexpected(*failure_);
            }
        }
    }

  private:
    // Replaces the broken answer with a range answer for the rest, or fails with the error
    // the caller is to see.
    Status resume(const Error& broken) {
        // A cancelled exchange is not resumed. The context's own error is preferred, with the
        // read's error as fallback when the context reports none.
        if (broken.isContextEnd() || context_.done()) {
            return std::unexpected(context_.err().value_or(broken));
        }
        // Kept from the first break on, so that the caller sees why the body stopped at first, not
        // how a later attempt failed.
        if (!original_) {
            original_ = broken;
        }
        // attempts_ is not reset after a success: the three pauses serve the whole body, so a
        // second break waits the second pause even if the first was mended at once.
        while (attempts_ < std::size(kResumePauses)) {
            // The break came after the last byte, so there is no range left to ask for.
            if (delivered_ >= total_) {
                return std::unexpected(*original_);
            }
            if (deadline_ && SteadyClock::now() >= *deadline_) {
                return std::unexpected(*original_);  // the exchange's own time is up
            }
            auto pause = kResumePauses[attempts_++] + randomJitter();
            if (clock_->sleepFor(pause, context_)) {
                return std::unexpected(*context_.err());
            }
            HttpRequest ranged = request_;
            if (deadline_) {
                // Rounded down, so 0.7 ms left becomes 0 and counts as used up instead of being
                // sent as a zero timeout.
                auto left =
                    std::chrono::floor<std::chrono::milliseconds>(*deadline_ - SteadyClock::now());
                if (left <= std::chrono::milliseconds::zero()) {
                    return std::unexpected(*original_);
                }
                ranged.timeout = left;
            }
            ranged.resumable = false;
            // The count of bytes delivered is also the offset of the next one: after 400 bytes (0
            // to 399) this asks for "bytes=400-".
            ranged.headers.emplace_back("Range", "bytes=" + std::to_string(delivered_) + "-");
            // With If-Range a server whose file has changed sends the whole new file as a 200,
            // which continuesTheBody turns away, rather than a piece that does not fit.
            ranged.headers.emplace_back("If-Range", validator_.value);
            resumed_.reset();  // its connection is of no further use
            auto answer = send_(context_, ranged);
            if (!answer) {
                if (context_.done()) {
                    return std::unexpected(*context_.err());
                }
                continue;  // the network may still be down: the next pause is longer
            }
            // An answer that does not fit ends the body without another try, unlike a failed send,
            // which uses up the next pause.
            if (!continuesTheBody(**answer)) {
                return std::unexpected(*original_);
            }
            resumed_ = std::move(*answer);
            return {};
        }
        return std::unexpected(*original_);
    }

    bool continuesTheBody(const HttpResponse& answer) const {
        if (answer.status() != 206) {
            return false;  // a whole body again, a refused range, a redirect
        }
        auto range = answer.header("Content-Range");
        auto span = range ? contentRange(*range) : std::nullopt;
        // With 400 of 1000 bytes delivered, only "bytes 400-999/1000" with a length of 600 passes;
        // a shorter range is refused even if it starts at the right place.
        if (!span || span->first != delivered_ || span->total != total_ ||
            span->last != total_ - 1 || answer.contentLength() != total_ - delivered_) {
            return false;
        }
        auto validator = answer.header(validator_.header);
        // A 206 must repeat the ETag a 200 would carry; Last-Modified it may leave out.
        if (validator ? *validator != validator_.value : validator_.header == "ETag") {
            return false;
        }
        return true;
    }

    std::chrono::milliseconds randomJitter() {
        // Both bounds are included, so the first pause lasts from 1000 to 1250 ms.
        std::uniform_int_distribution<std::chrono::milliseconds::rep> spread(0,
                                                                             kResumeJitter.count());
        return std::chrono::milliseconds(spread(jitter_));
    }

    std::unique_ptr<HttpResponse> first_;
    std::unique_ptr<HttpResponse> resumed_;
    Context context_;
    HttpRequest request_;
    Validator validator_;
    SendExchange send_;
    std::shared_ptr<const Clock> clock_;
    std::int64_t total_;
    // Set once at construction, so all pauses and range requests share one allowance; empty when
    // the request has no timeout.
    std::optional<SteadyClock::time_point> deadline_;
    std::minstd_rand jitter_;

    // Bytes handed to the caller from all answers together; the next range starts here.
    std::int64_t delivered_ = 0;
    std::size_t attempts_ = 0;
    std::optional<Error> original_;
    std::optional<Error> failure_;
};

}  // namespace

std::unique_ptr<HttpResponse> resumingOnBreak(std::unique_ptr<HttpResponse> first,
                                              const Context& context, const HttpRequest& request,
                                              SendExchange send,
                                              std::shared_ptr<const Clock> clock) {
    // These tests read `first` before it is moved from. A request with its own Range is left
    // alone, since a second Range header would be added to it, and without a positive length there
    // is no total to check a range answer against.
    if (!request.resumable || request.method != "GET" || hasHeader(request, "Range") ||
        first->status() != 200 || first->contentLength() <= 0 || !acceptsByteRanges(*first)) {
        return first;
    }
    auto validator = strongValidator(*first);
    if (!validator) {
        return first;
    }
    return std::make_unique<ResumingResponse>(std::move(first), context, request,
                                              std::move(*validator), std::move(send),
                                              std::move(clock));
}

}  // namespace lumivox
