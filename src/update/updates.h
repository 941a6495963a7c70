#pragma once
// The update cycle: the status the UI reads, the pass that checks the feed, downloads a signed release
// and installs it, the hourly update thread, and the restart into an installed update.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "net/http.h"
#include "net/services.h"
#include "platform/shell.h"
#include "store/store.h"
#include "util/clock.h"
#include "util/json.h"

namespace tt {

class AsyncRuntime;

namespace update_state {
struct Off {};
struct Idle {};
struct Checking {};
struct UpToDate {
    std::int64_t checked_at_ms = 0;
};
struct Installing {
    std::string version;
};
struct Ready {
    std::string version;
};
struct Failed {
    std::string message;
    std::int64_t checked_at_ms = 0;
};
}  // namespace update_state

using UpdateStatus = std::variant<update_state::Off, update_state::Idle, update_state::Checking,
                                  update_state::UpToDate, update_state::Installing, update_state::Ready,
                                  update_state::Failed>;

// {"state": ..., then the variant's fields}.
Json update_status_json(const UpdateStatus& status);

inline constexpr std::string_view kUpdateUnreachable = "Couldn't reach the update server. Ticktally will try again later.";
inline constexpr std::string_view kUpdateBadSignature = "The update failed its signature check, so it wasn't installed.";
inline constexpr std::string_view kUpdateNotInstalled = "The update couldn't be installed. Ticktally will try again later.";

// What the updater reads: fixed at setup.
struct UpdaterConfig {
    std::string manifest_url;   // the feed's /latest.json
    std::string public_key;     // minisign public key (key line, file, or the file in base64)
    std::string current_version;
    std::optional<std::filesystem::path> install_root;  // none: this program is not in the installed layout
    // A release archive larger than this is refused as it arrives.
    std::uint64_t max_archive_bytes = std::uint64_t{1} << 30;
};

// The managed state `updates`.
struct Updates {
    std::mutex mutex;
    UpdateStatus status = update_state::Idle{};

    UpdaterConfig config;
    // Where `check_for_update` runs its pass.
    AsyncRuntime* runtime = nullptr;
    // Ends the app in order and starts the installed program; set by the app.
    std::function<void()> restart_app;
    // Answers whether the workspace window is open, and saves its bounds; set by the app.
    std::function<bool()> workspace_open;
    std::function<void()> save_workspace_bounds;
};

// The updater's configuration of this build: the feed under the update service's address (none when
// the address is not usable), the built-in public key and version, and where this program is installed.
UpdaterConfig default_updater_config(const std::filesystem::path& executable, const ServiceAddress& feed);
// Whether this build updates itself: not when it is marked as packaged by someone else, when it was
// built without the releases' public key, or when it does not run from the installed layout.
bool updates_itself(const UpdaterConfig& config);

UpdateStatus lock_update_status(Updates& updates);
// Sets the status and tells the windows through `shell` (none: nobody is told).
void set_update_status(Updates& updates, Shell* shell, UpdateStatus status);

// One pass (see the module comment); `user_requested` lets a recent result be checked again. Requests
// leave through `http`; each change of the status is told through `shell`.
void check_and_install_update(Updates& updates, const Clock& clock, const HttpTransport& http, Shell* shell,
                              bool user_requested);
// The update thread's body: a pass 60 s after start, then one an hour when the last result is a day old.
void run_update_checker(Updates& updates, const Clock& clock, const HttpTransport& http, Shell* shell,
                        std::stop_token stop);
// Only when the status is ready: saves the workspace window's state (the reopen request goes to
// `store` when there is one), marks the app as quitting, then restarts. Answers false (and does
// nothing) in any other status.
bool restart_for_update(Updates& updates, Store* store);

}  // namespace tt
