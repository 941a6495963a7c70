// Ticktally on the Linux desktop. One instance per session: a second launch shows the running one's
// workspace window and ends. Start-up makes the invoke key, builds the application context, then runs
// the GTK application, whose first activation builds the desktop and runs the setup steps in order.
// It runs as the child of a small supervisor (app/supervisor.h) that starts it again after a crash and
// runs an installed update in its place.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app_context.h"
#include "app/supervisor.h"
#include "commands/ai_commands.h"
#include "commands/context.h"
#include "commands/dispatcher.h"
#include "crash/crash_reporter.h"
#include "platform/linux/autostart_login_item.h"
#include "platform/linux/ewmh_window_source.h"
#include "platform/linux/eds_calendars.h"
#include "platform/linux/gtk_desktop.h"
#include "platform/linux/invoke_bridge.h"
#include "platform/linux/keybinder_shortcuts.h"
#include "platform/linux/secret_service_credentials.h"
#include "platform/linux/sni_tray.h"
#include "platform/linux/tray_icons.h"
#include "platform/linux/xss_idle_source.h"
#include "queue/push_queue.h"
#include "shell/app_shell.h"
#include "util/log.h"
#include "util/paths.h"
#include "store/settings.h"
#include "store/store.h"
#include "timer/idle.h"
#include "tracking/sampler.h"
#include "update/install.h"
#include "update/updates.h"
#include "util/clock.h"
#include "xero/browser_sign_in.h"

// Sanitizer builds only: the desktop's libraries keep their caches and display connections until the
// process ends, and the leak check at exit would count them against the app.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libX11.so\n"
           "leak:libxcb.so\n"
           "leak:libdbus-1.so\n";
}

namespace tt {
namespace {

#ifdef TT_DEVTOOLS
constexpr bool kDevtools = true;
#else
constexpr bool kDevtools = false;
#endif

struct App {
    AppContextRecord record;
    std::string invoke_key;
    bool background = false;
    bool automation = false;
    std::filesystem::path executable;
    std::optional<std::filesystem::path> launcher;  // the installed layout's bin/ticktally, when installed

    GApplication* gtk = nullptr;
    bool started = false;  // the first activation ran
    bool set_up = false;   // setup finished: events reach the shell from now on
    int failure_status = 0;

    AppContext context;
    std::unique_ptr<Store> store;
    std::unique_ptr<CrashReporter> crash;  // the crash-report client's guard
    Updates updates;
    bool restart_into_update = false;
    SecretServiceCredentialStore credentials;
    std::unique_ptr<AutostartLoginItem> login_item;
    EdsCalendars calendars;
    std::unique_ptr<AsyncRuntime> runtime;
    std::unique_ptr<AsyncRuntime> person_lane;  // commands that wait for a person, each on its own thread
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<GtkDesktop> desktop;
    std::unique_ptr<KeybinderShortcuts> shortcuts;
    std::unique_ptr<SniTray> tray;
    std::unique_ptr<AppShell> shell;
    XssIdleSource idle_source;
    EwmhWindowSource window_source;
    SamplerState sampler;

    std::vector<std::jthread> threads;
    std::atomic<int> running_threads{0};
};

bool has_arg(const std::vector<std::string>& arguments, std::string_view arg) {
    return std::ranges::any_of(arguments, [arg](const std::string& a) { return a == arg; });
}

constexpr const char* kUsage =
    "Usage: ticktally [--background]\n"
    "Track your time and file it into Xero Projects. A second start shows the running app's window.\n"
    "\n"
    "  --background  start in the tray without opening the workspace window\n"
    "  --version     print the version and exit\n"
    "  -h, --help    print this help and exit\n";

// What the command line asks for. "--automation" is the end-to-end tests' own, left out of the help.
// Answered before GTK or D-Bus are touched, so asking for help never starts or raises the app.
enum class CommandLineAction { Run, Help, Version, Error };

struct CommandLine {
    CommandLineAction action = CommandLineAction::Run;
    std::string error;
};

CommandLine read_command_line(const std::vector<std::string>& arguments) {
    CommandLine out;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--background" || a == "--automation") continue;
        if (a == "-h" || a == "--help") out.action = CommandLineAction::Help;
        else if (a == "--version") out.action = CommandLineAction::Version;
        else {
            const bool option = a.size() > 1 && a.front() == '-';
            return {CommandLineAction::Error, fmt::format("ticktally: {} '{}' (try 'ticktally --help')",
                                                          option ? "unknown option" : "unexpected argument", a)};
        }
        if (out.action != CommandLineAction::Run) return out;
    }
    return out;
}

// A background thread that can be stopped; its end wakes the main loop, which the teardown runs while
// it waits (a thread may be waiting for the main thread itself).
std::expected<void, std::string> start_thread(App& app, std::function<void(std::stop_token)> body) {
    app.running_threads.fetch_add(1);
    try {
        app.threads.emplace_back([&app, body = std::move(body)](std::stop_token stop) {
            try {
                body(stop);
            } catch (...) {
            }
            app.running_threads.fetch_sub(1);
            g_main_context_wakeup(nullptr);
        });
    } catch (const std::system_error&) {
        app.running_threads.fetch_sub(1);
        return std::unexpected(std::string("failed to spawn thread"));
    }
    return {};
}

// The application builder: the desktop with its declared popover window, the facilities and the IPC
// command handler.
std::expected<void, std::string> build_app(App& app) {
    GtkDesktop::Options options;
    options.invoke_key = app.invoke_key;
    options.automation = app.automation;
    options.devtools = kDevtools;
    options.product_name = app.record.product_name;
    options.version_major = app.record.version.major;
    options.version_minor = app.record.version.minor;
    options.version_patch = app.record.version.patch;
    GApplication* gtk = app.gtk;
    options.stop_loop = [gtk] { g_application_quit(gtk); };
    if (auto dir = app_data_dir()) options.website_data_dir = (*dir / "webkit").string();
    const unsigned workers = std::clamp(std::max(1u, std::thread::hardware_concurrency()), 2u, 8u);
    options.workers = workers;
    options.command_shape = [](std::string_view name) {
        const CommandSpec* spec = find_command(name);
        if (!spec) return CommandShape{};
        return CommandShape{spec->answer, spec->kind == CommandKind::Async};
    };
    auto desktop = GtkDesktop::create(std::move(options));
    if (!desktop) return std::unexpected(desktop.error());
    app.desktop = std::move(*desktop);

    // Login starts the installed layout's launcher, which follows updates; a version's own folder would not.
    app.login_item = std::make_unique<AutostartLoginItem>(app.launcher.value_or(app.executable));
    app.context.credentials = &app.credentials;
    app.context.login_item = app.login_item.get();
    app.context.calendars = &app.calendars;
    app.runtime = make_thread_pool_runtime(workers);
    app.person_lane = make_thread_per_task_runtime();
    app.dispatcher = std::make_unique<Dispatcher>(app.context, *app.runtime, app.person_lane.get());
    register_all_commands(*app.dispatcher);
    // Every window reads its state again after a command from any of them changed it.
    app.dispatcher->set_after_change([&app] {
        if (app.context.shell) app.context.shell->emit("timer-changed", "null");
    });
    app.shortcuts = std::make_unique<KeybinderShortcuts>();

    app.desktop->set_invoke_handler([&app](std::string_view name, std::string_view args, Responder respond) {
        return app.dispatcher->invoke_handler(name, args, std::move(respond));
    });
    app.desktop->set_window_event_handler([&app](std::string_view label, WindowEvent event) {
        if (app.set_up && app.shell) app.shell->on_window_event(label, event);
    });
    return app.desktop->create_window(app.record.main_window);
}

// The setup steps, in their fixed order. Linux has no application menu and no Dock: the About item
// lives in the tray menu, and the taskbar stands in for the Dock.
std::expected<void, std::string> setup_app(App& app) {
    (void)app.desktop->set_activation_policy(ActivationPolicy::Accessory);

    auto dir = app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    if (auto made = ensure_private_dir(*dir); !made) return std::unexpected(made.error());

    auto store = open_store(*dir / kDatabaseFile);
    if (!store) return std::unexpected(store.error().message);
    app.store = std::move(*store);
    app.context.store = app.store.get();

    // Unreadable settings leave crash reports on; the shortcut step reads them again and stops there.
    auto settings = load_settings(*app.store);
    app.crash = init_crash_reporting(*app.context.http, TT_VERSION, settings ? settings->crash_reports : true, *dir);

    set_log_file_path(*dir / kLogFile, system_clock());
    append_log_line("app started");

    // An entry written by an earlier version may name that version's folder. Only the installed app
    // repairs it: a build run from its own folder leaves the user's entry alone.
    if (app.launcher) {
        if (auto repaired = app.login_item->point_at_program(); !repaired)
            append_log_line("login item: " + repaired.error());
    }

    // The activity sampler: its state is shared with the diagnostics command once the thread runs.
    app.context.idle_source = &app.idle_source;
    app.context.window_source = &app.window_source;
    if (auto started = start_thread(app, [&app](std::stop_token stop) {
            if (app.context.store)
                activity_watcher(*app.context.store, *app.context.clock, app.sampler, app.window_source, app.idle_source,
                                 stop);
        });
        !started)
        return started;
    app.context.sampler = &app.sampler;

    SniTray::Callbacks callbacks;
    callbacks.on_activate = [&app](int x, int y) {
        if (!app.set_up || !app.shell) return;
        // The click point stands for the icon's rectangle (X11 root coordinates: physical pixels).
        app.shell->on_tray_activate(TrayRect{static_cast<double>(x), static_cast<double>(y), true, 0, 0, true});
    };
    callbacks.on_menu = [&app](const std::string& id) {
        if (app.set_up && app.shell) app.shell->on_menu_event(id);
    };
    // The symbolic icons live in the data folder; without them the tray shows its pixmap alone.
    std::string icon_theme;
    if (auto icons = write_tray_icon_theme(*dir / "icons"); icons) icon_theme = (*dir / "icons").string();
    else append_log_line("tray: no symbolic icons: " + icons.error());
    auto tray = SniTray::create(std::move(callbacks), std::move(icon_theme));
    if (!tray) return std::unexpected(tray.error());
    app.tray = std::move(*tray);
    // Stopping the timer by the shortcut describes the entry as stopping it in a window does.
    app.shell = std::make_unique<AppShell>(*app.context.store, *app.context.clock, *app.desktop, *app.tray,
                                           *app.shortcuts,
                                           [&app](const Entry& entry) { maybe_auto_describe(app.context, entry); });
    app.context.shell = app.shell.get();
    if (auto built = app.shell->build_tray(); !built) return std::unexpected(built.error());

    if (auto registered = app.shell->register_shortcut(); !registered) return std::unexpected(registered.error());

    AppShell* shell = app.shell.get();
    if (auto started = start_thread(app, [shell](std::stop_token stop) { shell->run_tray_updater(stop); }); !started)
        return started;
    if (auto started = start_thread(app, [&app](std::stop_token stop) {
            const AppContext& c = app.context;
            run_push_queue(*c.store, *c.clock, c.credentials, *c.http, c.services, c.shell, stop);
        });
        !started)
        return started;
    if (auto started = start_thread(app, [&app](std::stop_token stop) {
            run_idle_watcher(*app.context.store, *app.context.clock, app.context.shell, app.idle_source, stop);
        });
        !started)
        return started;

    // The update cycle: off for a build that does not update itself.
    app.updates.config = default_updater_config(app.executable, app.context.services.update);
    // Set in place: g++ 12 at -O3 takes a moved variant temporary for uninitialised (a false warning).
    if (updates_itself(app.updates.config)) app.updates.status.emplace<update_state::Idle>();
    else app.updates.status.emplace<update_state::Off>();
    app.updates.runtime = app.runtime.get();
    app.updates.workspace_open = [&app] { return app.desktop && app.desktop->has_window("workspace"); };
    app.updates.save_workspace_bounds = [&app] {
        if (app.shell) app.shell->save_workspace_bounds();
    };
    // Ends the app as its own quit does; the supervisor then runs the program `current` points at.
    app.updates.restart_app = [&app] {
        app.restart_into_update = true;
        app.desktop->exit_loop(0);
    };
    app.context.updates = &app.updates;
    if (app.updates.config.install_root) {
        // Once a new version runs, the ones before it only take room.
        (void)start_thread(app, [executable = app.executable](std::stop_token) {
            const PrunedVersions pruned = prune_old_versions(executable);
            for (const auto& version : pruned.removed) append_log_line(fmt::format("update: removed version {}", version));
            for (const auto& failure : pruned.failures) append_log_line(fmt::format("update: {}", failure));
        });
    }
    if (!std::holds_alternative<update_state::Off>(lock_update_status(app.updates))) {
        // A failure to start the update thread leaves updates to the user's own checks.
        (void)start_thread(app, [&app](std::stop_token stop) {
            run_update_checker(app.updates, *app.context.clock, *app.context.http, app.context.shell, stop);
        });
    }

    // The quit hook: Ctrl+Q in a window is a quit request that only closes the workspace window.
    app.desktop->set_quit_request_handler([&app] {
        if (app.shell) app.shell->on_quit_request();
    });

    if (app.shell->reopen_workspace_if_requested(app.background)) {
        if (auto opened = app.shell->open_workspace_window(); !opened) return opened;
    }
    return {};
}

void on_activate(GApplication* gtk, gpointer data) {
    auto& app = *static_cast<App*>(data);
    if (app.started) {
        // A second launch of the app, or the desktop asking to open it again.
        if (app.set_up && app.shell) (void)app.shell->open_workspace_window();
        return;
    }
    app.started = true;
    // The app lives in the tray: no window keeps it running.
    g_application_hold(gtk);

    if (auto built = build_app(app); !built) {
        std::fputs(fmt::format("error while building Ticktally: {}\n", built.error()).c_str(), stderr);
        app.failure_status = 1;
        g_application_quit(gtk);
        return;
    }
    if (auto ready = setup_app(app); !ready) {
        std::fputs(fmt::format("Failed to setup app: error encountered during setup hook: {}\n", ready.error()).c_str(),
                   stderr);
        app.failure_status = 1;
        g_application_quit(gtk);
        return;
    }
    app.set_up = true;
    // Once the main loop runs with the tray up, the supervisor knows that this version starts.
    g_idle_add_full(G_PRIORITY_LOW, +[](gpointer) -> gboolean {
        tell_supervisor("ready");
        return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
}

// SIGINT and SIGTERM end the app as its own quit does.
gboolean on_terminate_signal(gpointer data) {
    auto& app = *static_cast<App*>(data);
    quit_requested.exchange(true);
    if (app.desktop) app.desktop->exit_loop(0);
    else g_application_quit(app.gtk);
    return G_SOURCE_CONTINUE;
}

// Runs the main context until `done` holds; woken by the threads as they end.
void pump_until(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

void teardown(App& app) {
    app.set_up = false;
    if (app.desktop) {
        app.desktop->set_invoke_handler(nullptr);
        app.desktop->set_window_event_handler(nullptr);
        app.desktop->set_quit_request_handler(nullptr);
    }
    for (auto& thread : app.threads) thread.request_stop();
    pump_until([&app] { return app.running_threads.load() == 0; });
    app.threads.clear();

    // Commands still running finish; what they hand to the main thread is served meanwhile. A Xero
    // sign-in waiting for the browser is ended rather than waited for.
    stop_xero_sign_ins();
    if (app.runtime) {
        std::atomic<bool> joined{false};
        std::thread closer([&app, &joined] {
            app.person_lane.reset();
            app.runtime.reset();
            joined.store(true);
            g_main_context_wakeup(nullptr);
        });
        pump_until([&joined] { return joined.load(); });
        closer.join();
    }

    if (app.shortcuts) app.shortcuts->unregister_all();
    app.context.shell = nullptr;
    app.shell.reset();
    app.tray.reset();
    app.shortcuts.reset();
    app.desktop.reset();
    app.dispatcher.reset();
    app.context.sampler = nullptr;
    app.context.idle_source = nullptr;
    app.context.window_source = nullptr;
    app.context.store = nullptr;
    app.store.reset();
    app.context.updates = nullptr;
    app.crash.reset();
}

// The status of a command line that asks for no app (help, the version, a wrong option), answered
// here; none for one that runs the app.
std::optional<int> answer_without_app(const std::vector<std::string>& arguments) {
    switch (const CommandLine command = read_command_line(arguments); command.action) {
        case CommandLineAction::Help: std::fputs(kUsage, stdout); return 0;
        case CommandLineAction::Version: std::fputs("Ticktally " TT_VERSION "\n", stdout); return 0;
        case CommandLineAction::Error: std::fputs((command.error + "\n").c_str(), stderr); return 2;
        case CommandLineAction::Run: break;
    }
    return std::nullopt;
}

int run(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
    if (const auto answered = answer_without_app(arguments)) return *answered;

    App app;
    app.background = has_background_arg(arguments);
    app.automation = has_arg(arguments, "--automation");
    // With either of these set WebKit serves its remote inspector, and any local account could attach
    // to a page and call every command. Only a build with developer tools, or a run that WebDriver
    // drives (it hands its own address over this way), keeps them; cleared before any thread starts,
    // so the web processes never see them either.
    if (!kDevtools && !app.automation) {
        ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
        ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    }
    std::error_code ec;
    app.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) app.executable = std::filesystem::absolute(argc > 0 ? argv[0] : "ticktally", ec);
    app.launcher = installed_launcher_of(app.executable);

    auto key = make_invoke_key();
    if (!key) {
        std::fputs(fmt::format("no invoke key: the entropy source failed: {}\n", key.error()).c_str(), stderr);
        return 101;
    }
    app.invoke_key = std::move(*key);
    app.record = build_app_context_on_own_thread();

    // A plain GApplication (single instance over D-Bus) with GTK set up at its start-up: GTK's own
    // application class looks for a session manager and, finding none, starts the desktop portals
    // (four more processes, and about a second before the tray shows), none of which the app uses.
    // The windows' WM_CLASS (both parts) is the application id, as the desktop entry's StartupWMClass
    // says: docks and task bars tie a window to its entry by it.
    g_set_prgname(app.record.identifier.c_str());
    app.gtk = g_application_new(app.record.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app.gtk, "startup", G_CALLBACK(+[](GApplication* gtk, gpointer) {
                         gtk_init(nullptr, nullptr);
                         gdk_set_program_class(g_application_get_application_id(gtk));
                     }),
                     nullptr);
    g_signal_connect(app.gtk, "activate", G_CALLBACK(on_activate), &app);
    const guint sigint = g_unix_signal_add(SIGINT, on_terminate_signal, &app);
    const guint sigterm = g_unix_signal_add(SIGTERM, on_terminate_signal, &app);

    // Our own arguments are read above; GTK gets the program name only, so it refuses none of them.
    char* gtk_argv[] = {argv[0], nullptr};
    const int status = g_application_run(app.gtk, 1, gtk_argv);
    const int exit_code = app.desktop ? app.desktop->exit_code() : 0;

    teardown(app);
    g_source_remove(sigint);
    g_source_remove(sigterm);
    g_object_unref(app.gtk);
    // The supervisor starts the new version in this one's place (app/supervisor.h).
    if (app.restart_into_update && app.updates.config.install_root) return kRestartIntoUpdateStatus;
    if (app.failure_status != 0) return app.failure_status;
    const int end = status != 0 ? status : exit_code;
    // Quit by the user (the tray, the quit command, a stop): the supervisor ends too, whatever trial is on.
    if (end == 0 && quit_requested.load()) tell_supervisor("quit");
    return end;
}

}  // namespace
}  // namespace tt

int main(int argc, char** argv) {
    // The app's threads mostly wait; an allocator arena for each of them (the default allows eight per
    // core) keeps memory that is rarely used again. Two arenas hold the little they allocate.
    mallopt(M_ARENA_MAX, 2);
    // A block of a megabyte or more (a large command answer, the text of a week) is mapped on its own and
    // unmapped when freed. Left to itself the allocator raises that bound to the largest block freed so
    // far, and the next answers are carved from the heap, where their pages stay with the app.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    if (argc == 2 && std::string_view(argv[1]) == tt::kLaunchProgramArgument) return tt::print_launch_program();
    tt::SupervisedApp app;
    const std::string program = argc > 0 && argv[0] ? argv[0] : tt::kProgramName;
    // Help and the version need no supervisor, and never wait for a running app.
    {
        std::vector<std::string> all{program};
        for (int i = 1; i < argc; ++i) all.emplace_back(argv[i] ? argv[i] : "");
        if (const auto answered = tt::answer_without_app(all)) return *answered;
    }
    for (int i = 1; i < argc; ++i) app.arguments.emplace_back(argv[i] ? argv[i] : "");
    app.run = [&program](const std::vector<std::string>& arguments) {
        std::vector<std::string> all{program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> raw;
        for (auto& a : all) raw.push_back(a.data());
        raw.push_back(nullptr);
        return tt::run(static_cast<int>(all.size()), raw.data());
    };
    app.release = "ticktally@" TT_VERSION;
    app.policy = tt::restart_policy_from(std::getenv("TICKTALLY_RESTART_LIMIT"));
    app.times = tt::supervisor_times_from(std::getenv("TICKTALLY_READY_TIMEOUT_MS"), std::getenv("TICKTALLY_TRIAL_RUN_MS"),
                                          std::getenv("TICKTALLY_STOP_TIMEOUT_MS"));
    return tt::supervise(app);
}
