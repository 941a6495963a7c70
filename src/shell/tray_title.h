#pragma once
// The text beside the tray icon: the running timer's time and the number of entries not yet in Xero.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "shell/main_thread.h"
#include "store/change_stamp.h"
#include "store/settings.h"
#include "store/store.h"
#include "util/clock.h"

namespace tt {

// How often the tray-title thread passes.
inline constexpr std::int64_t kTrayUpdaterIntervalMs = 400;

// "H:MM" of a timer started at `started_at` (a start in the future shows 0:00; hours do not wrap).
std::string elapsed_text(std::int64_t started_at, std::int64_t now);

// The present parts joined by a space ("1:05 ↑3"); none when neither part is there. A count of 0 is
// no part.
std::optional<std::string> tray_title(const std::optional<std::string>& elapsed, std::optional<std::int64_t> unpushed);

// The tray's tooltip: "Ticktally" while no timer runs, else "Ticktally · 1:15 · {description}" (the
// description cut to kTrayTooltipDescriptionMax characters with "…"; left out when empty).
inline constexpr std::size_t kTrayTooltipDescriptionMax = 80;
std::string tray_tooltip(const std::optional<std::string>& elapsed, std::string_view description);

// Visible entries that are drafts, pending or failed.
StoreResult<std::int64_t> count_unpushed_entries(Store& store);

// The tray-title thread: the title and tooltip beside the icon, and the icon blinking while Xero or
// team-service work is in flight. Its state lives between passes; passes come from one thread.
// `changed_elsewhere` is called from that thread when another process (ttinvoke, the sqlite3 tool)
// committed to the store since the pass before, so the windows read what they could not have heard of.
class TrayTitle : public std::enable_shared_from_this<TrayTitle> {
public:
    TrayTitle(Store& store, const Clock& clock, Desktop& desktop, TrayIcon& tray, ShellLog log,
              std::function<void()> changed_elsewhere = {})
        : store_(store), clock_(clock), desktop_(desktop), tray_(tray), log_(std::move(log)),
          changed_elsewhere_(std::move(changed_elsewhere)) {}

    // A pass every 400 ms until `stop`.
    void run(std::stop_token stop);
    // One pass: what changed goes to the icon, on the main thread.
    void pass();

private:
    // What the title is made of, read again only when the store may have changed: a pass with nothing
    // new costs one statement and a comparison.
    struct Inputs {
        bool show_elapsed = Settings{}.show_elapsed;
        bool count_unpushed = Settings{}.count_unpushed;
        std::optional<std::int64_t> started_at;
        std::string description;
        std::optional<std::int64_t> unpushed;
    };
    bool read_inputs();  // false when a part could not be read

    Store& store_;
    const Clock& clock_;
    Desktop& desktop_;
    TrayIcon& tray_;
    ShellLog log_;
    std::function<void()> changed_elsewhere_;

    std::uint64_t pass_count_ = 0;
    bool was_busy_ = false;
    std::optional<std::string> title_;
    std::string tooltip_ = "Ticktally";  // the tray starts with it
    Inputs inputs_;
    std::optional<ChangeStamp> stamp_;
    std::optional<std::int64_t> others_seen_;  // other connections' commits at the last pass that read it
};

}  // namespace tt
