#include "tracking/window_activity.h"

#include <algorithm>

#include "tracking/apps.h"

namespace tt {

namespace {

// The last folder of a hint: "~/code/app/" gives "app". A hint of slashes alone gives the empty text,
// which still counts as found.
std::string last_component(std::string_view hint) {
    while (!hint.empty() && hint.back() == '/') hint.remove_suffix(1);
    const auto slash = hint.rfind('/');
    return std::string(slash == std::string_view::npos ? hint : hint.substr(slash + 1));
}

}  // namespace

std::expected<WindowActivity, std::string> collect_window_activity(Store& store,
                                                                   const std::vector<ActivityWindow>& windows) {
    WindowActivity out;
    for (const auto& [from, to] : windows) {
        auto rows = query_activity_between(store, from, to);
        if (!rows) return std::unexpected(rows.error().message);
        for (const auto& row : *rows) {
            if (is_ignored_app(row.app_name)) continue;
            if (std::find(out.apps.begin(), out.apps.end(), row.app_name) == out.apps.end())
                out.apps.push_back(row.app_name);
            if (!row.title.empty()) out.titles.push_back(row.title);
            if (!out.hint) {
                if (auto hint = title_context_hint(row.app_name, row.title)) out.hint = last_component(*hint);
            }
        }
    }
    return out;
}

}  // namespace tt
