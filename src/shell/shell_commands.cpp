// The commands whose bodies belong to the application shell: app facts, quitting, the workspace
// window, the maker's pages, the tray title's unpushed count and the global shortcut.
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "commands/register.h"
#include "store/settings.h"

namespace tt {

namespace {

struct SitePage {
    std::string_view page;
    std::string_view path;
};

constexpr std::array kSitePages{
    SitePage{"home", "/"},
    SitePage{"help", "/guides"},
    SitePage{"privacy", "/privacy"},
    SitePage{"support", "/support"},
};

// An address from the environment replaces the built-in one only when it is https, or plain http to
// this machine (for tests).
std::string address(const char* variable, std::string_view built_in) {
    std::string_view chosen = built_in;
    if (const char* env = std::getenv(variable)) {
        const std::string_view value = env;
        const bool loopback = value.starts_with("http://127.0.0.1") || value.starts_with("http://localhost");
        if (value.starts_with("https://") || loopback) chosen = value;
    }
    while (chosen.ends_with('/')) chosen.remove_suffix(1);
    return std::string(chosen);
}

CommandResult no_shell() {
    return std::unexpected(std::string("The desktop isn't running."));
}

CommandResult open(AppContext& ctx, const std::string& url) {
    if (!ctx.shell) return no_shell();
    if (auto opened = ctx.shell->open_url(url); !opened) return std::unexpected(opened.error());
    return ok_null();
}

}  // namespace

void register_shell_commands(Dispatcher& d) {
    d.add("app_info", [](AppContext& ctx, const Args&) -> CommandResult {
        auto schema = read_schema_version(*ctx.store);
        if (!schema) return std::unexpected(schema.error().message);
        Json out = Json::object();
        out["version"] = TT_VERSION;
        out["schemaVersion"] = *schema;
        out["hasSite"] = true;
        out["hasFeedback"] = true;
        return ok_json(out);
    });
    d.add("quit", [](AppContext& ctx, const Args&) -> CommandResult {
        if (!ctx.shell) return no_shell();
        ctx.shell->quit();
        return ok_null();
    });
    d.add("open_site", [](AppContext& ctx, const Args& a) -> CommandResult {
        const std::string& page = a.str("page");
        for (const auto& site : kSitePages)
            if (site.page == page) return open(ctx, address("TICKTALLY_SITE_URL", TT_SITE_URL) + std::string(site.path));
        return std::unexpected(fmt::format("Unknown page: {}", page));
    });
    d.add("open_workspace", [](AppContext& ctx, const Args&) -> CommandResult {
        if (!ctx.shell) return no_shell();
        if (auto opened = ctx.shell->open_workspace_window(); !opened) return std::unexpected(opened.error());
        return ok_null();
    });
    d.add("open_team_dashboard", [](AppContext& ctx, const Args&) {
        return open(ctx, address("TICKTALLY_TEAM_ADMIN_URL", TT_TEAM_ADMIN_URL));
    });
    // This platform has no privacy panes for calendars or screen recording: nothing to open.
    d.add("open_calendar_settings", [](AppContext&, const Args&) { return ok_null(); });
    d.add("open_screen_recording_settings", [](AppContext&, const Args&) { return ok_null(); });
    d.add("set_count_unpushed", [](AppContext& ctx, const Args& a) -> CommandResult {
        // The tray title reads it on its next pass.
        if (auto r = set_setting(*ctx.store, "count_unpushed", a.boolean("on") ? "1" : "0"); !r)
            return std::unexpected(r.error().message);
        return ok_null();
    });
    d.add("set_shortcut", [](AppContext& ctx, const Args& a) -> CommandResult {
        if (!ctx.shell) return no_shell();
        auto in_effect = ctx.shell->set_shortcut(a.str("accelerator"));
        if (!in_effect) return std::unexpected(in_effect.error());
        return ok_json(Json(*in_effect));
    });
}

}  // namespace tt
