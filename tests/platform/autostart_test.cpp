// The open-at-login entry, read back the way the desktop session reads it: GLib's key file and
// argument parsers and its desktop entry loader.
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/autostart_login_item.h"
#include "update/install.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/test_app.h"

namespace tt {
namespace {

namespace fs = std::filesystem;


void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An executable the entry can point at: GLib refuses entries whose program does not exist.
fs::path make_program(const fs::path& path) {
    write_text(path, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return path;
}

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// The entry as the session reads it: the keys of its main group, and the Exec line with its field
// codes expanded and split into arguments.
struct LoadedEntry {
    bool loaded = false;
    std::string type;
    std::string name;
    bool autostart_enabled = false;
    std::vector<std::string> argv;
};

// GLib reads a value with a bad escape sequence anyway, but reports it: the entry would be invalid.
std::string key_string(GKeyFile* file, const char* key) {
    GError* error = nullptr;
    gchar* value = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, &error);
    if (error) {
        ADD_FAILURE() << key << ": " << error->message;
        g_error_free(error);
    }
    std::string out = value ? value : "";
    g_free(value);
    return out;
}

LoadedEntry load_entry(const fs::path& path) {
    LoadedEntry out;
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        g_key_file_free(file);
        return out;
    }
    out.loaded = true;
    out.type = key_string(file, "Type");
    out.name = key_string(file, "Name");
    out.autostart_enabled =
        g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, "X-GNOME-Autostart-enabled", nullptr);
    const std::string exec = key_string(file, "Exec");
    g_key_file_free(file);

    std::string expanded;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '%') {
            // Only %% may appear: the entry takes no files or URLs.
            EXPECT_TRUE(i + 1 < exec.size() && exec[i + 1] == '%') << exec;
            ++i;
        }
        expanded += exec[i];
    }
    gchar** argv = nullptr;
    if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, &error)) {
        for (gchar** a = argv; *a; ++a) out.argv.emplace_back(*a);
        g_strfreev(argv);
    } else {
        ADD_FAILURE() << error->message << " in " << exec;
        g_error_free(error);
    }
    return out;
}

// Whether GLib, which starts autostart entries on GNOME, accepts the file as an application.
bool glib_accepts(const fs::path& path) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
    if (!info) return false;
    g_object_unref(info);
    return true;
}

class AutostartTest : public testing::Test {
protected:
    void SetUp() override { env.set("XDG_CONFIG_HOME", config.path().string()); }

    fs::path entry() const { return config.path() / "autostart" / "hk.fernbrook.ticktally.desktop"; }

    test::TempDir config;
    test::TempDir programs;
    test::ScopedEnv env;
};

TEST_F(AutostartTest, EntryStartsTheProgramInTheBackgroundWhateverItsPath) {
    const std::vector<std::string> names = {
        "ticktally",
        "Tick Tally",
        "quote\"double",
        "quote'single",
        "dollar$HOME",
        "back\\slash",
        "100%done",
        "tick`tock`",
        "semi;colon & pipe|",
        "ünï cødé ✓",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const fs::path program = make_program(programs.path() / "My Apps" / name);
        AutostartLoginItem item(program);
        ASSERT_TRUE(item.set_enabled(true).has_value());

        const LoadedEntry loaded = load_entry(entry());
        ASSERT_TRUE(loaded.loaded) << read_text(entry());
        EXPECT_EQ(loaded.type, "Application");
        EXPECT_EQ(loaded.name, "Ticktally");
        EXPECT_TRUE(loaded.autostart_enabled);
        EXPECT_EQ(loaded.argv, (std::vector<std::string>{program.string(), "--background"})) << read_text(entry());
        EXPECT_EQ(item.is_enabled().value(), true);
        // GLib looks for the program before expanding field codes, so it misses a path holding "%"
        // even when written correctly as "%%".
        if (name.find('%') == std::string::npos) {
            EXPECT_TRUE(glib_accepts(entry())) << read_text(entry());
        }
    }
}

TEST_F(AutostartTest, EnableAndDisableSwitchTheEntry) {
    AutostartLoginItem item(make_program(programs.path() / "ticktally"));
    EXPECT_EQ(item.is_enabled().value(), false);

    // The autostart folder need not exist yet.
    ASSERT_TRUE(item.set_enabled(true).has_value());
    EXPECT_TRUE(fs::is_regular_file(entry()));
    EXPECT_EQ(item.is_enabled().value(), true);

    // Enabling again replaces the entry and leaves no temporary file beside it.
    ASSERT_TRUE(item.set_enabled(true).has_value());
    std::vector<std::string> files;
    for (const auto& f : fs::directory_iterator(entry().parent_path())) files.push_back(f.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"hk.fernbrook.ticktally.desktop"});

    ASSERT_TRUE(item.set_enabled(false).has_value());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(item.is_enabled().value(), false);
    // Nothing to remove is fine.
    EXPECT_TRUE(item.set_enabled(false).has_value());
}

TEST_F(AutostartTest, HiddenEntryCountsAsDisabledUntilEnabledAgain) {
    struct Case {
        const char* text;
        bool enabled;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nHidden=true\n", false},
        {"[Desktop Entry]\nType=Application\nHidden = true\n", false},
        {"[Desktop Entry]\r\nHidden=true\r\n", false},
        {"[Desktop Entry]\nType=Application\nHidden=false\n", true},
        {"[Desktop Entry]\n# Hidden=true\n", true},
        {"[Desktop Entry]\nName=x\n[Desktop Action quit]\nHidden=true\n", true},
        {"", true},
    };
    AutostartLoginItem item(make_program(programs.path() / "ticktally"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_text(entry(), c.text);
        EXPECT_EQ(item.is_enabled().value(), c.enabled);
    }

    // Enabling over a hidden entry (the desktop's "off") makes it start again.
    write_text(entry(), "[Desktop Entry]\nType=Application\nHidden=true\n");
    ASSERT_TRUE(item.set_enabled(true).has_value());
    EXPECT_EQ(item.is_enabled().value(), true);
    EXPECT_EQ(read_text(entry()).find("Hidden"), std::string::npos);
}

TEST_F(AutostartTest, EntryPathFollowsXdgConfigHome) {
    test::TempDir home;
    env.set("HOME", home.path().string());
    const fs::path from_home = home.path() / ".config" / "autostart" / "hk.fernbrook.ticktally.desktop";
    struct Case {
        std::optional<std::string> xdg;
        fs::path expected;
    };
    const Case cases[] = {
        {config.path().string(), entry()},
        {"relative/config", from_home},  // only an absolute folder counts
        {"", from_home},
        {std::nullopt, from_home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("(unset)"));
        env.set("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(AutostartLoginItem::entry_path().value(), c.expected);
    }

    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    EXPECT_FALSE(AutostartLoginItem::entry_path().has_value());
    AutostartLoginItem item(make_program(programs.path() / "ticktally"));
    EXPECT_FALSE(item.set_enabled(true).has_value());
    EXPECT_FALSE(item.is_enabled().has_value());
}

// The layout `make install` gives: PREFIX/lib/ticktally/versions/<version>/ticktally, the `current` link
// the updater switches, and the stable launcher PREFIX/bin/ticktally.
struct InstalledLayout {
    fs::path prefix;
    fs::path launcher;
    fs::path version(const std::string& v) const { return prefix / "lib" / "ticktally" / "versions" / v / "ticktally"; }

    explicit InstalledLayout(fs::path at) : prefix(std::move(at)), launcher(prefix / "bin" / "ticktally") {
        for (const char* v : {"0.1.0", "0.2.0"}) make_program(version(v));
        fs::create_directory_symlink("versions/0.2.0", prefix / "lib" / "ticktally" / "current");
        make_program(launcher);
    }
};

TEST_F(AutostartTest, InstalledAppStartsItsLauncherAtLoginNotAVersionFolder) {
    const InstalledLayout installed(programs.path() / "My Prefix");
    // The program runs from a version's folder, through `current` or not; login must start the launcher.
    for (const fs::path& running : {installed.version("0.2.0"), installed.prefix / "lib/ticktally/current/ticktally"}) {
        SCOPED_TRACE(running.string());
        EXPECT_EQ(installed_launcher_of(running), fs::canonical(installed.launcher));
    }
    // Anywhere else (a build folder), or without the launcher, the running program is named.
    EXPECT_EQ(installed_launcher_of(make_program(programs.path() / "build" / "ticktally")), std::nullopt);
    fs::remove(installed.launcher);
    EXPECT_EQ(installed_launcher_of(installed.version("0.2.0")), std::nullopt);
}

TEST_F(AutostartTest, EntryNamingAnotherProgramIsRewrittenToTheLauncher) {
    const InstalledLayout installed(programs.path() / "My Prefix");
    AutostartLoginItem launcher_item(installed.launcher);

    // An entry an older version wrote for its own folder: after an update, login would start it.
    ASSERT_TRUE(AutostartLoginItem(installed.version("0.1.0")).set_enabled(true).has_value());
    EXPECT_EQ(launcher_item.point_at_program().value(), true);
    EXPECT_EQ(load_entry(entry()).argv, (std::vector<std::string>{installed.launcher.string(), "--background"}));
    EXPECT_TRUE(glib_accepts(entry())) << read_text(entry());
    // Once right it is left alone.
    EXPECT_EQ(launcher_item.point_at_program().value(), false);

    // No entry, or one the user switched off, stays as it is: repairing never turns login on.
    const std::string off = "[Desktop Entry]\nType=Application\nExec=/old/ticktally --background\nHidden=true\n";
    write_text(entry(), off);
    EXPECT_EQ(launcher_item.point_at_program().value(), false);
    EXPECT_EQ(read_text(entry()), off);
    fs::remove(entry());
    EXPECT_EQ(launcher_item.point_at_program().value(), false);
    EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(AutostartTest, RefusesAProgramPathNoEntryCanHold) {
    // A line feed would end the Exec line early; bytes that are not UTF-8 make the whole file invalid.
    for (const std::string name : {"tick\ntally", "tick\ttally", "tick\xfftally"}) {
        AutostartLoginItem item(make_program(programs.path() / name));
        EXPECT_FALSE(item.set_enabled(true).has_value());
        EXPECT_FALSE(fs::exists(entry()));
    }
}

TEST_F(AutostartTest, FailuresCarryTheSystemMessage) {
    AutostartLoginItem item(make_program(programs.path() / "ticktally"));

    // A directory where the entry belongs can be neither read nor removed nor replaced.
    fs::create_directories(entry() / "inside");
    auto read = item.is_enabled();
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().find(errno_text(EISDIR)), std::string::npos) << read.error();
    auto off = item.set_enabled(false);
    ASSERT_FALSE(off.has_value());
    EXPECT_NE(off.error().find(errno_text(EISDIR)), std::string::npos) << off.error();
    auto on = item.set_enabled(true);
    ASSERT_FALSE(on.has_value());
    EXPECT_NE(on.error().find(errno_text(EISDIR)), std::string::npos) << on.error();
    EXPECT_TRUE(fs::is_directory(entry()));

    // A file where the autostart folder belongs.
    fs::remove_all(config.path() / "autostart");
    write_text(config.path() / "autostart", "not a folder");
    auto blocked = item.set_enabled(true);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_NE(blocked.error().find(config.path().string()), std::string::npos) << blocked.error();
    auto blocked_read = item.is_enabled();
    ASSERT_FALSE(blocked_read.has_value());
    EXPECT_NE(blocked_read.error().find(errno_text(ENOTDIR)), std::string::npos) << blocked_read.error();
}

}  // namespace
}  // namespace tt
