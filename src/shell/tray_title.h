#pragma once
// The text beside the tray icon: the running timer's time and the number of entries not yet in Xero.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/store.h"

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

}  // namespace tt
