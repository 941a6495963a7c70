// The tray icon on a real session bus, read the way a tray host reads it: over a connection of its own,
// with the test watcher program (tt_sni_watcher) standing in for the desktop's StatusNotifierWatcher.
// Run through scripts/with-keyring (ctest does), which gives the process its own session bus.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/sni_tray.h"
#include "platform/linux/tray_icons.h"

namespace tt {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

std::string item_name() { return fmt::format("org.kde.StatusNotifierItem-{}-1", static_cast<long>(getpid())); }
std::string registered_line() { return "registered " + item_name() + kItemPath; }

// Runs the main context until `done` holds. The watchdog only ends a wait that would never end, so a
// fault shows as a failed expectation rather than a hung test.
bool pump_until(const std::function<bool()>& done) {
    bool expired = false;
    const guint watchdog = g_timeout_add_seconds(
        20,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(watchdog);
    return done();
}

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A connection of the test's own, as a tray host has. Calls are asynchronous and wait by running the
// main context, because the item answers on that same context.
class Host {
public:
    Host() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address) {
            bus_ = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        if (!bus_) {
            ADD_FAILURE() << "no session bus: " << (error ? error->message : "?");
            if (error) g_error_free(error);
        }
    }
    ~Host() {
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    GDBusConnection* bus() const { return bus_; }

    struct Reply {
        VariantPtr value;
        std::string error;
    };

    Reply call(const std::string& name, const std::string& path, const char* interface, const char* method,
               GVariant* parameters, const char* reply_type) {
        struct Pending {
            bool done = false;
            Reply reply;
        } pending;
        g_dbus_connection_call(
            bus_, name.c_str(), path.c_str(), interface, method, parameters, G_VARIANT_TYPE(reply_type),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                GError* error = nullptr;
                p->reply.value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
                if (error) {
                    p->reply.error = error->message;
                    g_error_free(error);
                }
                p->done = true;
            },
            &pending);
        // The reply always comes (at the latest as a timeout error), so the context is run until it has.
        while (!pending.done) g_main_context_iteration(nullptr, TRUE);
        return std::move(pending.reply);
    }

    // The value of one property of the item, or nothing (with a failure) when it cannot be read.
    VariantPtr item_property(const char* property) {
        Reply reply = call(item_name(), kItemPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kItemInterface, property), "(v)");
        if (!reply.value) {
            ADD_FAILURE() << property << ": " << reply.error;
            return nullptr;
        }
        GVariant* inner = nullptr;
        g_variant_get(reply.value.get(), "(v)", &inner);
        return VariantPtr(inner);
    }

    std::string item_string(const char* property) {
        VariantPtr v = item_property(property);
        if (!v) return "<unreadable>";
        if (!g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) &&
            !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH))
            return "<not a string>";
        return g_variant_get_string(v.get(), nullptr);
    }

    // The title of the ToolTip property (its third member).
    std::string tooltip_title() {
        VariantPtr v = item_property("ToolTip");
        if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE("(sa(iiay)ss)"))) return "<unreadable>";
        const gchar* title = nullptr;
        g_variant_get(v.get(), "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
        return title;
    }

    // Every signal of the item's interface the host has seen, in order: its name, and for a label its text.
    void watch_item_signals() {
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, nullptr, kItemInterface, nullptr, kItemPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* args,
               gpointer data) {
                std::string seen = signal;
                const gchar* first = nullptr;
                if (g_variant_n_children(args) > 0 && g_variant_is_of_type(args, G_VARIANT_TYPE("(ss)"))) {
                    g_variant_get_child(args, 0, "&s", &first);
                    seen += std::string(" ") + first;
                }
                static_cast<Host*>(data)->signals_.push_back(seen);
            },
            this, nullptr);
        // The match rule goes to the bus ahead of this call: once the answer is in, no signal can slip by.
        const Reply ping = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                nullptr, "(s)");
        EXPECT_TRUE(ping.value) << ping.error;
    }
    const std::vector<std::string>& signals() const { return signals_; }

    void unsubscribe() {
        if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        subscription_ = 0;
    }

private:
    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    std::vector<std::string> signals_;
};

// The watcher program with its standard output read line by line on the main context.
class WatcherProcess {
public:
    explicit WatcherProcess(Host& host) : host_(host) {
        GError* error = nullptr;
        process_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, TT_SNI_WATCHER, nullptr);
        if (!process_) {
            ADD_FAILURE() << "can't start the watcher: " << error->message;
            g_error_free(error);
            ended_ = true;
            return;
        }
        out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        read_next();
        name_watch_ = g_bus_watch_name_on_connection(
            host_.bus(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
                static_cast<WatcherProcess*>(data)->owns_name_ = true;
            },
            [](GDBusConnection*, const gchar*, gpointer data) { static_cast<WatcherProcess*>(data)->owns_name_ = false; },
            this, nullptr);
        EXPECT_TRUE(pump_until([&] { return owns_name_ || ended_; })) << "the watcher never took its name";
    }

    ~WatcherProcess() { stop(); }
    WatcherProcess(const WatcherProcess&) = delete;
    WatcherProcess& operator=(const WatcherProcess&) = delete;

    // Ends the program and waits until its name has left the bus and its output has ended.
    void stop() {
        if (process_) {
            g_subprocess_send_signal(process_, SIGTERM);
            EXPECT_TRUE(pump_until([&] { return ended_ && !owns_name_; })) << "the watcher did not end";
            EXPECT_TRUE(g_subprocess_wait_check(process_, nullptr, nullptr));
            g_object_unref(out_);
            g_object_unref(process_);
            process_ = nullptr;
        }
        if (name_watch_) g_bus_unwatch_name(name_watch_);
        name_watch_ = 0;
    }

    bool saw(const std::string& line) const {
        for (const std::string& l : lines_)
            if (l == line) return true;
        return false;
    }
    bool wait_for(const std::string& line) {
        return pump_until([&] { return saw(line) || ended_; }) && saw(line);
    }
    const std::vector<std::string>& lines() const { return lines_; }

    std::vector<std::string> registered_items() {
        Host::Reply reply = host_.call(kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                                       "Get",
                                       g_variant_new("(ss)", kWatcherName, "RegisteredStatusNotifierItems"), "(v)");
        std::vector<std::string> items;
        if (!reply.value) {
            ADD_FAILURE() << reply.error;
            return items;
        }
        GVariant* list = nullptr;
        g_variant_get(reply.value.get(), "(v)", &list);
        gsize n = 0;
        const gchar** strings = g_variant_get_strv(list, &n);
        for (gsize i = 0; i < n; ++i) items.emplace_back(strings[i]);
        g_free(strings);
        g_variant_unref(list);
        return items;
    }

private:
    void read_next() {
        g_data_input_stream_read_line_async(
            out_, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<WatcherProcess*>(data);
                gchar* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result,
                                                                        nullptr, nullptr);
                if (!line) {
                    self->ended_ = true;
                    return;
                }
                self->lines_.emplace_back(line);
                g_free(line);
                self->read_next();
            },
            this);
    }

    Host& host_;
    GSubprocess* process_ = nullptr;
    GDataInputStream* out_ = nullptr;
    guint name_watch_ = 0;
    bool owns_name_ = false;
    bool ended_ = false;
    std::vector<std::string> lines_;
};

// One menu entry as the host's layout shows it, with dbusmenu's defaults filled in.
struct LayoutItem {
    std::int32_t id = 0;
    std::string type = "standard";
    std::string label;
    bool enabled = true;
};

class SniTrayTest : public testing::Test {
protected:
    void SetUp() override {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address) GTEST_SKIP() << "no session bus: run through scripts/with-keyring";
        host_ = std::make_unique<Host>();
    }
    void TearDown() override {
        tray_.reset();
        if (host_) host_->unsubscribe();
    }

    void create_tray(std::string icon_theme_path = {}) {
        SniTray::Callbacks callbacks;
        callbacks.on_activate = [this](int x, int y) { activations_.emplace_back(x, y); };
        callbacks.on_menu = [this](const std::string& id) {
            menu_ids_.push_back(id);
            if (on_menu_) on_menu_(id);
        };
        auto tray = SniTray::create(std::move(callbacks), std::move(icon_theme_path));
        ASSERT_TRUE(tray) << tray.error();
        tray_ = std::move(*tray);
    }

    std::string menu_path() { return host_->item_string("Menu"); }

    // GetLayout of the whole menu. The menu server exports itself once the bus is at hand, so the first
    // calls may find nothing yet.
    std::vector<LayoutItem> layout() {
        const std::string path = menu_path();
        Host::Reply reply;
        pump_until([&] {
            reply = host_->call(item_name(), path, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
            return reply.value != nullptr;
        });
        std::vector<LayoutItem> items;
        if (!reply.value) {
            ADD_FAILURE() << "GetLayout: " << reply.error;
            return items;
        }
        GVariant* root = g_variant_get_child_value(reply.value.get(), 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            GVariant* props = g_variant_get_child_value(child, 1);
            LayoutItem item;
            g_variant_get_child(child, 0, "i", &item.id);
            const gchar* text = nullptr;
            if (g_variant_lookup(props, "type", "&s", &text)) item.type = text;
            if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
            gboolean enabled = TRUE;
            if (g_variant_lookup(props, "enabled", "b", &enabled)) item.enabled = enabled;
            items.push_back(item);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        return items;
    }

    std::int32_t menu_id_of(const std::string& label) {
        for (const LayoutItem& item : layout())
            if (item.label == label) return item.id;
        ADD_FAILURE() << "no menu item \"" << label << "\"";
        return -1;
    }

    Host::Reply click(std::int32_t id) {
        return host_->call(item_name(), menu_path(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
    }

    std::unique_ptr<Host> host_;
    std::unique_ptr<SniTray> tray_;
    std::vector<std::pair<int, int>> activations_;
    std::vector<std::string> menu_ids_;
    std::function<void(const std::string&)> on_menu_;
};

const std::vector<MenuItem> kMenu = {
    {"recent-header", "Clock on", false, false},
    {"recent-0", "fix_login_bug \u00b7 Acme \u203a Dev", true, false},
    {"", "", true, true},
    {"workspace", "Open Ticktally Window", true, false},
    {"about", "About Ticktally", true, false},
    {"", "", true, true},
    {"quit", "Quit Ticktally", true, false},
};

TEST_F(SniTrayTest, RegistersWithEachWatcherThatAppears) {
    create_tray();
    // No watcher yet: the first one to appear is told about the item, and so is the next after it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        WatcherProcess watcher(*host_);
        ASSERT_TRUE(watcher.wait_for(registered_line())) << testing::PrintToString(watcher.lines());
        EXPECT_EQ(watcher.registered_items(), std::vector<std::string>{item_name() + kItemPath});
    }
}

TEST_F(SniTrayTest, RegistersWithAWatcherAlreadyThereAndLeavesWithTheTray) {
    WatcherProcess watcher(*host_);
    create_tray();
    ASSERT_TRUE(watcher.wait_for(registered_line())) << testing::PrintToString(watcher.lines());
    // The released name tells the watcher the item is gone.
    tray_.reset();
    EXPECT_TRUE(watcher.wait_for("unregistered " + item_name() + kItemPath));
    EXPECT_TRUE(watcher.registered_items().empty());
    // The name is free again for a new tray.
    create_tray();
    EXPECT_TRUE(pump_until([&] {
        int n = 0;
        for (const std::string& line : watcher.lines()) n += line == registered_line();
        return n == 2;
    }));
}

TEST_F(SniTrayTest, ASecondTrayInTheProcessIsRefused) {
    create_tray();
    auto second = SniTray::create({});
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().starts_with("tray: ")) << second.error();
    // The refused one has taken nothing away from the first.
    EXPECT_EQ(host_->item_string("Id"), "ticktally");
    const Host::Reply reply =
        host_->call(item_name(), kItemPath, kItemInterface, "Activate", g_variant_new("(ii)", 3, 4), "()");
    ASSERT_TRUE(reply.value) << reply.error;
    ASSERT_TRUE(pump_until([&] { return !activations_.empty(); }));
    EXPECT_EQ(activations_, (std::vector<std::pair<int, int>>{{3, 4}}));
}

TEST_F(SniTrayTest, PropertiesDescribeTheItem) {
    create_tray();
    const std::vector<std::pair<const char*, std::string>> strings = {
        {"Category", "ApplicationStatus"}, {"Id", "ticktally"},    {"Title", "Ticktally"},
        {"Status", "Active"},              {"XAyatanaLabel", ""}, {"IconName", ""},
    };
    for (const auto& [property, expected] : strings) EXPECT_EQ(host_->item_string(property), expected) << property;
    EXPECT_EQ(host_->tooltip_title(), "Ticktally");

    VariantPtr is_menu = host_->item_property("ItemIsMenu");
    ASSERT_TRUE(is_menu);
    ASSERT_TRUE(g_variant_is_of_type(is_menu.get(), G_VARIANT_TYPE_BOOLEAN));
    EXPECT_FALSE(g_variant_get_boolean(is_menu.get())) << "a left click must reach Activate";

    VariantPtr menu = host_->item_property("Menu");
    ASSERT_TRUE(menu);
    EXPECT_TRUE(g_variant_is_of_type(menu.get(), G_VARIANT_TYPE_OBJECT_PATH));
}

TEST_F(SniTrayTest, TheLabelFollowsTheTitleAndTheToolTipItsOwnText) {
    create_tray();
    host_->watch_item_signals();
    struct Case {
        std::optional<std::string> title;
        std::string label;
    };
    const std::vector<Case> titles = {
        {"1:05 \u21913", "1:05 \u21913"},
        {"27:00", "27:00"},
        {std::nullopt, ""},
        {"\u21912", "\u21912"},
        {std::string("0:0\xff"), "0:0\ufffd"},
    };
    std::vector<std::string> expected;
    for (const Case& c : titles) {
        SCOPED_TRACE(c.label);
        tray_->set_title(c.title);
        // Setting the same title again changes nothing and announces nothing.
        tray_->set_title(c.title);
        expected.push_back("XAyatanaNewLabel " + c.label);
        ASSERT_TRUE(pump_until([&] { return host_->signals().size() >= expected.size(); }));
        EXPECT_EQ(host_->item_string("XAyatanaLabel"), c.label);
        EXPECT_EQ(host_->tooltip_title(), "Ticktally") << "the title is not the tooltip";
    }
    const std::vector<std::pair<std::string, std::string>> tooltips = {
        {"Ticktally \u00b7 1:15 \u00b7 Homepage", "Ticktally \u00b7 1:15 \u00b7 Homepage"},
        {"Ticktally \u00b7 0:0\xff", "Ticktally \u00b7 0:0\ufffd"},
        {"", "Ticktally"},
    };
    for (const auto& [tooltip, shown] : tooltips) {
        SCOPED_TRACE(shown);
        tray_->set_tooltip(tooltip);
        tray_->set_tooltip(tooltip);
        expected.push_back("NewToolTip");
        ASSERT_TRUE(pump_until([&] { return host_->signals().size() >= expected.size(); }));
        EXPECT_EQ(host_->tooltip_title(), shown);
    }
    // The tooltip already reads "Ticktally": setting it again announces nothing.
    tray_->set_tooltip("Ticktally");
    // Signals arrive in order: once this one is in, any extra announcement would have come before it.
    tray_->set_image(TrayImage::Blink0);
    expected.push_back("NewIcon");
    ASSERT_TRUE(pump_until([&] { return host_->signals().size() >= expected.size(); }));
    EXPECT_EQ(host_->signals(), expected);
}

TEST_F(SniTrayTest, EachImageIsA32By32PixmapOfALightGlyphWithADarkOutline) {
    create_tray();
    host_->watch_item_signals();
    std::vector<std::vector<std::uint8_t>> seen;
    std::size_t new_icons = 0;
    for (TrayImage image : {TrayImage::Normal, TrayImage::Blink0, TrayImage::Blink1, TrayImage::Normal}) {
        SCOPED_TRACE(static_cast<int>(image));
        tray_->set_image(image);
        if (!seen.empty()) {
            // Every change is announced before the host reads the icon again.
            ++new_icons;
            ASSERT_TRUE(pump_until([&] { return host_->signals().size() == new_icons; }));
            EXPECT_EQ(host_->signals().back(), "NewIcon");
        }
        VariantPtr pixmaps = host_->item_property("IconPixmap");
        ASSERT_TRUE(pixmaps);
        ASSERT_TRUE(g_variant_is_of_type(pixmaps.get(), G_VARIANT_TYPE("a(iiay)")));
        ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
        gint32 width = 0, height = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
        EXPECT_EQ(width, 32);
        EXPECT_EQ(height, 32);
        gsize n = 0;
        const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
        std::vector<std::uint8_t> argb(data, data + n);
        g_variant_unref(bytes);
        ASSERT_EQ(argb.size(), 32u * 32u * 4u);

        int glyph = 0, outline = 0, other = 0;
        auto is = [&argb](std::size_t i, std::uint32_t rgb) {
            // Alpha first (network byte order), then the colour.
            return argb[i] == 0xff && argb[i + 1] == (rgb >> 16 & 0xff) && argb[i + 2] == (rgb >> 8 & 0xff) &&
                   argb[i + 3] == (rgb & 0xff);
        };
        for (std::size_t i = 0; i < argb.size(); i += 4) {
            const bool clear = argb[i] == 0 && argb[i + 1] == 0 && argb[i + 2] == 0 && argb[i + 3] == 0;
            glyph += is(i, kTrayGlyphColour);
            outline += is(i, kTrayOutlineColour);
            other += !clear && !is(i, kTrayGlyphColour) && !is(i, kTrayOutlineColour);
        }
        EXPECT_EQ(glyph, 388);
        EXPECT_GT(outline, 0);
        EXPECT_EQ(other, 0);
        seen.push_back(std::move(argb));
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[0], seen[2]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_EQ(seen[0], seen[3]);
    // The same image again is no change.
    tray_->set_image(TrayImage::Normal);
    tray_->set_image(TrayImage::Blink1);
    ASSERT_TRUE(pump_until([&] { return host_->signals().size() > new_icons; }));
    EXPECT_EQ(host_->signals().size(), new_icons + 1);
}

TEST_F(SniTrayTest, WithAnIconFolderTheItemNamesTheSymbolicIconOfEachImage) {
    create_tray("/run/icons");
    EXPECT_EQ(host_->item_string("IconThemePath"), "/run/icons");
    for (TrayImage image : {TrayImage::Normal, TrayImage::Blink0, TrayImage::Blink1}) {
        tray_->set_image(image);
        EXPECT_EQ(host_->item_string("IconName"), tray_icon_name(image));
    }
    // The pixmap stays for hosts that do not look the name up.
    VariantPtr pixmaps = host_->item_property("IconPixmap");
    ASSERT_TRUE(pixmaps);
    EXPECT_EQ(g_variant_n_children(pixmaps.get()), 1u);
}

TEST_F(SniTrayTest, MenuLayoutListsTheItemsAndIsReplacedAsAWhole) {
    create_tray();
    ASSERT_TRUE(tray_->set_menu(kMenu));
    std::vector<LayoutItem> items = layout();
    ASSERT_EQ(items.size(), kMenu.size());
    for (std::size_t i = 0; i < kMenu.size(); ++i) {
        SCOPED_TRACE(i);
        if (kMenu[i].separator) {
            EXPECT_EQ(items[i].type, "separator");
            continue;
        }
        EXPECT_EQ(items[i].type, "standard");
        EXPECT_EQ(items[i].enabled, kMenu[i].enabled);
    }
    EXPECT_EQ(items[0].label, "Clock on");
    // An underscore is doubled so the host shows it instead of taking it for an access key.
    EXPECT_EQ(items[1].label, "fix__login__bug \u00b7 Acme \u203a Dev");
    EXPECT_EQ(items[3].label, "Open Ticktally Window");
    EXPECT_EQ(items[6].label, "Quit Ticktally");

    const std::vector<MenuItem> without_recents(kMenu.begin() + 3, kMenu.end());
    ASSERT_TRUE(tray_->set_menu(without_recents));
    pump_until([&] { return layout().size() == without_recents.size(); });
    items = layout();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].label, "Open Ticktally Window");
    EXPECT_EQ(items[2].type, "separator");

    auto refused = tray_->set_menu({{"bad", std::string("caf\xe9"), true, false}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "tray: the text of menu item \"bad\" is not UTF-8");
    EXPECT_EQ(layout().size(), 4u) << "a refused menu leaves the old one";
}

TEST_F(SniTrayTest, ActivateReachesTheCallbackWithThePoint) {
    create_tray();
    const std::vector<std::pair<int, int>> points = {{1830, 12}, {0, 0}, {-40, 2070}};
    for (const auto& [x, y] : points) {
        const Host::Reply reply =
            host_->call(item_name(), kItemPath, kItemInterface, "Activate", g_variant_new("(ii)", x, y), "()");
        ASSERT_TRUE(reply.value) << reply.error;
    }
    ASSERT_TRUE(pump_until([&] { return activations_.size() == points.size(); }));
    EXPECT_EQ(activations_, points);

    // The other clicks and the wheel are answered and start nothing.
    for (const char* method : {"SecondaryActivate", "ContextMenu"}) {
        const Host::Reply reply =
            host_->call(item_name(), kItemPath, kItemInterface, method, g_variant_new("(ii)", 5, 5), "()");
        EXPECT_TRUE(reply.value) << method << ": " << reply.error;
    }
    const Host::Reply scroll =
        host_->call(item_name(), kItemPath, kItemInterface, "Scroll", g_variant_new("(is)", 1, "vertical"), "()");
    EXPECT_TRUE(scroll.value) << scroll.error;
    EXPECT_EQ(activations_.size(), points.size());
    EXPECT_TRUE(menu_ids_.empty());
}

TEST_F(SniTrayTest, MenuClickReachesTheCallbackWithTheId) {
    create_tray();
    ASSERT_TRUE(tray_->set_menu(kMenu));
    // The app rebuilds the menu from inside its menu handler: the click's own item goes away under it.
    on_menu_ = [this](const std::string& id) {
        if (id == "recent-0") {
            ASSERT_TRUE(tray_->set_menu(std::vector<MenuItem>(kMenu.begin() + 3, kMenu.end())));
        }
    };

    const Host::Reply first = click(menu_id_of("fix__login__bug \u00b7 Acme \u203a Dev"));
    ASSERT_TRUE(first.value) << first.error;
    ASSERT_TRUE(pump_until([&] { return menu_ids_.size() == 1; }));
    EXPECT_EQ(menu_ids_[0], "recent-0");

    ASSERT_TRUE(pump_until([&] { return layout().size() == 4; }));
    const Host::Reply second = click(menu_id_of("About Ticktally"));
    ASSERT_TRUE(second.value) << second.error;
    ASSERT_TRUE(pump_until([&] { return menu_ids_.size() == 2; }));
    EXPECT_EQ(menu_ids_[1], "about");

    const Host::Reply third = click(menu_id_of("Quit Ticktally"));
    ASSERT_TRUE(third.value) << third.error;
    ASSERT_TRUE(pump_until([&] { return menu_ids_.size() == 3; }));
    EXPECT_EQ(menu_ids_[2], "quit");
}

}  // namespace
}  // namespace tt
