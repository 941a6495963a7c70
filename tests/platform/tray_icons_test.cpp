#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/linux/tray_icons.h"

namespace tt {
namespace {

constexpr int kSize = kTrayIconSize;
constexpr int kBaseTop = 18;  // the machine's first pixel row in every image

bool at(const TrayIconMask& mask, int x, int y) { return mask[static_cast<std::size_t>(y * kSize + x)]; }

struct Box {
    int left = kSize, top = kSize, right = -1, bottom = -1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

Box bounds(const TrayIconMask& mask, int from_row, int to_row) {
    Box box;
    for (int y = from_row; y < to_row; ++y) {
        for (int x = 0; x < kSize; ++x) {
            if (!at(mask, x, y)) continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

struct Case {
    TrayImage image;
    int card_top;  // the card's first pixel row: 2 px of air under it at rest, 4 in frame 0, none in frame 1
};

const std::vector<Case> kCases = {
    {TrayImage::Normal, 2},
    {TrayImage::Blink0, 0},
    {TrayImage::Blink1, 4},
};

TEST(TrayIcons, EachImageIsACardAboveASolidBaseOnATwoPixelGrid) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.image));
        const TrayIconMask mask = tray_icon_mask(c.image);

        int opaque = 0;
        for (bool pixel : mask) opaque += pixel;
        EXPECT_EQ(opaque, 388);

        // Every aligned 2 x 2 block is all opaque or all clear.
        for (int y = 0; y < kSize; y += 2) {
            for (int x = 0; x < kSize; x += 2) {
                const bool first = at(mask, x, y);
                EXPECT_TRUE(at(mask, x + 1, y) == first && at(mask, x, y + 1) == first && at(mask, x + 1, y + 1) == first)
                    << x << "," << y;
            }
        }

        const Box base = bounds(mask, kBaseTop, kSize);
        EXPECT_EQ(base.width(), 28);
        EXPECT_EQ(base.height(), 12);
        EXPECT_EQ(base.top, kBaseTop);
        // Solid: no hole in any of its rows between the row's ends.
        for (int y = base.top; y <= base.bottom; ++y) {
            const Box row = bounds(mask, y, y + 1);
            for (int x = row.left; x <= row.right; ++x) EXPECT_TRUE(at(mask, x, y)) << x << "," << y;
        }

        const Box card = bounds(mask, 0, kBaseTop);
        EXPECT_EQ(card.width(), 16);
        EXPECT_EQ(card.height(), 14);
        EXPECT_EQ(card.top, c.card_top);
        EXPECT_EQ(card.left + card.right, base.left + base.right) << "the card is centred over the base";
        // Outlined: the edges are closed and the inside is mostly clear, with a few marks.
        int inside = 0;
        for (int y = card.top; y <= card.bottom; ++y) {
            for (int x = card.left; x <= card.right; ++x) {
                const bool edge = y <= card.top + 1 || y >= card.bottom - 1 || x <= card.left + 1 || x >= card.right - 1;
                if (edge) EXPECT_TRUE(at(mask, x, y)) << x << "," << y;
                else inside += at(mask, x, y);
            }
        }
        EXPECT_GT(inside, 0);
        EXPECT_LT(inside, (card.width() - 4) * (card.height() - 4) / 2);
    }
}

TEST(TrayIcons, BlinkFramesMoveTheCardAndKeepTheBase) {
    const TrayIconMask normal = tray_icon_mask(TrayImage::Normal);
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.image));
        const TrayIconMask mask = tray_icon_mask(c.image);
        const int shift = c.card_top - 2;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                bool expected = false;
                if (y >= kBaseTop) expected = at(normal, x, y);
                else if (y - shift >= 0 && y - shift < kBaseTop) expected = at(normal, x, y - shift);
                EXPECT_EQ(at(mask, x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST(TrayIcons, PixelsGoOutAsOpaqueBlackArgbInNetworkOrder) {
    for (const Case& c : kCases) {
        const TrayIconMask mask = tray_icon_mask(c.image);
        const std::vector<std::uint8_t> argb = tray_icon_argb(c.image);
        ASSERT_EQ(argb.size(), mask.size() * 4);
        for (std::size_t i = 0; i < mask.size(); ++i) {
            const std::vector<std::uint8_t> pixel(argb.begin() + static_cast<std::ptrdiff_t>(i * 4),
                                                  argb.begin() + static_cast<std::ptrdiff_t>(i * 4 + 4));
            EXPECT_EQ(pixel, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(mask[i] ? 0xff : 0), 0, 0, 0})) << i;
        }
    }
}

}  // namespace
}  // namespace tt
