#include "util/json.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

namespace tt {

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json_ascii(const Json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

namespace {

// Length of the UTF-8 sequence at the start of `s`; `valid` tells whether it is a whole, valid one.
// An invalid sequence spans its longest valid beginning (at least one byte), which then stands for
// one replacement character.
std::size_t utf8_sequence(std::string_view s, bool& valid) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    valid = false;
    if (b0 < 0x80) {
        valid = true;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if (i >= s.size()) return i;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return i;
    }
    valid = true;
    return len;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            bool valid = false;
            const std::size_t len = utf8_sequence(text.substr(i), valid);
            if (valid) out.append(text.data() + i, len);
            else out += "\xEF\xBF\xBD";  // U+FFFD
            i += len;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

namespace {

// Builds a JValue tree from nlohmann's SAX events; unlike nlohmann's own DOM it keeps repeated keys.
class Builder {
public:
    bool null() { return put(JValue{}); }
    bool boolean(bool v) {
        JValue j;
        j.kind = JValue::Kind::Bool;
        j.b = v;
        return put(std::move(j));
    }
    bool number_integer(nlohmann::json::number_integer_t v) {
        JValue j;
        j.kind = JValue::Kind::Int;
        j.i = v;
        return put(std::move(j));
    }
    bool number_unsigned(nlohmann::json::number_unsigned_t v) {
        JValue j;
        j.kind = JValue::Kind::UInt;
        j.u = v;
        return put(std::move(j));
    }
    bool number_float(nlohmann::json::number_float_t v, const std::string& text) {
        JValue j;
        j.kind = JValue::Kind::Float;
        j.f = v;
        j.s = text;
        return put(std::move(j));
    }
    bool string(std::string& v) {
        JValue j;
        j.kind = JValue::Kind::String;
        j.s = std::move(v);
        return put(std::move(j));
    }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        JValue j;
        j.kind = JValue::Kind::Object;
        return open(std::move(j));
    }
    bool key(std::string& k) {
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) {
        JValue j;
        j.kind = JValue::Kind::Array;
        return open(std::move(j));
    }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error_ = ex.what();
        // nlohmann prefixes its own type tag; the reader's message is the part after it.
        if (auto pos = error_.find("] "); pos != std::string::npos) error_ = error_.substr(pos + 2);
        return false;
    }

    JValue root;
    std::string error_;

private:
    bool put(JValue v) {
        if (stack_.empty()) {
            root = std::move(v);
            return true;
        }
        JValue& parent = *stack_.back();
        if (parent.kind == JValue::Kind::Array) {
            parent.items.push_back(std::move(v));
        } else {
            parent.members.emplace_back(std::move(pending_key_), std::move(v));
        }
        return true;
    }
    bool open(JValue v) {
        // JValue trees are copied and destroyed recursively: refuse nesting that could exhaust the stack.
        if (stack_.size() >= kMaxDepth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        if (stack_.empty()) {
            root = std::move(v);
            stack_.push_back(&root);
            return true;
        }
        JValue& parent = *stack_.back();
        JValue* child;
        if (parent.kind == JValue::Kind::Array) {
            parent.items.push_back(std::move(v));
            child = &parent.items.back();
        } else {
            parent.members.emplace_back(std::move(pending_key_), std::move(v));
            child = &parent.members.back().second;
        }
        stack_.push_back(child);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    static constexpr std::size_t kMaxDepth = 128;

    // Pointers stay valid: a container only grows while it is the innermost open one.
    std::vector<JValue*> stack_;
    std::string pending_key_;
};

std::string float_text(const JValue& v) {
    if (std::isfinite(v.f) && v.f == std::floor(v.f) && std::fabs(v.f) < 1e16) return fmt::format("{:.1f}", v.f);
    return fmt::format("{}", v.f);
}

}  // namespace

namespace {

bool four_hex_digits(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return false;
    for (std::size_t k = at; k < at + 4; ++k)
        if (!std::isxdigit(static_cast<unsigned char>(text[k]))) return false;
    return true;
}

// "\uXXXX" at `at`: the UTF-16 unit, or -1.
long unit_at(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u' || !four_hex_digits(text, at + 2)) return -1;
    return std::strtol(std::string(text.substr(at + 2, 4)).c_str(), nullptr, 16);
}

// JavaScript's strings may hold half of a surrogate pair (half an emoji, cut by a script), which
// JSON.stringify writes as a lone "\uD83D". That is no character: it is read as U+FFFD, as a web page
// reads it, so the text's other characters still arrive. None: the text holds none.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
    std::optional<std::string> out;
    for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
        if (at + 1 >= text.size()) break;
        if (text[at + 1] != 'u') {
            at += 2;  // "\\" and the other escapes of one character
            continue;
        }
        const long unit = unit_at(text, at);
        if (unit < 0xD800 || unit > 0xDFFF) {
            at += 2;
            continue;
        }
        if (unit <= 0xDBFF) {
            const long next = unit_at(text, at + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                at += 12;
                continue;
            }
        }
        if (!out) out.emplace(text);
        out->replace(at + 2, 4, "fffd");
        at += 6;
    }
    return out;
}

}  // namespace

std::expected<JValue, std::string> parse_json(std::string_view text) {
    const std::optional<std::string> repaired = replace_lone_surrogates(text);
    if (repaired) text = *repaired;
    Builder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
    if (!ok) return std::unexpected(builder.error_.empty() ? std::string("invalid JSON") : builder.error_);
    return std::move(builder.root);
}

std::expected<const JValue*, std::string> find_member(const JValue& object, std::string_view name) {
    const JValue* found = nullptr;
    for (const auto& [key, value] : object.members) {
        if (key != name) continue;
        if (found) return std::unexpected(fmt::format("duplicate field `{}`", name));
        found = &value;
    }
    return found;
}

std::string describe_unexpected(const JValue& v) {
    switch (v.kind) {
    case JValue::Kind::Null: return "null";
    case JValue::Kind::Bool: return fmt::format("boolean `{}`", v.b ? "true" : "false");
    case JValue::Kind::Int: return fmt::format("integer `{}`", v.i);
    case JValue::Kind::UInt: return fmt::format("integer `{}`", v.u);
    case JValue::Kind::Float: return fmt::format("floating point `{}`", float_text(v));
    case JValue::Kind::String: return fmt::format("string {}", dump_json(Json(v.s)));
    case JValue::Kind::Array: return "sequence";
    case JValue::Kind::Object: return "map";
    }
    return "value";
}

std::string invalid_type(const JValue& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

std::expected<std::string, std::string> read_string(const JValue& v) {
    if (v.kind != JValue::Kind::String) return std::unexpected(invalid_type(v, "a string"));
    return v.s;
}

std::expected<std::int64_t, std::string> read_i64(const JValue& v) {
    if (v.kind == JValue::Kind::Int) return v.i;
    if (v.kind == JValue::Kind::UInt) {
        if (v.u > static_cast<std::uint64_t>(INT64_MAX))
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", v.u));
        return static_cast<std::int64_t>(v.u);
    }
    return std::unexpected(invalid_type(v, "i64"));
}

std::expected<std::uint32_t, std::string> read_u32(const JValue& v) {
    if (v.kind == JValue::Kind::Int) return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", v.i));
    if (v.kind == JValue::Kind::UInt) {
        if (v.u > UINT32_MAX) return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", v.u));
        return static_cast<std::uint32_t>(v.u);
    }
    return std::unexpected(invalid_type(v, "u32"));
}

std::expected<bool, std::string> read_bool(const JValue& v) {
    if (v.kind != JValue::Kind::Bool) return std::unexpected(invalid_type(v, "a boolean"));
    return v.b;
}

std::expected<std::vector<std::int64_t>, std::string> read_i64_list(const JValue& v) {
    if (v.kind != JValue::Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::int64_t> out;
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
        auto n = read_i64(item);
        if (!n) return std::unexpected(n.error());
        out.push_back(*n);
    }
    return out;
}

std::expected<std::vector<std::vector<std::int64_t>>, std::string> read_i64_list_list(const JValue& v) {
    if (v.kind != JValue::Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::vector<std::int64_t>> out;
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
        auto list = read_i64_list(item);
        if (!list) return std::unexpected(list.error());
        out.push_back(std::move(*list));
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> read_string_list(const JValue& v) {
    if (v.kind != JValue::Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
        auto s = read_string(item);
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

std::expected<std::string, std::string> read_variant(const JValue& v, std::string_view enum_name,
                                                     const std::vector<std::string_view>& variants) {
    if (v.kind != JValue::Kind::String) return std::unexpected(invalid_type(v, fmt::format("enum {}", enum_name)));
    for (auto variant : variants)
        if (v.s == variant) return v.s;
    std::string expected;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i) expected += ", ";
        expected += fmt::format("`{}`", variants[i]);
    }
    return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", v.s, expected));
}

}  // namespace tt
