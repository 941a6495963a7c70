#pragma once
// The desktop on Linux: GTK windows, each with a WebKitGTK web view on one shared web context. Pages
// come from the embedded front end through the app's own scheme (app://localhost/), under the content
// security policy; their commands arrive through the invoke bridge and events go back as DOM events.
// Every call but `run_on_main` is made on the main thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "platform/invoke.h"

namespace tt {

class GtkDesktop final : public Desktop {
public:
    struct Options {
        std::string invoke_key;    // this launch's key; the bridge refuses messages without it
        bool automation = false;   // open to WebDriver: views are created controlled by automation
        bool devtools = false;     // the web inspector and the full context menu
        std::string product_name;  // as automation reports the application
        std::uint64_t version_major = 0, version_minor = 0, version_patch = 0;
        std::function<void()> stop_loop;  // ends the event loop (exit_loop)
        // Where WebKit keeps the pages' storage and its caches; WebKit's own folders when empty.
        std::string website_data_dir;
        // The workers of the pool that runs the commands on a worker, and what the command table says of
        // each command before it runs (every command answers small without it).
        std::size_t workers = 2;
        std::function<CommandShape(std::string_view name)> command_shape;
    };
    // Finds the command and answers through the responder; false when there is no such command.
    using InvokeHandler = std::function<bool(std::string_view name, std::string_view args_json, Responder respond)>;
    using WindowEventHandler = std::function<void(std::string_view label, WindowEvent event)>;

    // Needs GTK to be initialised. Makes the web context and registers the app scheme; no window yet.
    static std::expected<std::unique_ptr<GtkDesktop>, std::string> create(Options options);
    ~GtkDesktop() override;
    GtkDesktop(const GtkDesktop&) = delete;
    GtkDesktop& operator=(const GtkDesktop&) = delete;

    // Until these are set, invokes answer as unknown commands and window events are dropped.
    void set_invoke_handler(InvokeHandler handler);
    void set_window_event_handler(WindowEventHandler handler);
    // Ctrl+Q in one of the app's windows: the app's own quit request.
    void set_quit_request_handler(std::function<void()> handler);

    // The code given to the last exit_loop (0 before).
    int exit_code() const;

    bool has_window(std::string_view label) override;
    std::expected<void, std::string> create_window(const WindowOptions& options) override;
    std::expected<void, std::string> show_window(std::string_view label) override;
    std::expected<void, std::string> hide_window(std::string_view label) override;
    std::expected<void, std::string> focus_window(std::string_view label) override;
    std::expected<void, std::string> unminimize_window(std::string_view label) override;
    std::expected<void, std::string> close_window(std::string_view label) override;
    std::expected<bool, std::string> is_window_visible(std::string_view label) override;
    std::expected<double, std::string> scale_factor(std::string_view label) override;
    std::expected<PhysicalSize, std::string> inner_size(std::string_view label) override;
    std::expected<PhysicalSize, std::string> outer_size(std::string_view label) override;
    std::expected<PhysicalPosition, std::string> outer_position(std::string_view label) override;
    std::expected<void, std::string> set_outer_position(std::string_view label, PhysicalPosition position) override;
    std::expected<void, std::string> set_inner_size(std::string_view label, PhysicalSize size) override;
    std::optional<PhysicalRect> work_area(PhysicalPosition point) override;
    std::expected<void, std::string> set_activation_policy(ActivationPolicy policy) override;

    void emit(std::string_view event, const std::string& payload_json) override;
    std::expected<void, std::string> open_url(const std::string& url) override;
    void run_on_main(std::function<void()> task) override;
    void exit_loop(int code) override;

    struct Impl;

private:
    explicit GtkDesktop(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tt
