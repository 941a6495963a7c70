// The tray-title thread: the running timer's time and the unpushed count beside the icon, and the
// icon blinking while Xero or team-service work is in flight.
#include "shell/tray_title.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "store/push_schedule.h"
#include "store/settings.h"
#include "store/timer_store.h"
#include "util/unicode.h"

namespace tt {

std::string elapsed_text(std::int64_t started_at, std::int64_t now) {
    const std::int64_t seconds = now > started_at ? (now - started_at) / 1000 : 0;
    return fmt::format("{}:{:02}", seconds / 3600, (seconds / 60) % 60);
}

std::optional<std::string> tray_title(const std::optional<std::string>& elapsed, std::optional<std::int64_t> unpushed) {
    std::string title;
    if (elapsed) title = *elapsed;
    if (unpushed && *unpushed > 0) {
        if (!title.empty()) title += ' ';
        title += fmt::format("\xE2\x86\x91{}", *unpushed);  // "↑n"
    }
    if (title.empty()) return std::nullopt;
    return title;
}

std::string tray_tooltip(const std::optional<std::string>& elapsed, std::string_view description) {
    std::string tooltip = "Ticktally";
    if (!elapsed) return tooltip;
    tooltip += " \u00B7 " + *elapsed;
    if (description.empty()) return tooltip;
    const std::string_view shown = cut_at_grapheme(description, kTrayTooltipDescriptionMax);
    tooltip += " \u00B7 ";
    tooltip += shown;
    if (shown.size() < description.size()) tooltip += "\u2026";
    return tooltip;
}

StoreResult<std::int64_t> count_unpushed_entries(Store& store) {
    return store.with([](Db& db) {
        auto stmt = db.prepare(
            "SELECT COUNT(*) FROM entry\n"
            "             WHERE sync_status IN ('draft', 'pending', 'failed') AND deleted_at IS NULL");
        stmt.step();
        return stmt.i64(0);
    });
}

bool TrayTitle::read_inputs() {
    bool complete = true;
    Settings settings;
    if (auto loaded = load_settings(store_)) settings = std::move(*loaded);
    else complete = false;
    Inputs in;
    in.show_elapsed = settings.show_elapsed;
    in.count_unpushed = settings.count_unpushed;
    // The tooltip tells a running timer whatever the title shows.
    auto timer = load_timer(store_);
    if (timer && *timer) {
        in.started_at = (*timer)->started_at;
        in.description = (*timer)->description;
    } else if (!timer) {
        complete = false;
    }
    if (in.count_unpushed) {
        if (auto count = count_unpushed_entries(store_)) in.unpushed = *count;
        else complete = false;
    }
    inputs_ = in;
    return complete;
}

void TrayTitle::pass() {
    ++pass_count_;
    const bool busy = push_busy_count.load() != 0;
    if (busy) {
        const TrayImage frame = pass_count_ % 2 == 0 ? TrayImage::Blink0 : TrayImage::Blink1;
        post_to_main(desktop_, weak_from_this(), [frame](TrayTitle& self) { self.tray_.set_image(frame); });
    } else if (was_busy_) {
        post_to_main(desktop_, weak_from_this(), [](TrayTitle& self) { self.tray_.set_image(TrayImage::Normal); });
    }
    was_busy_ = busy;

    // Read before the inputs, so that a change made while they are read brings another read.
    auto stamp = change_stamp(store_);
    if (stamp) {
        if (others_seen_ && stamp->others != *others_seen_ && changed_elsewhere_) changed_elsewhere_();
        others_seen_ = stamp->others;
    }
    if (!stamp || !stamp_ || *stamp != *stamp_) {
        const bool complete = read_inputs();
        // A failed read is tried again at the next pass, whatever the stamp says.
        if (complete && stamp) stamp_ = *stamp;
        else stamp_.reset();
    }
    const Inputs& in = inputs_;
    std::optional<std::string> running;
    if (in.started_at) running = elapsed_text(*in.started_at, clock_.now_ms());
    std::optional<std::int64_t> unpushed;
    if (in.count_unpushed) unpushed = in.unpushed;

    auto tooltip = tray_tooltip(running, in.description);
    auto title = tray_title(in.show_elapsed ? running : std::nullopt, unpushed);
    // Handed to the main thread, in one task, only what changed; it counts as set even if the icon is gone.
    std::optional<std::optional<std::string>> new_title;
    std::optional<std::string> new_tooltip;
    if (title != title_) {
        title_ = title;
        new_title.emplace(std::move(title));  // emplace: a cleared title is a change too
    }
    if (tooltip != tooltip_) {
        tooltip_ = tooltip;
        new_tooltip = std::move(tooltip);
    }
    if (new_title || new_tooltip) {
        post_to_main(desktop_, weak_from_this(),
                     [new_title = std::move(new_title), new_tooltip = std::move(new_tooltip)](TrayTitle& self) {
                         if (new_tooltip) self.tray_.set_tooltip(*new_tooltip);
                         if (new_title) self.tray_.set_title(*new_title);
                     });
    }
}

void TrayTitle::run(std::stop_token stop) {
    do {
        try {
            pass();
        } catch (const std::exception& e) {
            log_(fmt::format("tray: title update failed: {}", e.what()));
        }
    } while (clock_.sleep_for(std::chrono::milliseconds(kTrayUpdaterIntervalMs), stop));
}

}  // namespace tt
