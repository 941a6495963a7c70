#pragma once
// A private X server (Xvfb on a free display) with a window manager (openbox), for tests that need a
// real active window without touching the display the other tests share. Both end with the object.
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tt::test {

class XSession {
public:
    XSession() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        const std::string fd = std::to_string(fds[1]);
        xvfb_ = spawn({"Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {}, fds[0]);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
        wm_ = spawn({"openbox"}, {"DISPLAY=" + display_}, -1);
        wait_for_window_manager();
    }
    ~XSession() {
        for (pid_t pid : {wm_, xvfb_}) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    const std::string& display() const { return display_; }
    pid_t server_pid() const { return xvfb_; }

    static bool available() { return std::system("command -v Xvfb >/dev/null && command -v openbox >/dev/null") == 0; }

private:
    static pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, int close_fd) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env_storage;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_storage.emplace_back(*e);
        for (const auto& e : extra_env) env_storage.push_back(e);
        std::vector<char*> envp;
        for (auto& e : env_storage) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (close_fd >= 0) posix_spawn_file_actions_addclose(&actions, close_fd);
        // Quiet: the window manager and the server talk on standard error.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
        return pid;
    }

    void wait_for_window_manager() {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto atom_cookie = xcb_intern_atom(c, 0, 24, "_NET_SUPPORTING_WM_CHECK");
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, atom_cookie, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() < deadline) {
            auto reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            ready = reply && xcb_get_property_value_length(reply) > 0;
            free(reply);
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        free(atom);
        xcb_disconnect(c);
        if (!ready) throw std::runtime_error("openbox did not start");
    }

    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    std::string display_;
};

struct WindowSpec {
    std::string title;
    std::string instance;
    std::string klass;
    std::uint32_t pid = 0;
    std::uint16_t width = 400;
    std::uint16_t height = 300;
    bool dock = false;
    bool net_name = true;  // _NET_WM_NAME set; otherwise only WM_NAME
};

// A client of the private display that makes windows and activates them.
class Desk {
public:
    explicit Desk(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) throw std::runtime_error("no display");
        if (!xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(c_, &ewmh_), nullptr))
            throw std::runtime_error("no EWMH atoms");
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~Desk() {
        xcb_ewmh_connection_wipe(&ewmh_);
        xcb_disconnect(c_);
    }

    xcb_window_t open(const WindowSpec& spec) {
        const xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, 10, 10, spec.width, spec.height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        if (spec.net_name) xcb_ewmh_set_wm_name(&ewmh_, w, static_cast<std::uint32_t>(spec.title.size()), spec.title.c_str());
        xcb_icccm_set_wm_name(c_, w, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(spec.title.size()), spec.title.c_str());
        const std::string wm_class = spec.instance + '\0' + spec.klass + '\0';
        xcb_icccm_set_wm_class(c_, w, static_cast<std::uint32_t>(wm_class.size()), wm_class.c_str());
        if (spec.pid) xcb_ewmh_set_wm_pid(&ewmh_, w, spec.pid);
        if (spec.dock) {
            xcb_atom_t type = ewmh_._NET_WM_WINDOW_TYPE_DOCK;
            xcb_ewmh_set_wm_window_type(&ewmh_, w, 1, &type);
        }
        xcb_map_window(c_, w);
        xcb_flush(c_);
        return w;
    }

    // Asks the window manager to activate the window, as a pager would, and waits until it has.
    bool activate(xcb_window_t w) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            xcb_ewmh_request_change_active_window(&ewmh_, 0, w, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME,
                                                  XCB_NONE);
            xcb_flush(c_);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            xcb_window_t active = XCB_NONE;
            if (xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, 0), &active, nullptr) &&
                active == w)
                return true;
        }
        return false;
    }

    void close(xcb_window_t w) {
        xcb_destroy_window(c_, w);
        xcb_flush(c_);
    }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_ewmh_connection_t ewmh_{};
    xcb_screen_t* screen_ = nullptr;
};

}  // namespace tt::test
