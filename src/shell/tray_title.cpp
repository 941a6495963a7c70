// The tray-title thread: the running timer's time and the unpushed count beside the icon, and the
// icon blinking while Xero or team-service work is in flight.
#include "shell/tray_title.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "store/push_schedule.h"
#include "shell/app_shell_impl.h"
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
    const std::string_view shown = first_chars(description, kTrayTooltipDescriptionMax);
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

bool AppShell::Impl::read_title_inputs() {
    bool complete = true;
    Settings settings;
    if (auto loaded = load_settings(*context.store)) settings = std::move(*loaded);
    else complete = false;
    TitleInputs in;
    in.show_elapsed = settings.show_elapsed;
    in.count_unpushed = settings.count_unpushed;
    // The tooltip tells a running timer whatever the title shows.
    auto timer = load_timer(*context.store);
    if (timer && *timer) {
        in.started_at = (*timer)->started_at;
        in.description = (*timer)->description;
    } else if (!timer) {
        complete = false;
    }
    if (in.count_unpushed) {
        if (auto count = count_unpushed_entries(*context.store)) in.unpushed = *count;
        else complete = false;
    }
    updater_inputs = in;
    return complete;
}

void AppShell::Impl::tray_updater_pass() {
    ++updater_pass_count;
    const bool busy = push_busy_count.load() != 0;
    if (busy) {
        const TrayImage frame = updater_pass_count % 2 == 0 ? TrayImage::Blink0 : TrayImage::Blink1;
        on_main([frame](Impl& self) { self.tray.set_image(frame); });
    } else if (updater_was_busy) {
        on_main([](Impl& self) { self.tray.set_image(TrayImage::Normal); });
    }
    updater_was_busy = busy;

    // Read before the inputs, so that a change made while they are read brings another read.
    auto stamp = change_stamp(*context.store);
    if (!stamp || !updater_stamp || *stamp != *updater_stamp) {
        const bool complete = read_title_inputs();
        // A failed read is tried again at the next pass, whatever the stamp says.
        if (complete && stamp) updater_stamp = *stamp;
        else updater_stamp.reset();
    }
    const TitleInputs& in = updater_inputs;
    std::optional<std::string> running;
    if (in.started_at) running = elapsed_text(*in.started_at, now());
    std::optional<std::int64_t> unpushed;
    if (in.count_unpushed) unpushed = in.unpushed;

    auto tooltip = tray_tooltip(running, in.description);
    auto title = tray_title(in.show_elapsed ? running : std::nullopt, unpushed);
    // Handed to the main thread, in one task, only what changed; it counts as set even if the icon is gone.
    std::optional<std::optional<std::string>> new_title;
    std::optional<std::string> new_tooltip;
    if (title != updater_title) {
        updater_title = title;
        new_title.emplace(std::move(title));  // emplace: a cleared title is a change too
    }
    if (tooltip != updater_tooltip) {
        updater_tooltip = tooltip;
        new_tooltip = std::move(tooltip);
    }
    if (new_title || new_tooltip) {
        on_main([new_title = std::move(new_title), new_tooltip = std::move(new_tooltip)](Impl& self) {
            if (new_tooltip) self.tray.set_tooltip(*new_tooltip);
            if (new_title) self.tray.set_title(*new_title);
        });
    }
}

void AppShell::run_tray_updater(std::stop_token stop) {
    do {
        try {
            impl_->tray_updater_pass();
        } catch (const std::exception& e) {
            impl_->log(fmt::format("tray: title update failed: {}", e.what()));
        }
    } while (impl_->context.clock->sleep_for(std::chrono::milliseconds(kTrayUpdaterIntervalMs), stop));
}

}  // namespace tt
