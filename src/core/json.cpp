/*
 * Parses JSON text under a nesting limit and reads typed fields out of the result. parse feeds the
 * library's event parser into a builder that counts levels and notes the error, then turns the
 * outcome into a message. ObjectReader finds each field through member and checks its type before
 * it writes the caller's variable. Its first error blocks the reads that follow, and status hands
 * it out at the end.
 */
#include "core/json.hpp"

#include <limits>

#include "core/ascii_text.hpp"

namespace lumivox::json {

namespace {

// nlohmann's DOM builder with a depth limit.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Value> {
  public:
    using Base = nlohmann::detail::json_sax_dom_parser<Value>;
    // The false turns exceptions off in the base, so a syntax error comes back as a result and
    // parse can word it.
    explicit DepthLimitedBuilder(Value& root) : Base(root, false) {}

    // The depth is tested before the base adds the container; returning false makes the parser
    // stop there.
    bool start_object(std::size_t elements) { return deeper() && Base::start_object(elements); }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t elements) { return deeper() && Base::start_array(elements); }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& ex) {
        // Saved here because parse needs the text and position after the parser has returned.
        message_ = ex.what();
        position_ = position;
        return Base::parse_error(position, token, ex);
    }

    bool tooDeep() const { return tooDeep_; }
    const std::string& message() const { return message_; }
    std::size_t errorPosition() const { return position_; }

  private:
    bool deeper() {
        // Counts the level being opened: the 128th is accepted, the 129th refused.
        if (++depth_ > kDeepestNesting) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
    std::string message_;
    std::size_t position_ = 0;
};

}  // namespace

Result<Value> parse(std::string_view text, Trailing trailing) {
    Value root;
    DepthLimitedBuilder builder(root);
    bool strict = trailing == Trailing::whitespaceOnly;
    bool parsed = Value::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::json::input_format_t::json, strict);
    // Asked first, since stopping for depth reports no parse error and would otherwise end up as
    // "json: invalid document".
    if (builder.tooDeep()) {
        return failure("json: exceeded max depth");
    }
    if (!parsed || builder.is_errored()) {
        // The parser counts the end of input as one more character read.
        if (builder.errorPosition() > text.size()) {
            return failure("unexpected end of JSON input");
        }
        return failure(builder.message().empty() ? "json: invalid document" : builder.message());
    }
    return root;
}

// The result points into `object` and is good only while that stays alive and unchanged.
const Value* member(const Value& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    // With {"ID":1,"id":2} the key "id" finds 2, while "Id" has no exact match and takes the first
    // in the object's sorted order, 1.
    if (auto exact = object.find(key); exact != object.end()) {
        return &*exact;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (equalIgnoringAsciiCase(it.key(), key)) {
            return &it.value();
        }
    }
    return nullptr;
}

std::string_view typeName(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return "bool";
        case Value::value_t::string:
            return "string";
        case Value::value_t::array:
            return "array";
        case Value::value_t::object:
            return "object";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
        case Value::value_t::number_float:
            return "number";
        default:
            return "value";
    }
}

// Keeps a pointer, not a copy, so `value` must outlive the reader.
ObjectReader::ObjectReader(const Value& value, std::string_view record)
    : object_(value.is_null() ? nullptr : &value), record_(record) {
    if (object_ != nullptr && !object_->is_object()) {
        error_ = Error("json: cannot read " + std::string(typeName(value)) + " as " + record_);
    }
}

const Value* ObjectReader::present(std::string_view key) const {
    if (object_ == nullptr) {
        return nullptr;
    }
    const Value* found = member(*object_, key);
    // An explicit null is treated like a missing key, so the caller's variable keeps what it held.
    return found == nullptr || found->is_null() ? nullptr : found;
}

void ObjectReader::mismatch(std::string_view key, const Value& found, std::string_view wanted) {
    error_ = Error("json: cannot read " + std::string(typeName(found)) + " into " + record_ + "." +
                   std::string(key) + " of type " + std::string(wanted));
}

void ObjectReader::string(std::string_view key, std::string& out) {
    if (!ok()) {
        return;
    }
    if (const Value* found = present(key)) {
        if (!found->is_string()) {
            mismatch(key, *found, "string");
            return;
        }
        out = found->get_ref<const std::string&>();
    }
}

void ObjectReader::boolean(std::string_view key, bool& out) {
    // Stays empty when the field is missing or of the wrong type, so `out` is then left untouched.
    std::optional<bool> value;
    boolean(key, value);
    if (value) {
        out = *value;
    }
}

void ObjectReader::boolean(std::string_view key, std::optional<bool>& out) {
    if (!ok()) {
        return;
    }
    if (const Value* found = present(key)) {
        if (!found->is_boolean()) {
            mismatch(key, *found, "bool");
            return;
        }
        out = found->get<bool>();
    }
}

void ObjectReader::integer(std::string_view key, std::int64_t& out) {
    if (!ok()) {
        return;
    }
    const Value* found = present(key);
    if (found == nullptr) {
        return;
    }
    // The library counts unsigned values as integers too, so they are excluded here and checked
    // against the signed range below.
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        out = found->get<std::int64_t>();
        return;
    }
    // 9223372036854775807 still fits; one more is a mismatch, as is 1.0, which is stored as a
    // float.
    if (found->is_number_unsigned() &&
        found->get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(found->get<std::uint64_t>());
        return;
    }
    mismatch(key, *found, "int64");
}

Status ObjectReader::status() const {
    if (error_) {
        return std::unexpected(*error_);
    }
    return {};
}

}  // namespace lumivox::json
