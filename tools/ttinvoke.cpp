// ttinvoke DATA_DIR COMMAND [JSON]
// ttinvoke --help
//
// Runs one command through the real dispatcher against the store in DATA_DIR, as the app would, and
// prints its JSON answer (exit 0) or its message on standard error (exit 1). Commands that need the
// desktop answer through a recording stand-in of the shell, except that addresses open in the user's
// browser as the app's own do, so `ttinvoke DIR xero_connect` signs in from a terminal. An unknown
// command is refused before anything is opened, so a mistyped line never makes an empty store.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "crash/crash_event.h"
#include "platform/fake/fake_shell.h"
#include "platform/linux/autostart_login_item.h"
#include "platform/linux/secret_service_credentials.h"
#include "platform/linux/url_opener.h"
#include "util/log.h"
#include "util/paths.h"
#include "store/settings.h"

namespace {

// The shell of a terminal: no windows, tray or shortcut, but a real browser.
class TerminalShell final : public tt::Shell {
public:
    void refresh_tray() override { recorded_.refresh_tray(); }
    void emit(std::string_view event, const std::string& payload_json) override { recorded_.emit(event, payload_json); }
    void show_popover() override { recorded_.show_popover(); }
    std::expected<void, std::string> open_workspace_window() override { return recorded_.open_workspace_window(); }
    std::expected<void, std::string> open_url(const std::string& url) override { return tt::open_external_url(url); }
    void quit() override { recorded_.quit(); }
    std::expected<std::string, std::string> set_shortcut(const std::string& accelerator) override {
        return recorded_.set_shortcut(accelerator);
    }
    std::string current_shortcut() override { return recorded_.current_shortcut(); }

private:
    tt::FakeShell recorded_;
};

constexpr std::string_view kUsage = "usage: ttinvoke DATA_DIR COMMAND [JSON]\n";

std::string_view json_type(tt::ArgType type) {
    using enum tt::ArgType;
    switch (type) {
    case String:
    case OptString: return "string";
    case Int:
    case OptInt: return "integer";
    case Bool: return "boolean";
    case IntList: return "integer[]";
    case IntListList: return "integer[][]";
    case TrackingSettings: return "object";
    case IdleChoice: return "\"keep\"|\"discard\"|\"split\"";
    case RuleField: return "\"app\"|\"title\"|\"repo\"|\"calendar\"";
    }
    return "?";
}

bool optional_arg(tt::ArgType type) { return type == tt::ArgType::OptString || type == tt::ArgType::OptInt; }

// The usage, then every command this build answers with the keys of its JSON argument.
std::string help_text(const tt::Dispatcher& dispatcher) {
    std::string text(kUsage);
    text +=
        "\nRuns COMMAND against the store in DATA_DIR (made when missing), as the app would, and prints its\n"
        "JSON answer; a refusal goes to standard error with exit status 1. JSON is an object of the command's\n"
        "arguments (keys marked ? may be left out), {} when not given.\n"
        "The app's own DATA_DIR is $XDG_DATA_HOME/hk.fernbrook.ticktally (~/.local/share/hk.fernbrook.ticktally).\n"
        "\nCommands:\n";
    for (const auto& spec : tt::command_table()) {
        if (!dispatcher.is_registered(spec.name)) continue;
        text += fmt::format("  {}", spec.name);
        if (!spec.args.empty()) {
            text += " {";
            const char* sep = "";
            for (const auto& arg : spec.args) {
                text += fmt::format("{}{}{}: {}", sep, arg.key, optional_arg(arg.type) ? "?" : "", json_type(arg.type));
                sep = ", ";
            }
            text += "}";
        }
        text += "\n";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // The commands are known before anything is opened: --help lists them, and an unknown name is refused
    // without making DATA_DIR or its store. The store is filled in below; it is declared before the
    // runtime, as what the commands reach is, so the runtime's threads have ended when they go.
    std::unique_ptr<tt::Store> store;
    TerminalShell shell;
    tt::SecretServiceCredentialStore credentials;
    tt::AutostartLoginItem login_item(std::filesystem::canonical("/proc/self/exe").parent_path() / "ticktally");
    tt::AppContext context;
    auto runtime = tt::make_thread_pool_runtime(2);
    tt::Dispatcher dispatcher(context, *runtime);
    tt::register_all_commands(dispatcher);

    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(help_text(dispatcher).c_str(), stdout);
        return 0;
    }
    if (argc < 3 || argc > 4) {
        std::fputs(fmt::format("{}Try 'ttinvoke --help' for the commands.\n", kUsage).c_str(), stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::string name = argv[2];
    const std::string args = argc == 4 ? argv[3] : "{}";
    if (!dispatcher.is_registered(name)) {
        std::fputs(fmt::format("{}\n", tt::not_found_message(name)).c_str(), stderr);
        return 1;
    }

    if (auto made = tt::ensure_private_dir(dir); !made) {
        std::fputs(fmt::format("{}\n", made.error()).c_str(), stderr);
        return 1;
    }
    auto opened = tt::open_store(dir / tt::kDatabaseFile);
    if (!opened) {
        std::fputs(fmt::format("{}\n", opened.error().message).c_str(), stderr);
        return 1;
    }
    store = std::move(*opened);
    tt::set_log_file_path(dir / tt::kLogFile, tt::system_clock());

    context.store = store.get();
    context.credentials = &credentials;
    context.login_item = &login_item;
    context.shell = &shell;
    if (auto s = tt::load_settings(*context.store)) tt::crash_reports_enabled = s->crash_reports;

    auto answer = dispatcher.invoke_blocking(name, args);
    if (!answer) {
        std::fputs(fmt::format("{}\n", tt::not_found_message(name)).c_str(), stderr);
        return 1;
    }
    if (!answer->ok) {
        std::fputs(fmt::format("{}\n", answer->body).c_str(), stderr);
        return 1;
    }
    std::fputs(fmt::format("{}\n", answer->body).c_str(), stdout);
    return 0;
}
