#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/http.hpp"

namespace lumivox {

// One exchange exactly as a transport carries it, without resuming.
using SendExchange =
    std::function<Result<std::unique_ptr<HttpResponse>>(const Context&, const HttpRequest&)>;

// Pauses before the successive range requests; each gets up to kResumeJitter more, so that
// many clients cut off together do not come back together.
inline constexpr std::chrono::milliseconds kResumePauses[] = {std::chrono::milliseconds(1000),
                                                              std::chrono::milliseconds(2000),
                                                              std::chrono::milliseconds(4000)};
inline constexpr std::chrono::milliseconds kResumeJitter{250};

// The answer `first` to `request`, made to carry on with range requests sent through `send`
// when its body breaks off: only for a resumable GET answered 200 with "Accept-Ranges: bytes",
// a length and a strong validator (otherwise `first` comes back as it is). A range answer is
// taken only when it is a 206 for exactly the missing bytes of the same total under the same
// validator; anything else ends the body with the error it broke off with. Pauses are waited
// on `clock` and end at once with the context.
std::unique_ptr<HttpResponse> resumingOnBreak(std::unique_ptr<HttpResponse> first,
                                              const Context& context, const HttpRequest& request,
                                              SendExchange send,
                                              std::shared_ptr<const Clock> clock);

}  // namespace lumivox
