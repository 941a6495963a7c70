#pragma once
// The tray menu's items, the label of a recent combination, and where the popover goes under the icon.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "timer/timer.h"

namespace tt {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::size_t kMaxLabelChars = 60;

// "Project › Task", with "Description · " before it when there is a description; longer than 60
// characters (Unicode scalar values) it is cut to 59 and "…". Invalid UTF-8 shows as U+FFFD.
std::string recent_label(const RecentItem& recent);

// The menu for these recents: a "Clock on" header, one item per recent ("recent-0" ...) and a separator
// when there are any, then the workspace and About items, a separator and Quit.
std::vector<MenuItem> tray_menu_items(const std::vector<RecentItem>& recents);

// The physical position that puts the window's horizontal centre on the icon's centre and its top edge
// on the icon's lower edge; none when the window's scale factor or outer size cannot be read.
std::optional<PhysicalPosition> place_window(Desktop& desktop, std::string_view label, const TrayRect& rect);

}  // namespace tt
