#include "team/join_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "store/entries.h"
#include "store/settings.h"
#include "store/xero_cache.h"
#include "store/timer_store.h"
#include "util/json.h"

namespace tt {

namespace {

std::string blocking_sentence(const std::optional<std::string>& org, bool timer_on_task, std::size_t unsent) {
    const std::string count =
        unsent == 1 ? std::string("1 entry hasn't") : fmt::format("{} entries haven't", unsent);
    if (org) {
        if (timer_on_task)
            return fmt::format(
                "Clock off and push your time to {0} first. Then disconnect {0} in Settings and join your team.", *org);
        if (unsent > 0)
            return fmt::format("{0} reached {1} yet. Push first, then disconnect {1} in Settings and join your team.",
                               count, *org);
        return fmt::format("Disconnect {} in Settings first. Then join your team.", *org);
    }
    if (timer_on_task)
        return "Your running timer is on a task from your previous Xero organisation. Discard it, or reconnect that "
               "organisation, clock off and push it. Then join your team.";
    return fmt::format("{} reached your previous Xero organisation yet. Reconnect it and push, or delete {}. Then "
                       "join your team.",
                       count, unsent == 1 ? "the entry" : "them");
}

}  // namespace

std::expected<std::optional<LeftTeam>, std::string> check_can_join_team(Store& store) {
    // On a team the connection row is the team's own: the user has no own Xero connection then.
    std::optional<std::string> org;
    auto team = load_team(store);
    if (!team) return std::unexpected(team.error().message);
    if (!*team) {
        auto connection = load_connection(store);
        if (!connection) return std::unexpected(connection.error().message);
        if (*connection) org = (*connection)->org_name;
    }

    auto unsynced = query_unsynced_entries(store);
    if (!unsynced) return std::unexpected(unsynced.error().message);
    const auto unsent = static_cast<std::size_t>(
        std::count_if(unsynced->begin(), unsynced->end(), [](const Entry& e) { return e.task_id.has_value(); }));

    auto timer = load_timer(store);
    if (!timer) return std::unexpected(timer.error().message);
    const bool timer_on_task = *timer && (*timer)->task_id.has_value();

    if (!org && !timer_on_task && unsent == 0) return std::optional<LeftTeam>();
    const std::string sentence = blocking_sentence(org, timer_on_task, unsent);

    // Without an own connection, leftovers are taken to belong to the team last left.
    if (!org) {
        auto stored = get_setting(store, "team_left");
        if (stored && *stored) {
            if (auto left = read_left_team(**stored)) return std::optional<LeftTeam>(std::move(*left));
        }
    }
    return std::unexpected(sentence);
}

std::string team_join_check_command(Store& store) {
    auto verdict = check_can_join_team(store);
    if (verdict) return "null";
    return dump_json(Json(verdict.error()));
}

}  // namespace tt
