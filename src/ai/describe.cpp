#include "ai/describe.h"

#include <string_view>

#include "ai/backends.h"
#include "ai/describe_context.h"
#include "store/entries.h"
#include "store/entry_edits.h"
#include "store/push_schedule.h"
#include "store/settings.h"
#include "tracking/drafts.h"
#include "tracking/window_activity.h"
#include "util/saturating.h"

namespace tt {

namespace {

constexpr std::string_view kNothingWritten = "The AI didn't write a description.";

}  // namespace

std::int64_t describe_threshold_seconds(std::optional<std::int64_t> rounding_minutes) {
    // The same rule as for pushing on its own: shorter entries are more likely noise than work.
    return short_entry_threshold(rounding_minutes);
}

std::int64_t describe_threshold_seconds(Store& store) {
    auto settings = load_settings(store);
    return describe_threshold_seconds(settings ? settings->rounding_minutes : std::nullopt);
}

std::expected<std::string, std::string> describe_entry_flow(Store& store, const AiAccess& ai, std::int64_t local_id) {
    auto backend = resolve_ai_backend(store, ai.credentials, ai.describe);
    if (!backend) return std::unexpected(backend.error());
    auto gathered = gather_entry_context(store, local_id);
    if (!gathered) return std::unexpected(gathered.error());
    auto reply = request_ai_description(ai.http, ai.anthropic, *backend, gathered->input());
    if (!reply) return std::unexpected(reply.error());
    auto description = clean_ai_reply(*reply);
    if (!description) return std::unexpected(std::string(kNothingWritten));
    return std::move(*description);
}

std::expected<std::string, std::string> write_entry_description(Store& store, const Clock& clock, const AiAccess& ai,
                                                                std::int64_t local_id) {
    auto description = describe_entry_flow(store, ai, local_id);
    if (!description) return description;
    auto changed = set_entry_description(store, local_id, *description, clock.now_ms());
    if (!changed) return std::unexpected(changed.error().message);
    auto rearmed = rearm_entry_push(store, clock, local_id, *changed);
    if (!rearmed) return std::unexpected(rearmed.error());
    return description;
}

std::expected<bool, std::string> entry_describable(Store& store, std::int64_t local_id) {
    const std::int64_t threshold = describe_threshold_seconds(store);
    auto entry = load_entry(store, local_id);
    if (!entry) return std::unexpected(entry.error().message);
    if (!*entry) return false;
    // Too short: answered without reading any activity.
    if ((*entry)->duration_seconds < threshold) return false;
    return gather_entry_context(store, local_id).has_value();
}

std::expected<std::int64_t, std::string> describe_drafts(Store& store, const Clock& clock, const AiAccess& ai,
                                                         const std::vector<std::vector<std::int64_t>>& groups) {
    auto backend = resolve_ai_backend(store, ai.credentials, ai.describe);
    if (!backend) return std::unexpected(backend.error());
    const bool single = groups.size() == 1;
    std::int64_t described = 0;

    for (const auto& group : groups) {
        std::vector<Draft> open;
        for (const std::int64_t id : group) {
            auto draft = query_draft_by_id(store, id);
            if (!draft) return std::unexpected(draft.error().message);
            if (*draft && is_open_draft(**draft)) open.push_back(std::move(**draft));
        }
        if (open.empty()) continue;

        std::vector<ActivityWindow> windows;
        for (const auto& draft : open) windows.emplace_back(draft.started_at, draft.ended_at);
        auto activity = collect_window_activity(store, windows);
        if (!activity) return std::unexpected(activity.error());

        DescribeInput input;
        input.apps = std::move(activity->apps);
        input.titles = std::move(activity->titles);
        input.repo = std::move(activity->hint);
        DraftCommitCursor cursor{&open};
        while (auto commit = next_draft_commit(cursor)) input.commits.push_back(std::move(*commit));
        for (const auto& draft : open) {
            if (draft.kind == "calendar") {
                input.event = draft.description;
                break;
            }
        }
        for (const auto& draft : open) input.minutes += saturating_sub(draft.ended_at, draft.started_at) / 60'000;

        if (auto refusal = check_describable(input)) {
            if (single) return std::unexpected(*refusal);
            continue;
        }
        auto reply = request_ai_description(ai.http, ai.anthropic, *backend, input);
        if (!reply) return std::unexpected(reply.error());
        auto description = clean_ai_reply(*reply);
        if (!description) continue;
        for (const auto& draft : open) {
            auto updated = update_draft_row(store, draft.id, *description, draft.project_id, draft.task_id,
                                            clock.now_ms());
            if (!updated) return std::unexpected(updated.error().message);
        }
        ++described;
    }
    return described;
}

}  // namespace tt
