// The commands whose bodies belong to the application shell: app facts, quitting, the workspace
// window, the maker's pages, the tray title's unpushed count and the global shortcut.
#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/answer.h"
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

// The site's pages open in the browser only under an https address, or plain http to this machine (for
// tests); any other address the site was given falls back to the built-in one.
std::string site_address(const ServiceAddresses& services) {
    const std::string_view site = services.site;
    const bool loopback = site.starts_with("http://127.0.0.1") || site.starts_with("http://localhost");
    if (site.starts_with("https://") || loopback) return services.site;
    std::string_view built_in = TT_SITE_URL;
    while (built_in.ends_with('/')) built_in.remove_suffix(1);
    return std::string(built_in);
}

CommandResult no_shell() {
    return std::unexpected(std::string("The desktop isn't running."));
}

CommandResult open(Shell* shell, const std::string& url) {
    if (!shell) return no_shell();
    return answer(shell->open_url(url));
}

}  // namespace

void register_shell_commands(Dispatcher& d) {
    d.add("app_info", [](AppContext& ctx, const Args&) -> CommandResult {
        auto schema = read_schema_version(*ctx.store);
        if (!schema) return failed(schema.error());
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
            if (site.page == page) return open(ctx.shell, site_address(ctx.services) + std::string(site.path));
        return std::unexpected(fmt::format("Unknown page: {}", page));
    });
    d.add("open_workspace", [](AppContext& ctx, const Args&) -> CommandResult {
        if (!ctx.shell) return no_shell();
        return answer(ctx.shell->open_workspace_window());
    });
    d.add("open_team_dashboard", [](AppContext& ctx, const Args&) {
        return open(ctx.shell, ctx.services.team_admin);
    });
    // This platform has no privacy panes for calendars or screen recording: nothing to open.
    d.add("open_calendar_settings", [](AppContext&, const Args&) { return ok_null(); });
    d.add("open_screen_recording_settings", [](AppContext&, const Args&) { return ok_null(); });
    d.add("set_count_unpushed", [](AppContext& ctx, const Args& a) -> CommandResult {
        // The tray title reads it on its next pass.
        if (auto r = set_setting(*ctx.store, "count_unpushed", a.boolean("on") ? "1" : "0"); !r)
            return failed(r.error());
        return ok_null();
    });
    d.add("set_shortcut", [](AppContext& ctx, const Args& a) -> CommandResult {
        if (!ctx.shell) return no_shell();
        return answer(ctx.shell->set_shortcut(a.str("accelerator")));
    });
}

}  // namespace tt
