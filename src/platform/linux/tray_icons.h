#pragma once
// The three tray images, drawn in code: a time card held above the slot of a clocking-in machine.
// Everything sits on a 2-pixel grid. Panels come dark and light, so each image goes out twice: as a
// symbolic icon that the host recolours to its own foreground, and as a pixmap for hosts that take only
// pixmaps, a light glyph with a dark outline that reads on either.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace tt {

inline constexpr int kTrayIconSize = 32;

// One image as a row-major mask, row 0 at the top: true for an opaque pixel.
using TrayIconMask = std::array<bool, kTrayIconSize * kTrayIconSize>;

TrayIconMask tray_icon_mask(TrayImage image);

// The pixmap's two colours (0xRRGGBB, opaque): the glyph and the outline around it (two pixels wide
// outside the glyph, one inside the card).
inline constexpr std::uint32_t kTrayGlyphColour = 0xf4f4f4;
inline constexpr std::uint32_t kTrayOutlineColour = 0x1a1a1a;

// The image as ARGB32 pixels in network byte order (A, R, G, B per pixel, rows from the top), the form a
// StatusNotifierItem's IconPixmap carries: the glyph, its outline, transparent elsewhere.
std::vector<std::uint8_t> tray_icon_argb(TrayImage image);

// The symbolic icon's name ("…-symbolic") and its SVG document, one filled shape of the glyph.
std::string tray_icon_name(TrayImage image);
std::string tray_icon_svg(TrayImage image);

// Writes the three symbolic icons as an icon theme folder under `dir` (hicolor/index.theme and
// hicolor/scalable/status/NAME.svg), the folder a StatusNotifierItem names as its IconThemePath.
// Files that already hold the right text are left alone.
std::expected<void, std::string> write_tray_icon_theme(const std::filesystem::path& dir);

}  // namespace tt
