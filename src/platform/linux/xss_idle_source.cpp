#include "platform/linux/xss_idle_source.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <fmt/format.h>

namespace tt {

struct XssIdleSource::Connection {
    Display* display = nullptr;
    bool has_extension = false;
    XScreenSaverInfo* info = nullptr;

    ~Connection() {
        if (info) XFree(info);
        if (display) XCloseDisplay(display);
    }
};

XssIdleSource::XssIdleSource() = default;
XssIdleSource::~XssIdleSource() = default;

std::expected<std::uint64_t, std::string> XssIdleSource::idle_seconds() {
    std::lock_guard lock(mutex_);
    if (!connection_) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            const char* name = XDisplayName(nullptr);
            return std::unexpected(fmt::format("can't open the X display \"{}\"", name ? name : ""));
        }
        auto connection = std::make_unique<Connection>();
        connection->display = display;
        int event_base = 0;
        int error_base = 0;
        connection->has_extension = XScreenSaverQueryExtension(display, &event_base, &error_base) != 0;
        if (connection->has_extension) connection->info = XScreenSaverAllocInfo();
        connection_ = std::move(connection);
    }
    if (!connection_->has_extension)
        return std::unexpected(std::string("the X server has no MIT-SCREEN-SAVER extension"));
    if (!connection_->info) return std::unexpected(std::string("out of memory for the screen saver info"));
    if (XScreenSaverQueryInfo(connection_->display, DefaultRootWindow(connection_->display), connection_->info) == 0)
        return std::unexpected(std::string("the X server did not answer the idle time"));
    // Milliseconds since the last input, truncated to whole seconds.
    return static_cast<std::uint64_t>(connection_->info->idle) / 1000;
}

}  // namespace tt
