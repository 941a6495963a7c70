#include "store/settings.h"

#include <charconv>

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
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse with the sign so that the most negative value still fits.
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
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
