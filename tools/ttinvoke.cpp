// ttinvoke DATA_DIR COMMAND [JSON]
//
// Runs one command through the real dispatcher against the store in DATA_DIR, as the app would, and
// prints its JSON answer (exit 0) or its message on standard error (exit 1). Commands that need the
// desktop answer through a recording stand-in of the shell, except that addresses open in the user's
// browser as the app's own do, so `ttinvoke DIR xero_connect` signs in from a terminal.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fputs("usage: ttinvoke DATA_DIR COMMAND [JSON]\n", stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::string name = argv[2];
    const std::string args = argc == 4 ? argv[3] : "{}";

    if (auto made = tt::ensure_private_dir(dir); !made) {
        std::fputs(fmt::format("{}\n", made.error()).c_str(), stderr);
        return 1;
    }
    auto store = tt::open_store(dir / tt::kDatabaseFile);
    if (!store) {
        std::fputs(fmt::format("{}\n", store.error().message).c_str(), stderr);
        return 1;
    }
    tt::set_log_file_path(dir / tt::kLogFile, tt::system_clock());

    TerminalShell shell;
    tt::SecretServiceCredentialStore credentials;
    tt::AutostartLoginItem login_item(std::filesystem::canonical("/proc/self/exe").parent_path() / "ticktally");
    tt::AppContext context;
    context.store = store->get();
    context.credentials = &credentials;
    context.login_item = &login_item;
    context.shell = &shell;
    if (auto s = tt::load_settings(*context.store)) tt::crash_reports_enabled = s->crash_reports;

    auto runtime = tt::make_thread_pool_runtime(2);
    tt::Dispatcher dispatcher(context, *runtime);
    tt::register_all_commands(dispatcher);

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
