#include "store/tracking_settings.h"

#include <fmt/format.h>

#include "store/settings.h"

namespace tt {

namespace {

template <class T>
using Parsed = std::expected<T, std::string>;

// Reads one optional member into `out` with `reader`; absent leaves the default.
template <class T, class Reader>
Parsed<bool> member(const JValue& object, std::string_view name, T& out, Reader reader) {
    auto found = find_member(object, name);
    if (!found) return std::unexpected(found.error());
    if (!*found) return false;
    auto value = reader(**found);
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
    return true;
}

#define TT_TRY(expr)                                              \
    do {                                                          \
        auto tt_try_result = (expr);                              \
        if (!tt_try_result) return std::unexpected(tt_try_result.error()); \
    } while (0)

Parsed<std::array<bool, 7>> read_days(const JValue& v) {
    if (v.kind != JValue::Kind::Array) return std::unexpected(invalid_type(v, "an array of length 7"));
    if (v.items.size() != 7)
        return std::unexpected(fmt::format("invalid length {}, expected an array of length 7", v.items.size()));
    std::array<bool, 7> days{};
    for (std::size_t i = 0; i < 7; ++i) {
        auto b = read_bool(v.items[i]);
        if (!b) return std::unexpected(b.error());
        days[i] = *b;
    }
    return days;
}

Parsed<AiModel> read_model(const JValue& v) {
    auto text = read_variant(v, "AiModel", {"haiku", "sonnet", "opus"});
    if (!text) return std::unexpected(text.error());
    if (*text == "sonnet") return AiModel::Sonnet;
    if (*text == "opus") return AiModel::Opus;
    return AiModel::Haiku;
}

Parsed<Schedule> read_schedule(const JValue& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Schedule"));
    Schedule s;
    TT_TRY(member(v, "on", s.on, read_bool));
    TT_TRY(member(v, "days", s.days, read_days));
    TT_TRY(member(v, "startMinute", s.start_minute, read_u32));
    TT_TRY(member(v, "endMinute", s.end_minute, read_u32));
    return s;
}

Parsed<AiSettings> read_ai(const JValue& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct AiSettings"));
    AiSettings a;
    TT_TRY(member(v, "on", a.on, read_bool));
    TT_TRY(member(v, "ownKey", a.own_key, read_bool));
    TT_TRY(member(v, "model", a.model, read_model));
    TT_TRY(member(v, "onClockOff", a.on_clock_off, read_bool));
    return a;
}

}  // namespace

const char* ai_model_name(AiModel model) {
    switch (model) {
    case AiModel::Sonnet: return "sonnet";
    case AiModel::Opus: return "opus";
    default: return "haiku";
    }
}

std::expected<TrackingSettings, std::string> parse_tracking_settings(const JValue& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct TrackingSettings"));
    TrackingSettings t;
    TT_TRY(member(v, "watching", t.watching, read_bool));
    TT_TRY(member(v, "readTitles", t.read_titles, read_bool));
    TT_TRY(member(v, "schedule", t.schedule, read_schedule));
    TT_TRY(member(v, "ai", t.ai, read_ai));
    TT_TRY(member(v, "useGit", t.use_git, read_bool));
    TT_TRY(member(v, "neverTrack", t.never_track, read_string_list));
    TT_TRY(member(v, "macCalendar", t.mac_calendar, read_bool));
    TT_TRY(member(v, "skipCalendars", t.skip_calendars, read_string_list));
    return t;
}

TrackingSettings load_tracking_settings(Store& store) {
    auto stored = get_setting(store, "tracking");
    if (!stored || !*stored) return {};
    auto parsed = parse_json(**stored);
    if (!parsed) return {};
    auto settings = parse_tracking_settings(*parsed);
    return settings ? *settings : TrackingSettings{};
}

Json tracking_settings_json(const TrackingSettings& t) {
    Json days = Json::array();
    for (bool d : t.schedule.days) days.push_back(d);
    Json schedule = Json::object();
    schedule["on"] = t.schedule.on;
    schedule["days"] = std::move(days);
    schedule["startMinute"] = t.schedule.start_minute;
    schedule["endMinute"] = t.schedule.end_minute;
    Json ai = Json::object();
    ai["on"] = t.ai.on;
    ai["ownKey"] = t.ai.own_key;
    ai["model"] = ai_model_name(t.ai.model);
    ai["onClockOff"] = t.ai.on_clock_off;
    Json out = Json::object();
    out["watching"] = t.watching;
    out["readTitles"] = t.read_titles;
    out["schedule"] = std::move(schedule);
    out["ai"] = std::move(ai);
    out["useGit"] = t.use_git;
    out["neverTrack"] = t.never_track;
    out["macCalendar"] = t.mac_calendar;
    out["skipCalendars"] = t.skip_calendars;
    return out;
}

std::string serialize_tracking_settings(const TrackingSettings& settings) {
    return dump_json(tracking_settings_json(settings));
}

StoreResult<void> save_tracking_settings(Store& store, const TrackingSettings& settings) {
    return set_setting(store, "tracking", serialize_tracking_settings(settings));
}

}  // namespace tt
