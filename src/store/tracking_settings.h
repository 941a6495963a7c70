#pragma once
// The options of activity tracking, working hours and AI descriptions: one JSON document under the
// setting `tracking`.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "store/store.h"
#include "util/json.h"

namespace tt {

struct Schedule {
    bool on = false;
    std::array<bool, 7> days = {true, true, true, true, true, false, false};  // Monday first
    std::uint32_t start_minute = 540;
    std::uint32_t end_minute = 1050;
    bool operator==(const Schedule&) const = default;
};

enum class AiModel { Haiku, Sonnet, Opus };

struct AiSettings {
    bool on = false;
    bool own_key = false;
    AiModel model = AiModel::Haiku;
    bool on_clock_off = false;
    bool operator==(const AiSettings&) const = default;
};

struct TrackingSettings {
    bool watching = true;
    bool read_titles = true;
    Schedule schedule;
    AiSettings ai;
    bool use_git = true;
    std::vector<std::string> never_track;
    bool mac_calendar = false;
    std::vector<std::string> skip_calendars;
    bool operator==(const TrackingSettings&) const = default;
};

const char* ai_model_name(AiModel model);

// Reads a decoded record strictly: absent members take their defaults, unknown ones are skipped,
// a known member given twice or of the wrong kind is an error naming what was expected.
std::expected<TrackingSettings, std::string> parse_tracking_settings(const JValue& value);

// The stored record, or the complete defaults when it is missing or unreadable in any way.
TrackingSettings load_tracking_settings(Store& store);

// Compact JSON with every member, in the record's order.
Json tracking_settings_json(const TrackingSettings& settings);
std::string serialize_tracking_settings(const TrackingSettings& settings);
StoreResult<void> save_tracking_settings(Store& store, const TrackingSettings& settings);

}  // namespace tt
