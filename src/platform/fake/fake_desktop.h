#pragma once
// A desktop that records what it is asked: windows with their options, geometry and visibility, the
// activation policy, emitted events, opened addresses and the loop's exit. Work handed to the main thread
// from another thread waits in a queue until the test runs it (`run_pending`), as the event loop would;
// the thread that made the fake is its main thread. A window closed through `close_window` reports its
// close request and its destruction to `on_window_event`, as the real shell does.
#include <cmath>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop.h"

namespace tt {

class FakeDesktop final : public Desktop {
public:
    struct Window {
        WindowOptions options;
        bool visible = false;
        bool minimized = false;
        double scale = 1.0;
        PhysicalPosition position;
        PhysicalSize inner;
        PhysicalSize outer;
    };

    // The screen the fake centres windows on, in logical points.
    double screen_width = 1920;
    double screen_height = 1080;
    // The scale factor of windows created from now on.
    double scale = 1.0;
    // Extra physical height of the frame of decorated windows (outer size minus inner size).
    std::uint32_t frame_height = 0;
    // The work area `work_area` answers for every point (physical pixels); none: no monitor known.
    std::optional<PhysicalRect> work_area_rect;

    // Failures to answer, by method name ("create_window", "show_window", "scale_factor", ...).
    std::map<std::string, std::string, std::less<>> failures;

    std::map<std::string, Window, std::less<>> windows;
    std::string focused;
    std::vector<ActivationPolicy> policies;
    std::vector<std::pair<std::string, std::string>> emitted;
    std::vector<std::string> opened_urls;
    std::vector<int> exit_codes;
    // Every window request in order, as "method label" ("show_window main").
    std::vector<std::string> calls;
    // Desktop calls (other than run_on_main) made from a thread other than the main thread.
    int calls_off_main = 0;
    std::function<void(std::string_view label, WindowEvent event)> on_window_event;

    bool has_window(std::string_view label) override {
        note("has_window", label);
        return windows.contains(label);
    }

    std::expected<void, std::string> create_window(const WindowOptions& options) override {
        note("create_window", options.label);
        if (auto f = failure("create_window")) return std::unexpected(*f);
        if (windows.contains(options.label)) return std::unexpected("a window labelled " + options.label + " exists");
        Window w;
        w.options = options;
        w.scale = scale;
        w.visible = options.visible;
        w.inner = {physical_size(options.width), physical_size(options.height)};
        w.outer = {w.inner.width, w.inner.height + (options.decorations ? frame_height : 0)};
        const double x = options.x && options.y ? *options.x : (screen_width - options.width) / 2;
        const double y = options.x && options.y ? *options.y : (screen_height - options.height) / 2;
        w.position = {static_cast<std::int32_t>(std::lround(x * scale)), static_cast<std::int32_t>(std::lround(y * scale))};
        windows.emplace(options.label, std::move(w));
        if (options.visible && options.focus) focused = options.label;
        return {};
    }

    std::expected<void, std::string> show_window(std::string_view label) override {
        return act("show_window", label, [](Window& w) { w.visible = true; });
    }
    std::expected<void, std::string> hide_window(std::string_view label) override {
        auto done = act("hide_window", label, [](Window& w) { w.visible = false; });
        if (done && focused == label) focused.clear();
        return done;
    }
    std::expected<void, std::string> focus_window(std::string_view label) override {
        auto done = act("focus_window", label, [](Window&) {});
        if (done) focused = std::string(label);
        return done;
    }
    std::expected<void, std::string> unminimize_window(std::string_view label) override {
        return act("unminimize_window", label, [](Window& w) { w.minimized = false; });
    }
    std::expected<void, std::string> close_window(std::string_view label) override {
        if (auto done = act("close_window", label, [](Window&) {}); !done) return done;
        const std::string name(label);
        if (on_window_event) on_window_event(name, WindowEvent::CloseRequested);
        windows.erase(name);
        if (focused == name) focused.clear();
        if (on_window_event) on_window_event(name, WindowEvent::Destroyed);
        return {};
    }
    std::expected<bool, std::string> is_window_visible(std::string_view label) override {
        return ask("is_window_visible", label, [](const Window& w) { return w.visible; });
    }
    std::expected<double, std::string> scale_factor(std::string_view label) override {
        return ask("scale_factor", label, [](const Window& w) { return w.scale; });
    }
    std::expected<PhysicalSize, std::string> inner_size(std::string_view label) override {
        return ask("inner_size", label, [](const Window& w) { return w.inner; });
    }
    std::expected<PhysicalSize, std::string> outer_size(std::string_view label) override {
        return ask("outer_size", label, [](const Window& w) { return w.outer; });
    }
    std::expected<PhysicalPosition, std::string> outer_position(std::string_view label) override {
        return ask("outer_position", label, [](const Window& w) { return w.position; });
    }
    std::expected<void, std::string> set_outer_position(std::string_view label, PhysicalPosition position) override {
        return act("set_outer_position", label, [&](Window& w) { w.position = position; });
    }
    std::expected<void, std::string> set_inner_size(std::string_view label, PhysicalSize size) override {
        return act("set_inner_size", label, [&](Window& w) {
            w.outer = {size.width, w.outer.height - w.inner.height + size.height};
            w.inner = size;
        });
    }
    std::optional<PhysicalRect> work_area(PhysicalPosition) override {
        note("work_area", "");
        return work_area_rect;
    }
    std::expected<void, std::string> set_activation_policy(ActivationPolicy policy) override {
        note("set_activation_policy", policy == ActivationPolicy::Regular ? "regular" : "accessory");
        if (auto f = failure("set_activation_policy")) return std::unexpected(*f);
        policies.push_back(policy);
        return {};
    }

    void emit(std::string_view event, const std::string& payload_json) override {
        note("emit", event);
        emitted.emplace_back(std::string(event), payload_json);
    }
    std::expected<void, std::string> open_url(const std::string& url) override {
        note("open_url", url);
        if (auto f = failure("open_url")) return std::unexpected(*f);
        opened_urls.push_back(url);
        return {};
    }

    void run_on_main(std::function<void()> task) override {
        if (std::this_thread::get_id() == main_thread_) {
            task();
            return;
        }
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(task));
    }
    void exit_loop(int code) override {
        note("exit_loop", std::to_string(code));
        exit_codes.push_back(code);
    }

    // Runs the work other threads handed over, in order; answers how many tasks ran.
    int run_pending() {
        int ran = 0;
        while (true) {
            std::function<void()> task;
            {
                std::lock_guard lock(queue_mutex_);
                if (queue_.empty()) return ran;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
            ++ran;
        }
    }
    std::size_t pending() const {
        std::lock_guard lock(queue_mutex_);
        return queue_.size();
    }
    // Drops the handed-over work unrun, as a loop that has ended does.
    void drop_pending() {
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(queue_mutex_);
        dropped.swap(queue_);
    }

    const Window& window(std::string_view label) const { return windows.find(label)->second; }
    int count(std::string_view call) const {
        int n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
    int emitted_count(std::string_view event) const {
        int n = 0;
        for (const auto& e : emitted) n += e.first == event;
        return n;
    }

private:
    std::uint32_t physical_size(double logical) const {
        const double p = std::round(logical * scale);
        return p <= 0 ? 0u : static_cast<std::uint32_t>(p);
    }
    void note(std::string_view method, std::string_view label) {
        if (std::this_thread::get_id() != main_thread_) ++calls_off_main;
        calls.push_back(std::string(method) + " " + std::string(label));
    }
    std::optional<std::string> failure(std::string_view method) const {
        auto it = failures.find(method);
        if (it == failures.end()) return std::nullopt;
        return it->second;
    }
    template <class Fn>
    std::expected<void, std::string> act(std::string_view method, std::string_view label, Fn&& fn) {
        note(method, label);
        if (auto f = failure(method)) return std::unexpected(*f);
        auto it = windows.find(label);
        if (it == windows.end()) return std::unexpected("no window labelled " + std::string(label));
        fn(it->second);
        return {};
    }
    template <class Fn>
    auto ask(std::string_view method, std::string_view label, Fn&& fn)
        -> std::expected<std::invoke_result_t<Fn, const Window&>, std::string> {
        note(method, label);
        if (auto f = failure(method)) return std::unexpected(*f);
        auto it = windows.find(label);
        if (it == windows.end()) return std::unexpected("no window labelled " + std::string(label));
        return fn(it->second);
    }

    std::thread::id main_thread_ = std::this_thread::get_id();
    mutable std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace tt
