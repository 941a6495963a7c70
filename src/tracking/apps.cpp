#include "tracking/apps.h"

#include <algorithm>
#include <array>

#include "util/trim.h"
#include "util/unicode.h"

namespace tt {

namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::ranges::find(names, name) != names.end();
}

bool begins_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The trimmed text, or none when nothing is left.
std::optional<std::string> hint(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string_view after_first(std::string_view text, std::string_view separator, bool& found) {
    const auto at = text.find(separator);
    found = at != std::string_view::npos;
    return found ? text.substr(at + separator.size()) : text;
}

std::string_view before_first(std::string_view text, std::string_view separator, bool& found) {
    const auto at = text.find(separator);
    found = at != std::string_view::npos;
    return found ? text.substr(0, at) : text;
}

constexpr std::string_view kEmDash = " \u2014 ";
constexpr std::string_view kEnDash = " \u2013 ";
constexpr std::string_view kHyphen = " - ";

enum class Family { None, VsCode, Xcode, JetBrains, Zed, Sublime, Terminal };

Family family_of(std::string_view name) {
    // Linux names (desktop entries' names) stand beside the Mac ones.
    if (one_of(name, {"code", "cursor", "windsurf", "visual studio code", "vscodium", "code - oss",
                      "visual studio code - insiders"}))
        return Family::VsCode;
    if (one_of(name, {"xcode", "nova"})) return Family::Xcode;
    for (std::string_view prefix : {"intellij idea", "pycharm", "webstorm", "phpstorm", "rubymine", "datagrip",
                                    "goland", "rider", "clion", "fleet"})
        if (begins_with(name, prefix)) return Family::JetBrains;
    if (name == "zed") return Family::Zed;
    if (name == "sublime text") return Family::Sublime;
    if (one_of(name, {"terminal", "iterm", "iterm2", "warp", "ghostty", "alacritty", "hyper", "tabby", "kitty",
                      "gnome-terminal", "konsole", "xterm", "uxterm", "xfce terminal", "xfce4-terminal", "tilix",
                      "terminator", "foot", "wezterm", "console", "mate terminal", "lxterminal", "qterminal",
                      "urxvt", "rxvt-unicode", "terminology", "cool retro term"}))
        return Family::Terminal;
    return Family::None;
}

std::optional<std::string> vscode_hint(std::string_view title) {
    bool found = false;
    std::string_view rest = after_first(title, kEmDash, found);
    if (!found) rest = after_first(title, kHyphen, found);
    std::string text(rest);
    constexpr std::string_view kWorkspace = " (Workspace)";
    for (auto at = text.find(kWorkspace); at != std::string::npos; at = text.find(kWorkspace, at))
        text.erase(at, kWorkspace.size());
    return hint(text);
}

std::optional<std::string> xcode_hint(std::string_view title) {
    bool found = false;
    std::string_view head = before_first(title, kEmDash, found);
    if (!found) head = before_first(title, kHyphen, found);
    return hint(head);
}

std::optional<std::string> jetbrains_hint(std::string_view title) {
    const auto open = title.find('[');
    const auto close = title.find(']');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        if (auto inside = hint(title.substr(open + 1, close - open - 1))) return inside;
    }
    bool found = false;
    std::string_view head = before_first(title, kEnDash, found);
    if (!found) head = before_first(title, kHyphen, found);
    if (!found) head = before_first(title, kEmDash, found);
    return hint(head);
}

std::optional<std::string> zed_hint(std::string_view title) {
    if (begins_with(title, "/")) return hint(title);
    bool found = false;
    return hint(after_first(title, kEmDash, found));
}

std::optional<std::string> sublime_hint(std::string_view title) {
    const auto at = title.rfind(kHyphen);
    return hint(at == std::string_view::npos ? title : title.substr(at + kHyphen.size()));
}

bool in_path_run(char32_t c) {
    return c == U'~' || c == U'/' || c == U'.' || c == U'_' || c == U'-' || is_unicode_alnum(c);
}

std::optional<std::string> terminal_hint(std::string_view title) {
    if (begins_with(title, "/")) return hint(title.substr(0, title.find(' ')));
    if (const auto home = title.find("~/"); home != std::string_view::npos) {
        std::size_t end = home;
        for (std::size_t pos = home; pos < title.size();) {
            if (!in_path_run(next_code_point(title, pos))) break;
            end = pos;
        }
        if (end - home > 2) return hint(title.substr(home, end - home));
    }
    if (const auto colon = title.find(": "); colon != std::string_view::npos) {
        const std::string_view rest = title.substr(colon + 2);
        if (!rest.empty() && (rest.front() == '/' || rest.front() == '~')) return hint(rest);
    }
    if (const auto dash = title.find(kEmDash); dash != std::string_view::npos) {
        std::string_view second = title.substr(dash + kEmDash.size());
        second = second.substr(0, second.find(kEmDash));
        if (!second.empty() && second.front() != '-') return hint(second);
    }
    return std::nullopt;
}

}  // namespace

Activity map_activity_row(const Stmt& row) {
    return Activity{row.text(0), row.text(1), row.i64(2), row.i64(3)};
}

StoreResult<std::vector<Activity>> query_activity_between(Store& store, std::int64_t from, std::int64_t to) {
    return store.with([&](Db& db) {
        auto stmt = db.prepare("SELECT app_name, title, started_at, ended_at FROM activity\n"
                               "WHERE ended_at > ?1 AND started_at < ?2 ORDER BY started_at, id");
        stmt.bind_all(from, to);
        std::vector<Activity> rows;
        while (stmt.step()) rows.push_back(map_activity_row(stmt));
        return rows;
    });
}

bool is_ignored_app(std::string_view app_name) {
    const std::string name = to_lower_unicode(trim_white_space(app_name));
    // The Linux desktop's counterparts of the Mac's own parts stand beside them: the file managers, the
    // launchers, the login screen and the desktop shell with its panels and notifications.
    return one_of(name, {"dock", "finder", "spotlight", "ticktally", "loginwindow", "systemuiserver",
                         "control center", "notification center",
                         "files", "nautilus", "thunar", "thunar file manager", "dolphin", "nemo", "caja",
                         "pcmanfm", "krunner", "rofi", "ulauncher", "albert", "gdm", "lightdm", "sddm",
                         "gnome-shell", "plasmashell", "xfce4-panel", "xfdesktop", "xfce4-notifyd"});
}

std::optional<std::string> title_context_hint(std::string_view app_name, std::string_view raw_title) {
    const std::string_view title = trim_white_space(raw_title);
    if (title.empty()) return std::nullopt;
    switch (family_of(to_lower_unicode(trim_white_space(app_name)))) {
    case Family::VsCode: return vscode_hint(title);
    case Family::Xcode: return xcode_hint(title);
    case Family::JetBrains: return jetbrains_hint(title);
    case Family::Zed: return zed_hint(title);
    case Family::Sublime: return sublime_hint(title);
    case Family::Terminal: return terminal_hint(title);
    case Family::None: break;
    }
    return std::nullopt;
}

SeenApp map_seen_app_row(const Stmt& row) { return SeenApp{row.text(0), row.i64(1)}; }

StoreResult<std::vector<SeenApp>> query_seen_apps(Store& store, std::int64_t cutoff) {
    return store.with([&](Db& db) {
        auto stmt = db.prepare("SELECT app_name, SUM(ended_at - started_at) / 1000 AS seconds FROM activity\n"
                               "             WHERE ended_at > ?1 AND app_name != ''\n"
                               "             GROUP BY app_name ORDER BY seconds DESC, app_name");
        stmt.bind(1, cutoff);
        std::vector<SeenApp> apps;
        while (stmt.step()) apps.push_back(map_seen_app_row(stmt));
        return apps;
    });
}

Json seen_apps_json(const std::vector<SeenApp>& apps) {
    Json out = Json::array();
    for (const SeenApp& app : apps) {
        Json object = Json::object();
        object["name"] = app.name;
        object["seconds"] = app.seconds;
        out.push_back(std::move(object));
    }
    return out;
}

void serialize_seen_apps(Json& object, const std::vector<SeenApp>& apps) { object["seenApps"] = seen_apps_json(apps); }

}  // namespace tt
