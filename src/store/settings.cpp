#include "store/settings.h"

#include <cstdint>

namespace tt {

StoreResult<std::optional<std::string>> get_setting(Store& store, std::string_view key) {
    return store.with([&](Db& db) -> std::optional<std::string> {
        auto stmt = db.prepare("SELECT value FROM setting WHERE key = ?1");
        stmt.bind_all(key);
        if (!stmt.step()) return std::nullopt;
        return stmt.text(0);
    });
}

StoreResult<void> set_setting(Store& store, std::string_view key, std::string_view value) {
    return store.with([&](Db& db) {
        db.run("INSERT INTO setting (key, value) VALUES (?1, ?2) "
               "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
               key, value);
    });
}

bool parse_setting_bool(std::string_view stored) {
    return stored == "1";
}

std::optional<std::int64_t> parse_setting_number(std::string_view stored) {
    std::string_view digits = stored;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Accumulate as a magnitude so that the most negative value still fits.
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(INT64_MAX) + 1 : INT64_MAX;
    std::uint64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative) return magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

StoreResult<Settings> load_settings(Store& store) {
    Settings s;
    auto read = [&](std::string_view key, auto&& apply) -> StoreResult<void> {
        auto value = get_setting(store, key);
        if (!value) return std::unexpected(value.error());
        if (*value) apply(**value);
        return {};
    };
    // Each key takes the lock on its own; nothing relies on reading two keys atomically.
    if (auto r = read("shortcut", [&](const std::string& v) { s.shortcut = v; }); !r) return std::unexpected(r.error());
    if (auto r = read("rounding_minutes", [&](const std::string& v) { s.rounding_minutes = parse_setting_number(v); }); !r)
        return std::unexpected(r.error());
    if (auto r = read("auto_push", [&](const std::string& v) { s.auto_push = parse_setting_bool(v); }); !r)
        return std::unexpected(r.error());
    if (auto r = read("idle_minutes", [&](const std::string& v) { s.idle_minutes = parse_setting_number(v); }); !r)
        return std::unexpected(r.error());
    if (auto r = read("crash_reports", [&](const std::string& v) { s.crash_reports = parse_setting_bool(v); }); !r)
        return std::unexpected(r.error());
    if (auto r = read("show_elapsed", [&](const std::string& v) { s.show_elapsed = parse_setting_bool(v); }); !r)
        return std::unexpected(r.error());
    if (auto r = read("count_unpushed", [&](const std::string& v) { s.count_unpushed = parse_setting_bool(v); }); !r)
        return std::unexpected(r.error());
    return s;
}

}  // namespace tt
