#pragma once
// JSON in and out.
//
// Output keeps the documented member order (ordered_json) and never throws on bad UTF-8 from the store.
// Input is read strictly by our own reader: exact kinds (3.0 and "3" are not integers), and objects keep
// every member as written, so a reader can refuse a known member given twice.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tt {

using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 is replaced rather than thrown on.
std::string dump_json(const Json& value);
// Compact JSON text with every non-ASCII character escaped (safe inside a script).
std::string dump_json_ascii(const Json& value);

// Appends `text` as a JSON string, as dump_json would write it (invalid UTF-8 becomes U+FFFD). For
// writers on hot paths that build their text directly instead of through a Json value.
void append_json_string(std::string& out, std::string_view text);

struct JValue {
    enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool b = false;
    std::int64_t i = 0;     // Kind::Int (negative integers)
    std::uint64_t u = 0;    // Kind::UInt (non-negative integers)
    double f = 0;           // Kind::Float
    std::string s;          // Kind::String; for Kind::Float the number as written
    std::vector<JValue> items;                             // Kind::Array
    std::vector<std::pair<std::string, JValue>> members;   // Kind::Object, in written order, duplicates kept

    // Declared, so that clang does not need the pair of the still incomplete JValue to decide whether
    // the type is default constructible (it is used inside std::variant).
    JValue() = default;

    bool is_null() const { return kind == Kind::Null; }
    bool is_object() const { return kind == Kind::Object; }
};

// Parses one JSON text; white space around it is allowed, anything else after it is an error. Half of
// a surrogate pair written alone ("\uD83D", as JSON.stringify writes half an emoji) reads as U+FFFD.
std::expected<JValue, std::string> parse_json(std::string_view text);

// Looks a member up by exact name. Absent gives nullptr; a name given twice gives "duplicate field `name`".
std::expected<const JValue*, std::string> find_member(const JValue& object, std::string_view name);

// What a value is, for messages: "string \"3\"", "integer `3`", "floating point `3.0`", "null", ...
std::string describe_unexpected(const JValue& value);
// "invalid type: {what it is}, expected {expected}"
std::string invalid_type(const JValue& value, std::string_view expected);

// Readers of one value, with the messages of the argument decoder.
std::expected<std::string, std::string> read_string(const JValue& value);
std::expected<std::int64_t, std::string> read_i64(const JValue& value);
std::expected<std::uint32_t, std::string> read_u32(const JValue& value);
std::expected<bool, std::string> read_bool(const JValue& value);
std::expected<std::vector<std::int64_t>, std::string> read_i64_list(const JValue& value);
std::expected<std::vector<std::vector<std::int64_t>>, std::string> read_i64_list_list(const JValue& value);
std::expected<std::vector<std::string>, std::string> read_string_list(const JValue& value);
// A text that must be one of `variants`: "unknown variant `x`, expected one of `a`, `b`".
std::expected<std::string, std::string> read_variant(const JValue& value, std::string_view enum_name,
                                                     const std::vector<std::string_view>& variants);

}  // namespace tt
