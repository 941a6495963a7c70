// The tray menu with the recent combinations, and the menu's items.
#include "shell/tray_menu.h"

#include <charconv>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace tt {

namespace {

// Builds the tray menu from the recent combinations and acts on clicks in it. read_items() queries
// the recents, turns them into items whose ids carry their index, and keeps the same list in
// recents_ under a mutex. A click comes back as an id: fixed ids go to the links, while "recent-N"
// is parsed and looked up in recents_ to start a timer. That start then rebuilds the menu and
// tells the windows. The label code counts characters rather than bytes, so a cut never splits a
// UTF-8 sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the byte there starts none.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and fail every
    // range test below.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = at(i);
    const std::size_t left = s.size() - i;
    if (b0 < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && continuation(at(i + 1)) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3) return 0;
        const unsigned char b1 = at(i + 1);
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
        return b1 >= lo && b1 <= hi && continuation(at(i + 2)) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4) return 0;
        const unsigned char b1 = at(i + 1);
        // After 0xF0, a second byte below 0x90 would encode a value under U+10000, which belongs
        // in three bytes.
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        return b1 >= lo && b1 <= hi && continuation(at(i + 2)) && continuation(at(i + 3)) ? 4 : 0;
    }
    return 0;
}

// "recent-" ids carry the index in decimal, with one "+" allowed in front.
std::optional<std::size_t> recent_index(std::string_view rest) {
    if (rest.starts_with('+')) rest.remove_prefix(1);
    // Requiring a digit here turns away a second sign and the "header" of "recent-header", so that
    // id starts nothing.
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    // Rejects overflow and trailing text: "2" gives 2, "2x" gives none.
    if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return n;
}

}  // namespace

std::string recent_label(const RecentItem& recent) {
    std::string full;
    if (!recent.description.empty()) full = recent.description + " \xC2\xB7 ";  // " · "
    full += recent.project_name + " \xE2\x80\xBA " + recent.task_name;          // " › "

    std::string out;
    out.reserve(full.size());
    std::size_t chars = 0;
    std::size_t cut_at = 0;  // the byte length of the first 59 characters
    for (std::size_t i = 0; i < full.size();) {
        if (chars == kMaxLabelChars - 1) cut_at = out.size();
        // Reached only when a 61st character exists, so exactly 60 stay whole; 61 become the first
        // 59 plus the ellipsis.
        if (chars == kMaxLabelChars) return out.substr(0, cut_at) + std::string(kEllipsis);
        const std::size_t n = sequence_length(full, i);
        if (n == 0) {
            // Only one byte is skipped, so a broken sequence shows one mark per bad byte: a
            // trailing E2 80 gives two.
            out += kReplacement;
            ++i;
        } else {
            out.append(full, i, n);
            i += n;
        }
        ++chars;
    }
    return out;
}

std::vector<MenuItem> tray_menu_items(const std::vector<RecentItem>& recents) {
    std::vector<MenuItem> items;
    if (!recents.empty()) {
        items.push_back(MenuItem{"recent-header", "Clock on", false, false});
        for (std::size_t i = 0; i < recents.size(); ++i)
            items.push_back(MenuItem{fmt::format("recent-{}", i), recent_label(recents[i]), true, false});
        items.push_back(MenuItem{"", "", true, true});
    }
    items.push_back(MenuItem{"workspace", "Open Ticktally Window", true, false});
    items.push_back(MenuItem{"about", "About Ticktally", true, false});
    items.push_back(MenuItem{"", "", true, true});
    items.push_back(MenuItem{"quit", "Quit Ticktally", true, false});
    return items;
}

std::expected<void, std::string> TrayMenu::build() {
    auto items = read_items();
    // The task holds a shared pointer, so the object must already be owned by a shared_ptr when
    // build() is called.
    return call_on_main(desktop_, [self = shared_from_this(),
                                   items = std::move(items)]() -> std::expected<void, std::string> {
        if (auto set = self->tray_.set_menu(items); !set) return set;
        self->tray_.set_image(TrayImage::Normal);
        return {};
    });
}

std::vector<MenuItem> TrayMenu::read_items() {
    std::vector<RecentItem> recents;
    if (store_) {
        // A failing query gives a menu without recents.
        if (auto found = query_recents(*store_)) recents = std::move(*found);
    }
    // Must come before the move below, which empties the local list. The query and the labels are
    // done without holding the lock.
    auto items = tray_menu_items(recents);
    std::lock_guard lock(recents_mutex_);
    recents_ = std::move(recents);
    return items;
}

void TrayMenu::refresh() {
    post_to_main(desktop_, weak_from_this(),
                 [items = read_items()](TrayMenu& self) { (void)self.tray_.set_menu(items); });
}

void TrayMenu::on_menu_event(std::string_view id) {
    if (id == "quit") {
        links_.quit();
    } else if (id == "about") {
        links_.show_about();
    } else if (id == "workspace") {
        if (auto opened = links_.open_workspace(); !opened) log_("workspace: couldn't open: " + opened.error());
    } else if (id.starts_with("recent-")) {
        // 7 is the length of "recent-"; an id that does not parse is ignored.
        if (auto index = recent_index(id.substr(7))) start_recent(*index);
    }
}

void TrayMenu::start_recent(std::size_t index) {
    RecentItem recent;
    {
        // The lock ends with this block because refresh() below takes the same non-recursive mutex
        // in read_items(). The item is copied out since that call replaces the list.
        std::lock_guard lock(recents_mutex_);
        // The index refers to the menu built last, which may hold fewer recents than the one clicked.
        if (index >= recents_.size()) return;
        recent = recents_[index];
    }
    const std::int64_t t = clock_.now_ms();
    // Without a store recents_ stays empty, so the range check has returned before store_ is
    // dereferenced here.
    auto started = insert_timer(*store_, recent.description, ProjectTask{recent.project_id, recent.task_id}, t, t);
    if (!started) log_("tray: starting recent failed: " + started.error());
    // Runs after a failed start too, as does the event, so menu and windows are brought up to date
    // either way.
    refresh();
    links_.emit("timer-changed", "null");
}

}  // namespace tt
