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

// Adds one header line of an answer (without its line end) to `headers`: "Name: value", whose
// name is an RFC 9110 token right up to the colon (no blank before it), with the blanks around
// the value trimmed; or a folded continuation of the previous header. Anything else is ignored.
void addAnswerHeaderLine(std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view line);

}  // namespace lumivox
