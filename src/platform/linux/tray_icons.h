#pragma once
// The three tray images, drawn in code: a time card held above the slot of a clocking-in machine.
// Everything sits on a 2-pixel grid, black and opaque on a transparent background.
#include <array>
#include <cstdint>
#include <vector>

#include "shell/desktop.h"

namespace tt {

inline constexpr int kTrayIconSize = 32;

// One image as a row-major mask, row 0 at the top: true for an opaque pixel.
using TrayIconMask = std::array<bool, kTrayIconSize * kTrayIconSize>;

TrayIconMask tray_icon_mask(TrayImage image);

// The image as ARGB32 pixels in network byte order (A, R, G, B per pixel, rows from the top), the form a
// StatusNotifierItem's IconPixmap carries.
std::vector<std::uint8_t> tray_icon_argb(TrayImage image);

}  // namespace tt
