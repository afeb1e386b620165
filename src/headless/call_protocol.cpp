#include "headless/call_protocol.hpp"

#include <algorithm>

namespace lumivox::headless {

namespace {

std::string jsonText(const json::Value& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string reply(std::string_view id, const Settlement& settlement) {
    std::string line = "{\"id\":" + std::string(id);
    if (settlement.ok) {
        line += ",\"ok\":true,\"value\":" + settlement.value + "}";
    } else {
        line += ",\"ok\":false,\"error\":" + jsonText(settlement.error) + "}";
    }
    return line;
}

std::string notACall(std::string_view why) {
    return reply("null", Settlement::rejected("not a call: " + std::string(why)));
}

}  // namespace

std::optional<std::string> serveLine(const std::vector<Binding>& table, std::string_view line) {
    if (std::ranges::all_of(line, [](char c) { return c == ' ' || c == '\t' || c == '\r'; })) {
        return std::nullopt;
    }
    auto call = json::parse(line, json::Trailing::whitespaceOnly);
    if (!call) {
        return notACall(call.error().text());
    }
    if (!call->is_object()) {
        return notACall("a call is a JSON object");
    }
    auto id = call->find("id");
    if (id == call->end() || !id->is_number()) {
        return notACall("\"id\" must be a number");
    }
    auto name = call->find("name");
    if (name == call->end() || !name->is_string()) {
        return notACall("\"name\" must be a string");
    }
    json::Value arguments = json::Value::array();
    if (auto given = call->find("args"); given != call->end() && !given->is_null()) {
        if (!given->is_array()) {
            return notACall("\"args\" must be an array");
        }
        arguments = *given;
    }
    const Binding* binding = findBinding(table, name->get<std::string>());
    if (binding == nullptr) {
        return reply(jsonText(*id),
                     Settlement::rejected("no function named " + name->get<std::string>()));
    }
    return reply(jsonText(*id), binding->call(arguments));
}

}  // namespace lumivox::headless
