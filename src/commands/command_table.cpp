#include "commands/command_table.h"

#include <array>
#include <vector>

namespace tt {

namespace {

using enum ArgType;

constexpr ArgSpec kNone[] = {{"", String}};  // placeholder; commands without arguments use an empty span

constexpr ArgSpec kTimerState[] = {{"since", String}};
constexpr ArgSpec kStopTimer[] = {{"serial", OptInt}, {"startedAt", OptInt}};
constexpr ArgSpec kStartTimer[] = {{"description", String}, {"projectId", OptString}, {"taskId", OptString},
                                   {"minutesAgo", OptInt}};
constexpr ArgSpec kUpdateTimer[] = {{"description", String}, {"projectId", OptString}, {"taskId", OptString}};
constexpr ArgSpec kResolveIdle[] = {{"choice", IdleChoice}};
constexpr ArgSpec kAddEntry[] = {{"description", String}, {"projectId", OptString}, {"taskId", OptString},
                                 {"startedAt", Int}, {"durationSeconds", Int}};
constexpr ArgSpec kRetimeEntry[] = {{"localId", Int}, {"startedAt", Int}, {"durationSeconds", Int}};
constexpr ArgSpec kLocalId[] = {{"localId", Int}};
constexpr ArgSpec kDescribeEntry[] = {{"localId", Int}, {"description", String}};
constexpr ArgSpec kAssignEntry[] = {{"localId", Int}, {"projectId", String}, {"taskId", String}};
constexpr ArgSpec kUpdateDraft[] = {{"id", Int}, {"description", String}, {"projectId", OptString},
                                    {"taskId", OptString}};
constexpr ArgSpec kAcceptDrafts[] = {{"ids", IntList}, {"description", OptString}};
constexpr ArgSpec kId[] = {{"id", Int}};
constexpr ArgSpec kDate[] = {{"date", String}};
constexpr ArgSpec kFromTo[] = {{"from", Int}, {"to", Int}};
constexpr ArgSpec kSetTracking[] = {{"settings", TrackingSettings}};
constexpr ArgSpec kAddRule[] = {{"field", RuleField}, {"pattern", String}, {"projectId", String},
                                {"taskId", String}};
constexpr ArgSpec kPath[] = {{"path", String}};
constexpr ArgSpec kUrl[] = {{"url", String}};
constexpr ArgSpec kStringId[] = {{"id", String}};
constexpr ArgSpec kTenantId[] = {{"tenantId", String}};
constexpr ArgSpec kLocalIds[] = {{"localIds", IntList}};
constexpr ArgSpec kCode[] = {{"code", String}};
constexpr ArgSpec kTeamId[] = {{"teamId", OptString}};
constexpr ArgSpec kGroups[] = {{"groups", IntListList}};
constexpr ArgSpec kKey[] = {{"key", String}};
constexpr ArgSpec kAccelerator[] = {{"accelerator", String}};
constexpr ArgSpec kMinutes[] = {{"minutes", OptInt}};
constexpr ArgSpec kOn[] = {{"on", Bool}};
constexpr ArgSpec kPage[] = {{"page", String}};
constexpr ArgSpec kReportUiError[] = {{"message", String}, {"stack", OptString}};
constexpr ArgSpec kSendFeedback[] = {{"kind", OptString}, {"title", String}, {"details", String},
                                     {"email", OptString}};
constexpr ArgSpec kGitCommits[] = {{"repoPath", String}, {"hours", Int}};

constexpr std::span<const ArgSpec> none{kNone, 0};

constexpr CommandKind S = CommandKind::Sync;
constexpr CommandKind A = CommandKind::Async;
constexpr CommandKind I = CommandKind::Inline;

// R: reads only; W: may change what the windows show, so every window reads its state again after it.
constexpr Effect R = Effect::Reads;
constexpr Effect W = Effect::Changes;

// What the answer may hold: small by its nature; growing with the store or the calendars (held back
// while the windows' answers hold their share, and waiting for a namesake whose size is not known yet);
// a sign-in that waits for the person at the browser (on a lane of its own, never held back).
constexpr AnswerSize small = AnswerSize::Small;
constexpr AnswerSize grows = AnswerSize::Grows;
constexpr AnswerSize person = AnswerSize::WaitsForPerson;

constexpr unsigned D = kNeedsStore;
constexpr unsigned N = kNoState;

const std::array kTable = std::to_array<CommandSpec>({
    // Timer and idle
    // Async: with tens of thousands of entries not yet in Xero its answer runs to tens of megabytes, whose
    // reading and writing would hold the main loop (the tray, the other window) for as long.
    {"timer_state", A, D, R, grows, kTimerState, 0},
    {"start_timer", S, D, W, small, kStartTimer, 0},
    {"stop_timer", S, D, W, small, kStopTimer, 0},
    {"update_timer", S, D, W, small, kUpdateTimer, 0},
    {"discard_timer", S, D, W, small, none, 0},
    {"recents", I, D, R, small, none, 0},
    {"resolve_idle", S, D, W, small, kResolveIdle, 0},
    // Entries
    {"add_entry", S, D, W, small, kAddEntry, 0},
    {"retime_entry", S, D, W, small, kRetimeEntry, 0},
    {"revert_entry_timing", S, D, W, small, kLocalId, 0},
    {"describe_entry", S, D, W, small, kDescribeEntry, 0},
    {"assign_entry", S, D, W, small, kAssignEntry, 0},
    {"delete_entry", A, D, W, small, kLocalId, 0},
    {"restore_entry", S, D, W, small, kLocalId, 0},
    // Drafts and review
    {"update_draft", S, D, W, small, kUpdateDraft, 0},
    {"accept_drafts", S, D, W, small, kAcceptDrafts, 0},
    {"dismiss_draft", S, D, W, small, kId, 0},
    {"reopen_draft", S, D, W, small, kId, 0},
    {"review_day", A, D, R, grows, kDate, 0},
    {"meetings", A, D, R, grows, kFromTo, 0},
    // Activity tracking, rules, repositories and calendars
    {"pro_status", I, D, R, small, none, 0},
    {"set_tracking", S, D, W, small, kSetTracking, 0},
    {"add_rule", S, D, W, small, kAddRule, 0},
    {"delete_rule", S, D, W, small, kId, 0},
    {"add_repo", S, D, W, small, kPath, 0},
    {"remove_repo", S, D, W, small, kPath, 0},
    {"scan_repos", S, D, W, small, none, 0},
    {"add_calendar_link", A, D, W, small, kUrl, 0},
    {"remove_calendar_link", I, D, W, small, kStringId, 0},
    {"request_calendar_access", A, N, R, small, none, 0},
    {"request_screen_recording", S, N, R, small, none, 0},
    // Xero
    {"xero_status", I, D, R, small, none, 0},
    {"xero_connect", A, D, W, person, none, 0},
    {"xero_choose_organisation", A, D, W, small, kTenantId, 0},
    {"xero_sync", A, D, W, small, none, 0},
    {"xero_disconnect", A, D, W, small, none, 0},
    {"list_projects", S, D, R, grows, none, 0},
    {"push_entries", A, D, W, small, kLocalIds, 0},
    {"retry_failed", A, D, W, small, none, 0},
    // Team
    {"team_join_check", S, D, R, small, none, 0},
    {"team_join_code", A, D, W, small, kCode, 0},
    {"team_join_xero", A, D, W, person, kTeamId, 0},
    {"team_refresh", A, D, W, small, none, 0},
    // AI descriptions
    {"entry_describable", S, D, R, small, kLocalId, 0},
    {"write_entry_description", A, D, W, small, kLocalId, 0},
    {"describe_drafts", A, D, W, small, kGroups, 0},
    {"set_ai_key", S, N, W, small, kKey, 0},
    // Settings
    {"get_settings", S, D, R, small, none, 0},
    {"set_shortcut", S, D, W, small, kAccelerator, 0},
    {"set_rounding", S, D, W, small, kMinutes, 0},
    {"set_idle_minutes", S, D, W, small, kMinutes, 0},
    {"set_auto_push", S, D, W, small, kOn, 0},
    {"set_crash_reports", S, D, W, small, kOn, 0},
    {"set_show_elapsed", S, D, W, small, kOn, 0},
    {"set_open_at_login", S, N, W, small, kOn, 0},
    {"set_count_unpushed", I, D, W, small, kOn, 0},
    // Windows, site and system panes
    {"app_info", S, D, R, small, none, 0},
    {"open_workspace", S, N, R, small, none, 0},
    {"open_site", S, N, R, small, kPage, 0},
    {"open_team_dashboard", I, N, R, small, none, 0},
    {"open_calendar_settings", I, N, R, small, none, 0},
    {"open_screen_recording_settings", I, N, R, small, none, 0},
    {"quit", S, N, R, small, none, 0},
    // Updates, error reports and feedback
    {"update_status", S, kNeedsUpdates, R, small, none, 0},
    {"check_for_update", I, N, R, small, none, 0},
    {"restart_to_update", I, kNeedsUpdates, R, small, none, 0},
    {"report_ui_error", S, N, R, small, kReportUiError, 0},
    {"feedback_types", A, N, R, small, none, 0},
    {"send_feedback", A, N, R, small, kSendFeedback, 0},
    // Diagnostics
    {"spike_status", S, kNeedsSampler, R, small, none, 0},
    {"spike_request_screen_recording", S, N, R, small, none, 0},
    {"spike_git_commits", S, N, R, grows, kGitCommits, 0},
    {"spike_xero_force_refresh", A, D, R, small, none, 0},
});

static_assert(kTable.size() == 73);

constexpr std::size_t kMaxName = 30;
constexpr std::size_t kMinName = 4;

struct Index {
    std::array<CommandSpec, kTable.size()> table;
    // Commands grouped by name length, so a lookup compares only names of the right length.
    std::array<std::vector<const CommandSpec*>, kMaxName + 1> by_length;

    Index() {
        for (std::size_t i = 0; i < kTable.size(); ++i) {
            table[i] = kTable[i];
            table[i].index = static_cast<int>(i);
            by_length[table[i].name.size()].push_back(&table[i]);
        }
    }
};

const Index& index() {
    static const Index idx;
    return idx;
}

}  // namespace

std::span<const CommandSpec> command_table() {
    return index().table;
}

const CommandSpec* find_command(std::string_view name) {
    if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
    for (const CommandSpec* spec : index().by_length[name.size()])
        if (spec->name == name) return spec;
    return nullptr;
}

}  // namespace tt
