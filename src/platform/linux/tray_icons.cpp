#include "platform/linux/tray_icons.h"

#include <cstddef>

namespace tt {

namespace {

// The picture in grid cells of 2 x 2 pixels: a 16 x 16 grid.
constexpr int kCell = 2;
constexpr int kGrid = kTrayIconSize / kCell;

// The machine: 14 cells (28 px) wide at its foot and 6 cells (12 px) high, narrowing towards its top.
constexpr int kBaseTop = 9;  // grid row of its top edge; its foot sits one cell above the bottom edge
constexpr std::array<int, 6> kBaseRowWidths = {8, 10, 10, 12, 14, 14};

// The card: 8 x 7 cells (16 x 14 px), outlined one cell thick, centred over the machine.
constexpr int kCardLeft = 4;
constexpr int kCardWidth = 8;
constexpr int kCardHeight = 7;

// Grid row of the card's top edge: one cell (2 px) of air above the machine at rest, two cells in the
// first blink frame, none in the second (the card touches the machine).
int card_top(TrayImage image) {
    switch (image) {
        case TrayImage::Blink0: return kBaseTop - kCardHeight - 2;
        case TrayImage::Blink1: return kBaseTop - kCardHeight;
        case TrayImage::Normal: break;
    }
    return kBaseTop - kCardHeight - 1;
}

void fill_cell(TrayIconMask& mask, int column, int row) {
    if (column < 0 || row < 0 || column >= kGrid || row >= kGrid) return;
    for (int dy = 0; dy < kCell; ++dy) {
        for (int dx = 0; dx < kCell; ++dx) {
            const int x = column * kCell + dx;
            const int y = row * kCell + dy;
            mask[static_cast<std::size_t>(y * kTrayIconSize + x)] = true;
        }
    }
}

}  // namespace

TrayIconMask tray_icon_mask(TrayImage image) {
    TrayIconMask mask{};

    for (std::size_t i = 0; i < kBaseRowWidths.size(); ++i) {
        const int width = kBaseRowWidths[i];
        const int left = (kGrid - width) / 2;
        for (int c = left; c < left + width; ++c) fill_cell(mask, c, kBaseTop + static_cast<int>(i));
    }

    const int top = card_top(image);
    const int right = kCardLeft + kCardWidth - 1;
    const int bottom = top + kCardHeight - 1;
    for (int c = kCardLeft; c <= right; ++c) {
        fill_cell(mask, c, top);
        fill_cell(mask, c, bottom);
    }
    for (int r = top + 1; r < bottom; ++r) {
        fill_cell(mask, kCardLeft, r);
        fill_cell(mask, right, r);
    }

    // Clock hands at three o'clock inside the card: the hub, the hand pointing up, the hand pointing right.
    const int hub_column = kCardLeft + 3;
    const int hub_row = top + 3;
    fill_cell(mask, hub_column, hub_row);
    fill_cell(mask, hub_column, hub_row - 1);
    fill_cell(mask, hub_column + 1, hub_row);

    return mask;
}

std::vector<std::uint8_t> tray_icon_argb(TrayImage image) {
    const TrayIconMask mask = tray_icon_mask(image);
    // Transparent pixels are all zero; opaque ones are black: alpha 0xff, then R, G, B at 0.
    std::vector<std::uint8_t> argb(mask.size() * 4, 0);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i]) argb[i * 4] = 0xff;
    }
    return argb;
}

}  // namespace tt
