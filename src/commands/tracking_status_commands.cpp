// The tracking status that the tracking, rules and calendar views read in one answer, and the removal
// of a subscribed calendar feed.
#include <algorithm>
#include <chrono>

#include "ai/ai_key.h"
#include "ai/backends.h"
#include "calendar/calendar_status.h"
#include "calendar/links.h"
#include "commands/ai_commands.h"
#include "commands/answer.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "platform/window_source.h"
#include "store/tracking_settings.h"
#include "tracking/apps.h"
#include "tracking/repos.h"
#include "tracking/rules.h"

namespace tt {

namespace {

// Seen apps look back two weeks.
constexpr std::int64_t kSeenAppsWindowMs = 1'209'600'000;

// Builds one answer from several sources, all or nothing: an error from the calendars, rules,
// repositories or seen apps replaces the whole status. Only the AI key is allowed to fail quietly.
CommandResult pro_status(AppContext& ctx) {
    // Loaded once and used for the calendars, the AI mode and the settings in the answer, so the
    // three agree with each other.
    const TrackingSettings settings = load_tracking_settings(*ctx.store);
    auto calendars = calendar_status(settings, ctx.calendars, ctx.credentials);
    if (!calendars) return std::unexpected(calendars.error());
    const AiMode mode = ai_mode_of(settings.ai, ctx.credentials);
    // Without a window source the permission counts as granted, the same rule the tracking
    // commands follow.
    const bool screen_recording = ctx.window_source == nullptr || ctx.window_source->screen_recording_granted();

    auto rules = query_rules(*ctx.store);
    if (!rules) return failed(rules.error());
    auto repos = query_repos(*ctx.store);
    if (!repos) return failed(repos.error());

    // A key that cannot be read is shown as no key.
    Json tail = nullptr;
    // Checks first that the read worked, then that a key exists. Only the result of key_tail goes
    // into the answer, not the key.
    if (auto key = load_ai_key(ctx.credentials); key && *key) tail = key_tail(**key);

    // A clock before 1970 is raised to 0. The window is 14 × 86,400,000 ms, so a now of
    // 1,800,000,000,000 looks back to 1,798,790,400,000.
    const std::int64_t now = std::max<std::int64_t>(ctx.clock->now_ms(), 0);
    auto seen = query_seen_apps(*ctx.store, now - kSeenAppsWindowMs);
    if (!seen) return failed(seen.error());

    Json out = Json::object();
    out["settings"] = tracking_settings_json(settings);
    out["screenRecording"] = screen_recording;
    out["rules"] = rules_json(*rules);
    out["repos"] = repos_json(*repos);
    out["aiKeyTail"] = std::move(tail);
    // This call and serialize_seen_apps add their own keys to the object, so those names do not
    // appear here.
    serialize_ai_mode(out, mode);
    out["aiIncluded"] = true;
    out["calendar"] = calendar_status_json(*calendars);
    serialize_seen_apps(out, *seen);
    return ok_json(out);
}

}  // namespace

void register_tracking_status_commands(Dispatcher& d) {
    d.add("pro_status", [](AppContext& ctx, const Args&) { return pro_status(ctx); });
    d.add("remove_calendar_link", [](AppContext& ctx, const Args& args) {
        return answer(remove_calendar_link(ctx.credentials, *ctx.store, args.str("id")));
    });
}

}  // namespace tt
