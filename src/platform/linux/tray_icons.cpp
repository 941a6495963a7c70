#include "platform/linux/tray_icons.h"

#include <cstddef>
#include <fstream>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "util/atomic_file.h"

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
    constexpr int n = kTrayIconSize;
    auto glyph = [&mask](int x, int y) {
        return x >= 0 && y >= 0 && x < n && y < n && mask[static_cast<std::size_t>(y * n + x)];
    };
    auto near = [&glyph](int x, int y, int reach) {
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx)
                if (glyph(x + dx, y + dy)) return true;
        return false;
    };
    // The clear pixels that reach the image's edge without crossing the glyph: its outside.
    std::vector<bool> outside(mask.size(), false);
    std::vector<std::pair<int, int>> stack;
    for (int i = 0; i < n; ++i) stack.insert(stack.end(), {{i, 0}, {i, n - 1}, {0, i}, {n - 1, i}});
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        if (x < 0 || y < 0 || x >= n || y >= n || glyph(x, y)) continue;
        const auto i = static_cast<std::size_t>(y * n + x);
        if (outside[i]) continue;
        outside[i] = true;
        stack.insert(stack.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
    }

    std::vector<std::uint8_t> argb(mask.size() * 4, 0);
    auto paint = [&argb](std::size_t i, std::uint32_t rgb) {
        argb[i * 4] = 0xff;
        argb[i * 4 + 1] = static_cast<std::uint8_t>(rgb >> 16);
        argb[i * 4 + 2] = static_cast<std::uint8_t>(rgb >> 8);
        argb[i * 4 + 3] = static_cast<std::uint8_t>(rgb);
    };
    // The outline is two pixels wide around the outside, where it carries the shape on a light panel
    // (and still reads when the host scales the icon down), and one pixel inside the card.
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const auto i = static_cast<std::size_t>(y * n + x);
            if (glyph(x, y)) paint(i, kTrayGlyphColour);
            else if (near(x, y, outside[i] ? 2 : 1)) paint(i, kTrayOutlineColour);
        }
    }
    return argb;
}

std::string tray_icon_name(TrayImage image) {
    switch (image) {
        case TrayImage::Blink0: return "ticktally-tray-blink0-symbolic";
        case TrayImage::Blink1: return "ticktally-tray-blink1-symbolic";
        case TrayImage::Normal: break;
    }
    return "ticktally-tray-symbolic";
}

std::string tray_icon_svg(TrayImage image) {
    const TrayIconMask mask = tray_icon_mask(image);
    // One rectangle per run of opaque cells in a grid row. Hosts recolour every shape of a symbolic icon
    // to the panel's foreground; the grey is the convention for the colour it has before that.
    std::string path;
    for (int row = 0; row < kGrid; ++row) {
        const int y = row * kCell;
        int column = 0;
        while (column < kGrid) {
            if (!mask[static_cast<std::size_t>(y * kTrayIconSize + column * kCell)]) {
                ++column;
                continue;
            }
            const int start = column;
            while (column < kGrid && mask[static_cast<std::size_t>(y * kTrayIconSize + column * kCell)]) ++column;
            path += fmt::format("M{} {}h{}v{}h-{}z", start * kCell, y, (column - start) * kCell, kCell,
                                (column - start) * kCell);
        }
    }
    return fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\">"
        "<path fill=\"#bebebe\" d=\"{1}\"/></svg>\n",
        kTrayIconSize, path);
}

std::expected<void, std::string> write_tray_icon_theme(const std::filesystem::path& dir) {
    // Named after the fallback theme, so a host looks here whatever icon theme the desktop uses.
    const std::filesystem::path theme = dir / "hicolor";
    const std::filesystem::path icons = theme / "scalable" / "status";
    std::error_code ec;
    std::filesystem::create_directories(icons, ec);
    if (ec) return std::unexpected(fmt::format("can't create {}: {}", icons.string(), ec.message()));

    std::vector<std::pair<std::filesystem::path, std::string>> files = {
        {theme / "index.theme",
         "[Icon Theme]\nName=Hicolor\nComment=Ticktally's tray icons\nDirectories=scalable/status\n\n"
         "[scalable/status]\nSize=32\nMinSize=8\nMaxSize=512\nType=Scalable\nContext=Status\n"},
    };
    for (TrayImage image : {TrayImage::Normal, TrayImage::Blink0, TrayImage::Blink1})
        files.emplace_back(icons / (tray_icon_name(image) + ".svg"), tray_icon_svg(image));

    for (const auto& [path, text] : files) {
        // Rewritten only when it differs: a host may hold the theme open while the app starts.
        std::ifstream in(path, std::ios::binary);
        const std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in && current == text) continue;
        if (auto written = write_file_atomically(path, text, 0644); !written) return written;
    }
    return {};
}

}  // namespace tt
