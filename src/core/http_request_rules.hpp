#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/http.hpp"

// What every transport refuses before anything goes on the wire, and how both read the header
// lines of an answer.
namespace lumivox {

// "HTTP request cannot be built: " + why.
std::unexpected<Error> requestBuildFailure(std::string_view why);

// The method and header names must be RFC 9110 tokens, no header value may hold CR, LF or NUL
// (it could end the line early and smuggle another header in), and a HEAD request has no body.
// The URL is each transport's own business.
Status checkRequestShape(const HttpRequest& request);

// The header fields of one answer, read line by line as they arrive (without line ends).
class AnswerHeaderLines {
  public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    // "Name: value", whose name is an RFC 9110 token right up to the colon (no blank before
    // it), with the blanks around the value trimmed; or a folded continuation, which belongs to
    // the line before it: it continues that line's field, and goes with it when that line was
    // refused. Anything else is ignored.
    void add(std::string_view line);
    // For the next answer's head (after an interim answer, or a redirect's).
    void clear();

    const Fields& fields() const { return fields_; }

  private:
    Fields fields_;
    bool lastRefused_ = false;
};

}  // namespace lumivox
