// The commands of activity tracking: mapping rules, watched repositories, the tracking settings and
// the sampler's diagnostics.
#include "commands/answer.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "platform/idle_source.h"
#include "platform/shell.h"
#include "platform/window_source.h"
#include "platform/shell.h"
#include "store/settings.h"
#include "store/tracking_settings.h"
#include "tracking/git_commits.h"
#include "tracking/repos.h"
#include "tracking/rules.h"
#include "tracking/sampler.h"

namespace tt {

namespace {

Json commit_json(const CommitInfo& commit) {
    Json out = Json::object();
    out["id"] = commit.id;
    out["summary"] = commit.summary;
    out["author"] = commit.author;
    out["timeS"] = commit.time_s;
    return out;
}

// The recent commits of any author in one repository, for the diagnostics view.
CommandResult spike_git_commits(const Clock& clock, const std::string& repo_path, std::int64_t hours) {
    auto commits = commits_of_last_hours(repo_path, clock.now_ms() / 1000, hours);
    return answer(commits, [](const std::vector<CommitInfo>& list) {
        Json out = Json::array();
        for (const CommitInfo& commit : list) out.push_back(commit_json(commit));
        return dump_json(out);
    });
}

// X11 has no gate on window titles: without a window source (no desktop) it counts as granted.
bool screen_recording_granted(AppContext& ctx) {
    return ctx.window_source ? ctx.window_source->screen_recording_granted() : true;
}

bool request_screen_recording(AppContext& ctx) {
    return ctx.window_source ? ctx.window_source->request_screen_recording() : true;
}

Json window_sample_json(const WindowSample& sample) {
    Json out = Json::object();
    out["atMs"] = sample.at_ms;
    out["appName"] = sample.app_name;
    out["title"] = sample.title;
    out["processPath"] = sample.process_path;
    out["error"] = sample.error ? Json(*sample.error) : Json(nullptr);
    return out;
}

// What the activity tracking sees: the permission, the idle time, the shortcut and the recent window
// reads. It changes nothing.
CommandResult spike_status(AppContext& ctx) {
    Json out = Json::object();
    std::expected<std::uint64_t, std::string> idle =
        ctx.idle_source ? ctx.idle_source->idle_seconds()
                        : std::expected<std::uint64_t, std::string>(std::unexpected("no idle time source"));
    out["screenRecordingGranted"] = screen_recording_granted(ctx);
    out["idleSeconds"] = idle ? Json(*idle) : Json(nullptr);
    out["idleError"] = idle ? Json(nullptr) : Json(idle.error());
    out["shortcut"] = ctx.shell ? ctx.shell->current_shortcut() : std::string(kDefaultShortcut);
    out["shortcutHits"] = shortcut_hits.load();
    // Copied under the state's own lock, which is released before the answer is written.
    const std::vector<WindowSample> samples = ctx.sampler->samples();
    Json windows = Json::array();
    for (const WindowSample& sample : samples) windows.push_back(window_sample_json(sample));
    out["windows"] = std::move(windows);
    return ok_json(out);
}

}  // namespace

void register_tracking_commands(Dispatcher& d) {
    d.add("add_rule", [](AppContext& ctx, const Args& a) {
        // The dispatcher has checked the field's text against the four.
        auto field = rule_field_from_stored(a.str("field"));
        return answer(add_rule(*ctx.store, *ctx.clock, field, a.str("pattern"), a.str("projectId"), a.str("taskId")));
    });
    d.add("delete_rule", [](AppContext& ctx, const Args& a) { return answer(delete_rule(*ctx.store, a.i64("id"))); });

    d.add("add_repo", [](AppContext& ctx, const Args& a) { return answer(add_repo(*ctx.store, a.str("path"))); });
    d.add("remove_repo", [](AppContext& ctx, const Args& a) { return answer(remove_repo(*ctx.store, a.str("path"))); });
    d.add("scan_repos", [](AppContext& ctx, const Args&) { return answer(scan_repos(*ctx.store)); });

    d.add("set_tracking", [](AppContext& ctx, const Args& a) -> CommandResult {
        // The dispatcher has read the record once already; a failure here cannot happen.
        auto settings = parse_tracking_settings(a.value("settings"));
        if (!settings) return std::unexpected(settings.error());
        auto saved = save_tracking_settings(*ctx.store, *settings);
        if (!saved) return failed(saved.error());
        return ok_null();
    });

    d.add("request_screen_recording", [](AppContext& ctx, const Args&) -> CommandResult {
        return ok_json(Json(request_screen_recording(ctx)));
    });
    d.add("spike_request_screen_recording", [](AppContext& ctx, const Args&) -> CommandResult {
        return ok_json(Json(request_screen_recording(ctx)));
    });
    d.add("spike_status", [](AppContext& ctx, const Args&) { return spike_status(ctx); });
    d.add("spike_git_commits", [](AppContext& ctx, const Args& a) {
        return spike_git_commits(*ctx.clock, a.str("repoPath"), a.i64("hours"));
    });
}

}  // namespace tt
