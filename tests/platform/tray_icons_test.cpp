#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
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

struct Rgb {
    int r, g, b;
};

Rgb rgb_of(std::uint32_t colour) {
    return {static_cast<int>(colour >> 16 & 0xff), static_cast<int>(colour >> 8 & 0xff), static_cast<int>(colour & 0xff)};
}

bool within(const TrayIconMask& mask, int x, int y, int reach) {
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < kSize && ny < kSize && at(mask, nx, ny)) return true;
        }
    return false;
}

// Inside the card's frame, found the plain way: between its left and right edges and its top and bottom rows.
bool inside_card(const TrayIconMask& mask, int x, int y) {
    const Box card = bounds(mask, 0, kBaseTop);
    return x > card.left + 1 && x < card.right - 1 && y > card.top + 1 && y < card.bottom - 1;
}

TEST(TrayIcons, PixmapIsALightGlyphWithADarkOutlineInNetworkOrderArgb) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.image));
        const TrayIconMask mask = tray_icon_mask(c.image);
        const std::vector<std::uint8_t> argb = tray_icon_argb(c.image);
        ASSERT_EQ(argb.size(), mask.size() * 4);
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const auto i = static_cast<std::size_t>(y * kSize + x) * 4;
                const std::vector<std::uint8_t> pixel(argb.begin() + static_cast<std::ptrdiff_t>(i),
                                                      argb.begin() + static_cast<std::ptrdiff_t>(i + 4));
                std::vector<std::uint8_t> expected = {0, 0, 0, 0};
                const bool outline = within(mask, x, y, inside_card(mask, x, y) ? 1 : 2);
                if (at(mask, x, y) || outline) {
                    const Rgb colour = rgb_of(at(mask, x, y) ? kTrayGlyphColour : kTrayOutlineColour);
                    expected = {0xff, static_cast<std::uint8_t>(colour.r), static_cast<std::uint8_t>(colour.g),
                                static_cast<std::uint8_t>(colour.b)};
                }
                EXPECT_EQ(pixel, expected) << x << "," << y;
            }
        }
    }
}

// The pixmap laid over a panel: the pixels whose brightness differs clearly from the panel's.
int legible_pixels(const std::vector<std::uint8_t>& argb, Rgb panel) {
    auto luma = [](double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
    const double background = luma(panel.r, panel.g, panel.b);
    int count = 0;
    for (std::size_t i = 0; i < argb.size(); i += 4) {
        const double a = argb[i] / 255.0;
        const double r = argb[i + 1] * a + panel.r * (1 - a);
        const double g = argb[i + 2] * a + panel.g * (1 - a);
        const double b = argb[i + 3] * a + panel.b * (1 - a);
        if (std::abs(luma(r, g, b) - background) >= 96) ++count;
    }
    return count;
}

TEST(TrayIcons, PixmapReadsOnDarkAndLightPanels) {
    // Black and white, and the dark and light greys panels commonly come in.
    const std::vector<Rgb> panels = {{0, 0, 0}, {0x2b, 0x2b, 0x2b}, {0xf6, 0xf5, 0xf4}, {255, 255, 255}};
    for (const Case& c : kCases) {
        const std::vector<std::uint8_t> argb = tray_icon_argb(c.image);
        for (const Rgb& panel : panels) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(c.image) << " on " << panel.r << "," << panel.g << ","
                                            << panel.b);
            // A quarter of the image or more stands out, whichever the panel (a black glyph gives none on black).
            EXPECT_GE(legible_pixels(argb, panel), kSize * kSize / 4);
        }
    }
}

// Fills the shape of a symbolic icon's SVG path ("Mx yhWvHh-Wz" runs) back into a mask.
TrayIconMask fill_svg(const std::string& svg) {
    TrayIconMask mask{};
    const std::regex run(R"(M(\d+) (\d+)h(\d+)v(\d+)h-(\d+)z)");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), run); it != std::sregex_iterator(); ++it) {
        const int x0 = std::stoi((*it)[1]), y0 = std::stoi((*it)[2]), w = std::stoi((*it)[3]), h = std::stoi((*it)[4]);
        EXPECT_EQ(w, std::stoi((*it)[5]));
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) mask[static_cast<std::size_t>(y * kSize + x)] = true;
    }
    return mask;
}

TEST(TrayIcons, SymbolicIconsDrawTheSameShapesUnderTheirOwnNames) {
    std::vector<std::string> names;
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.image));
        const std::string name = tray_icon_name(c.image);
        EXPECT_TRUE(name.ends_with("-symbolic")) << name;
        names.push_back(name);
        const std::string svg = tray_icon_svg(c.image);
        EXPECT_NE(svg.find(R"(viewBox="0 0 32 32")"), std::string::npos);
        EXPECT_TRUE(fill_svg(svg) == tray_icon_mask(c.image));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "each image has a name of its own";
}

class TrayIconTheme : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tt-tray-icons-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(TrayIconTheme, GtkFindsTheIconsInTheFolderAndRecoloursThem) {
    ASSERT_TRUE(write_tray_icon_theme(dir_));
    // Twice: a second start finds the folder made and leaves it as it is.
    ASSERT_TRUE(write_tray_icon_theme(dir_));

    // A host looks the names up in a theme of its own whose search path is the item's IconThemePath.
    GtkIconTheme* theme = gtk_icon_theme_new();
    const std::string path = dir_.string();
    const gchar* search[] = {path.c_str()};
    gtk_icon_theme_set_search_path(theme, search, 1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.image));
        GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, tray_icon_name(c.image).c_str(), 22,
                                                       GtkIconLookupFlags{});
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(gtk_icon_info_is_symbolic(info));
        // Recoloured to the foreground it is given, as a panel gives its own.
        const GdkRGBA red{1, 0, 0, 1};
        gboolean was_symbolic = FALSE;
        GdkPixbuf* pixbuf = gtk_icon_info_load_symbolic(info, &red, nullptr, nullptr, nullptr, &was_symbolic, nullptr);
        ASSERT_NE(pixbuf, nullptr);
        EXPECT_TRUE(was_symbolic);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        ASSERT_EQ(channels, 4);
        const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        int opaque = 0;
        for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
            for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
                const guchar* p = pixels + y * gdk_pixbuf_get_rowstride(pixbuf) + x * channels;
                if (p[3] < 200) continue;
                ++opaque;
                EXPECT_EQ(p[0], 255);
                EXPECT_EQ(p[1], 0);
            }
        }
        EXPECT_GT(opaque, 100);
        g_object_unref(pixbuf);
        g_object_unref(info);
    }
    g_object_unref(theme);
}

}  // namespace
}  // namespace tt
