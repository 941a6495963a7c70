// get_settings and the setting commands: validate, then write one row.
#include <fmt/format.h>

#include "commands/answer.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "crash/crash_event.h"
#include "store/settings.h"

namespace tt {

namespace {

// The setters that go through the store end here: null when the row was written, otherwise the
// store's error by way of failed.
CommandResult write(Store& store, std::string_view key, std::string_view value) {
    if (auto r = set_setting(store, key, value); !r) return failed(r.error());
    return ok_null();
}

// On/off settings are stored as the text "1" or "0"; set_count_unpushed among the shell commands
// writes the same two values.
std::string_view flag(bool on) {
    return on ? "1" : "0";
}

// A step setting: off, or one of the allowed numbers.
CommandResult set_step(Store& store, std::string_view key, std::optional<std::int64_t> minutes,
                       std::initializer_list<std::int64_t> allowed, std::string_view refusal) {
    // No number means off, and that is stored as the word "off" rather than by removing the row.
    if (!minutes) return write(store, key, "off");
    // Only an exact match is stored. With {6, 15, 30}, 15 is written as "15", while 7 or 0 match
    // nothing, reach the refusal below and leave the stored row as it was.
    for (auto a : allowed)
        if (*minutes == a) return write(store, key, fmt::format("{}", a));
    return std::unexpected(std::string(refusal));
}

// An empty optional becomes JSON null, so the key is still present in the answer when the setting
// is off.
Json optional_number(const std::optional<std::int64_t>& n) {
    return n ? Json(*n) : Json(nullptr);
}

}  // namespace

void register_settings_commands(Dispatcher& d) {
    d.add("get_settings", [](AppContext& ctx, const Args&) -> CommandResult {
        auto s = load_settings(*ctx.store);
        if (!s) return failed(s.error());
        // This one value comes from the login item, not from the store. If there is no login item,
        // or asking it fails, the answer shows false instead of failing the whole of get_settings.
        bool open_at_login = false;
        if (ctx.login_item) {
            auto enabled = ctx.login_item->is_enabled();
            // The first test only says that the question was answered; the second is the answer
            // itself.
            open_at_login = enabled && *enabled;
        }
        Json out = Json::object();
        out["shortcut"] = s->shortcut;
        out["roundingMinutes"] = optional_number(s->rounding_minutes);
        out["autoPush"] = s->auto_push;
        out["idleMinutes"] = optional_number(s->idle_minutes);
        out["crashReports"] = s->crash_reports;
        out["showElapsed"] = s->show_elapsed;
        out["countUnpushed"] = s->count_unpushed;
        out["openAtLogin"] = open_at_login;
        return ok_json(out);
    });
    d.add("set_rounding", [](AppContext& ctx, const Args& a) {
        return set_step(*ctx.store, "rounding_minutes", a.opt_i64("minutes"), {6, 15, 30},
                        "Rounding must be off, 6, 15 or 30 minutes.");
    });
    d.add("set_idle_minutes", [](AppContext& ctx, const Args& a) {
        return set_step(*ctx.store, "idle_minutes", a.opt_i64("minutes"), {5, 10, 15, 30},
                        "Idle time must be off, 5, 10, 15 or 30 minutes.");
    });
    d.add("set_auto_push", [](AppContext& ctx, const Args& a) {
        return write(*ctx.store, "auto_push", flag(a.boolean("on")));
    });
    d.add("set_show_elapsed", [](AppContext& ctx, const Args& a) {
        return write(*ctx.store, "show_elapsed", flag(a.boolean("on")));
    });
    d.add("set_crash_reports", [](AppContext& ctx, const Args& a) -> CommandResult {
        // Read once, so the stored row and the switch in memory get the same value.
        // scrub_crash_event reads that switch for each event, so a change applies without a
        // restart.
        const bool on = a.boolean("on");
        auto written = write(*ctx.store, "crash_reports", flag(on));
        // Only a stored change moves the switch, so it never disagrees with the next launch.
        if (written) crash_reports_enabled.store(on);
        return written;
    });
    d.add("set_open_at_login", [](AppContext& ctx, const Args& a) -> CommandResult {
        // Reading treats a missing login item as off, but changing it has to report an error, or
        // the user would believe the change was made.
        if (!ctx.login_item) return std::unexpected(std::string("Couldn't change the login item: not available"));
        if (auto r = ctx.login_item->set_enabled(a.boolean("on")); !r)
            return std::unexpected("Couldn't change the login item: " + r.error());
        return ok_null();
    });
}

}  // namespace tt
