// `cmake --install --strip` (what `make install` runs) into a prefix holding a space, read back as the
// desktop reads it: desktop-file-validate, GIO's loader, the icon files, the installed program run
// from its launcher, and `make uninstall` afterwards.
#ifdef TT_INSTALL_BUILD

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/autostart_login_item.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/test_app.h"

namespace tt {
namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program with exactly the environment given (plus PATH), as a desktop session would start it.
Ran run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    Ran ran;
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait_status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), envp.data(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                      &wait_status, &error)) {
        ADD_FAILURE() << args[0] << ": " << error->message;
        g_error_free(error);
        return ran;
    }
    ran.out = out ? out : "";
    ran.err = err ? err : "";
    g_free(out);
    g_free(err);
    if (WIFEXITED(wait_status)) ran.status = WEXITSTATUS(wait_status);
    return ran;
}


// Everything under `root` (a folder with a trailing slash), relative to it; nothing when it is gone.
std::vector<std::string> entries_under(const fs::path& root) {
    std::vector<std::string> entries;
    if (!fs::exists(root)) return entries;
    for (const auto& e : fs::recursive_directory_iterator(root))
        entries.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    std::ranges::sort(entries);
    return entries;
}

TEST(InstalledAppTest, InstallsAStrippedProgramAValidEntryAndTrueSizeIconsAndUninstallsThem) {
    test::TempDir root;
    const fs::path prefix = root.path() / "Ticktally Prefix";
    const fs::path config = root.path() / "config";
    const Ran installed = run({TT_CMAKE, "--install", TT_INSTALL_BUILD, "--prefix", prefix.string(), "--strip"});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const fs::path launcher = prefix / "bin" / "ticktally";
    const fs::path program = prefix / "lib/ticktally/current/ticktally";

    {
        SCOPED_TRACE("the desktop entry");
        const fs::path entry = prefix / "share/applications/hk.fernbrook.ticktally.desktop";
        const Ran validated = run({"desktop-file-validate", entry.string()});
        EXPECT_EQ(validated.status, 0) << validated.out << validated.err;
        EXPECT_EQ(validated.out + validated.err, "");
        // GIO (menus, docks) refuses an entry whose program it cannot find: the space must be quoted.
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr) << read_text(entry);
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr));
        EXPECT_EQ(std::string(argv[0]), launcher.string());
        EXPECT_EQ(argv[1], nullptr);
        g_strfreev(argv);
        const char* wm_class = g_desktop_app_info_get_startup_wm_class(info);
        EXPECT_STREQ(wm_class, "hk.fernbrook.ticktally");
        gchar* icon = g_desktop_app_info_get_string(info, "Icon");
        EXPECT_STREQ(icon, "hk.fernbrook.ticktally");
        g_free(icon);
        g_object_unref(info);
    }

    {
        SCOPED_TRACE("the icons");
        const fs::path hicolor = prefix / "share/icons/hicolor";
        for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
            const fs::path png = hicolor / fmt::format("{0}x{0}", size) / "apps/hk.fernbrook.ticktally.png";
            gint width = 0;
            gint height = 0;
            GdkPixbufFormat* format = gdk_pixbuf_get_file_info(png.c_str(), &width, &height);
            ASSERT_NE(format, nullptr) << png;
            EXPECT_EQ(width, size) << png;
            EXPECT_EQ(height, size) << png;
        }
        const fs::path svg = hicolor / "scalable/apps/hk.fernbrook.ticktally.svg";
        GError* error = nullptr;
        GdkPixbuf* scalable = gdk_pixbuf_new_from_file_at_size(svg.c_str(), 512, 512, &error);
        ASSERT_NE(scalable, nullptr) << (error ? error->message : "");
        EXPECT_EQ(gdk_pixbuf_get_width(scalable), 512);
        g_object_unref(scalable);
        gchar* cache_tool = g_find_program_in_path("gtk-update-icon-cache");
        if (cache_tool) {
            EXPECT_TRUE(fs::is_regular_file(hicolor / "icon-theme.cache"));
        }
        g_free(cache_tool);
    }

    {
        SCOPED_TRACE("the program");
        const Ran sections = run({"readelf", "--section-headers", "--wide", program.string()});
        ASSERT_EQ(sections.status, 0) << sections.err;
        EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos);
        EXPECT_EQ(sections.out.find(".symtab"), std::string::npos);
        EXPECT_LT(fs::file_size(program), fs::file_size(fs::path(TT_INSTALL_BUILD) / "ticktally"));

        // Options are answered before any window or D-Bus name: without a display or a session bus.
        const std::vector<std::string> bare = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                                               "XDG_CONFIG_HOME=" + config.string(), "HOME=" + root.path().string()};
        const Ran version = run({launcher.string(), "--version"}, bare);
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_EQ(version.out, "Ticktally " TT_VERSION "\n");
        for (const char* help : {"--help", "-h"}) {
            const Ran usage = run({launcher.string(), "--background", help}, bare);
            EXPECT_EQ(usage.status, 0) << help << usage.err;
            EXPECT_TRUE(usage.out.starts_with("Usage: ticktally ")) << usage.out;
            EXPECT_EQ(usage.err, "");
        }
        for (const char* wrong : {"--frobnicate", "-x", "later"}) {
            const Ran refused = run({launcher.string(), wrong}, bare);
            EXPECT_EQ(refused.status, 2) << wrong;
            EXPECT_EQ(refused.out, "");
            EXPECT_NE(refused.err.find(wrong), std::string::npos) << refused.err;
            EXPECT_EQ(std::ranges::count(refused.err, '\n'), 1) << refused.err;
        }
        EXPECT_FALSE(fs::exists(config)) << "a run that only answered an option touched the configuration";
    }

    {
        SCOPED_TRACE("make uninstall");
        test::ScopedEnv env;
        env.set("XDG_CONFIG_HOME", config.string());
        const fs::path autostart = config / "autostart/hk.fernbrook.ticktally.desktop";
        const auto uninstall = [&] {
            return run({"make", "-s", "-C", TT_SOURCE_DIR, "uninstall", "PREFIX=" + prefix.string(),
                        "XDG_CONFIG_HOME=" + config.string()});
        };
        // A login entry for a program elsewhere is not the removed program's: it stays. Another program's
        // icon and menu entry in the prefix stay too, with the folders that hold them and the theme's
        // icon cache; the folders install made that are left empty go.
        ASSERT_TRUE(AutostartLoginItem(root.path() / "elsewhere" / "ticktally").set_enabled(true).has_value());
        const std::vector<fs::path> others = {prefix / "share/icons/hicolor/48x48/apps/other-app.png",
                                              prefix / "share/applications/other-app.desktop"};
        for (const fs::path& other : others) std::ofstream(other) << "another program's\n";
        Ran removed = uninstall();
        ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
        EXPECT_TRUE(fs::exists(autostart));
        std::vector<std::string> left = entries_under(prefix);
        const bool cached = std::erase(left, "share/icons/hicolor/icon-theme.cache") == 1;
        EXPECT_EQ(left, (std::vector<std::string>{
                            "share/",
                            "share/applications/",
                            "share/applications/other-app.desktop",
                            "share/icons/",
                            "share/icons/hicolor/",
                            "share/icons/hicolor/48x48/",
                            "share/icons/hicolor/48x48/apps/",
                            "share/icons/hicolor/48x48/apps/other-app.png",
                        }));
        gchar* cache_tool = g_find_program_in_path("gtk-update-icon-cache");
        EXPECT_EQ(cached, cache_tool != nullptr);
        g_free(cache_tool);

        // Once nothing else is there, the prefix is left empty: no folder, no icon cache of no icons.
        for (const fs::path& other : others) fs::remove(other);
        removed = uninstall();
        ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
        EXPECT_EQ(entries_under(prefix), std::vector<std::string>{});

        // The entry of the installed app (its launcher, or a version folder an older one named) goes too.
        for (const fs::path& named : {launcher, prefix / "lib/ticktally/versions/0.1.0/ticktally"}) {
            ASSERT_TRUE(AutostartLoginItem(named).set_enabled(true).has_value());
            removed = uninstall();
            ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
            EXPECT_FALSE(fs::exists(autostart)) << named;
        }
    }
}

}  // namespace
}  // namespace tt

#endif
