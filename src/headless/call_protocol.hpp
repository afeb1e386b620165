#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/bindings.hpp"

namespace lumivox::headless {

// Serves one line of the host's input, {"id": N, "name": NAME, "args": [...]}, through the
// binding table and returns the reply line (without its line break):
// {"id": N, "ok": true, "value": VALUE} or {"id": N, "ok": false, "error": TEXT}. A line that
// is not such a call gets the reply with "id" null. A blank line gets no reply.
std::optional<std::string> serveLine(const std::vector<Binding>& table, std::string_view line);

}  // namespace lumivox::headless
