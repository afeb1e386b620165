#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

// Reading documents from servers, feeds and the page with the launcher's common rules:
// a field's key matches exactly or, failing that, without regard to letter case; a missing
// key or null leaves the field empty; a value of the wrong JSON type fails the whole document;
// keys a record does not declare are ignored.
namespace lumivox::json {

using Value = nlohmann::json;
// For writing: keeps keys in the order they were added, as the page and the tools expect.
using Ordered = nlohmann::ordered_json;

enum class Trailing {
    whitespaceOnly,  // the text is exactly one JSON value; only white space may follow it
    ignored,         // the first JSON value counts; whatever follows is not examined
};

// The deepest nesting a document may have; every array and object is one level. No document
// of the launcher, its page or its bridge nests more than a few levels. Copying, comparing and
// writing out a value recurse once per level, so a hostile document must not nest deeper than
// the smallest stack it meets can take: a Windows program's main thread may have 1 MiB, where
// 10,000 levels of dump() need about 2 MiB.
inline constexpr std::size_t kDeepestNesting = 128;

// Parses a document. Nesting deeper than kDeepestNesting fails, before any of it is kept.
Result<Value> parse(std::string_view text, Trailing trailing);

// The member of `object` for `key` by the matching rule above; null when there is none, or
// when `object` is not an object.
const Value* member(const Value& object, std::string_view key);

// Reads one record's fields. The first failure is kept and every later call does nothing, so
// a decoder reads its fields one after another and asks for status() at the end.
class ObjectReader {
  public:
    // `value` must be an object or null (null leaves every field empty); `record` names the
    // record in messages.
    ObjectReader(const Value& value, std::string_view record);

    void string(std::string_view key, std::string& out);
    void boolean(std::string_view key, bool& out);
    void boolean(std::string_view key, std::optional<bool>& out);
    // A whole number that fits a signed 64-bit value, written without fraction or exponent.
    void integer(std::string_view key, std::int64_t& out);
    // Hands a present, non-null member to `read` (a function taking the member's Value and
    // returning Status); a null or missing member is skipped.
    template <typename Read>
    void nested(std::string_view key, Read&& read) {
        if (!ok()) {
            return;
        }
        if (const Value* found = present(key)) {
            if (auto status = read(*found); !status) {
                error_ = status.error();
            }
        }
    }
    // Hands each element of an array member to `read`; null elements included (a record
    // decoder reads null as an empty record). A missing or null member is skipped.
    template <typename Read>
    void array(std::string_view key, Read&& read) {
        if (!ok()) {
            return;
        }
        const Value* found = present(key);
        if (found == nullptr) {
            return;
        }
        if (!found->is_array()) {
            mismatch(key, *found, "array");
            return;
        }
        for (const Value& element : *found) {
            if (auto status = read(element); !status) {
                error_ = status.error();
                return;
            }
        }
    }

    bool ok() const { return !error_.has_value(); }
    Status status() const;

  private:
    const Value* present(std::string_view key) const;
    void mismatch(std::string_view key, const Value& found, std::string_view wanted);

    const Value* object_;  // null for a null document
    std::string record_;
    std::optional<Error> error_;
};

// The JSON type of a value, as decoder messages name it.
std::string_view typeName(const Value& value);

}  // namespace lumivox::json
