#include "crash/redact_home.h"

#include <array>

namespace tt::redact {

namespace {

// The user's home folder where it stands as a whole path part: not followed by a core character.
std::size_t find_home(std::string_view word, std::string_view lower_home, std::size_t from) {
    if (lower_home.size() < 2) return std::string_view::npos;
    for (auto p = find_ascii_ci(word, lower_home, from); p != std::string_view::npos;
         p = find_ascii_ci(word, lower_home, p + 1)) {
        const auto after = p + lower_home.size();
        if (after == word.size() || !is_core_char(next_char(word, after).c)) return p;
    }
    return std::string_view::npos;
}

bool is_path_separator(char c) { return c == '/' || c == '\\'; }


}  // namespace

// Every home-folder path of the word cut down to "~/" (or "~\"), and the user's own home folder to "~";
// none when the word holds no such path. Each marker is looked for again only once the cutting has
// passed the place where it was last found, so a word of many paths costs one pass per marker.
std::optional<Cut> cut_home_folders(TracedView w, std::string_view lower_home) {
    const std::string_view word = w.text;
    enum Marker { kUsers, kHome, kWindows, kOwn, kBeside, kMarkers };
    constexpr std::size_t npos = std::string_view::npos;
    std::array<std::size_t, kMarkers> found{};
    std::array<bool, kMarkers> searched{};
    auto locate = [&](Marker m, std::size_t from) {
        switch (m) {
        case kUsers: return find_ascii_ci(word, "/users/", from);
        case kHome: return find_ascii_ci(word, "/home/", from);
        case kWindows: return find_ascii_ci(word, "\\users\\", from);
        case kOwn: return find_home(word, lower_home, from);
        default: return word.find("~/../", from);
        }
    };
    Cut cut;
    bool any = false;
    std::size_t pos = 0;
    while (pos <= word.size()) {
        std::size_t first = npos;
        Marker which = kMarkers;
        for (int m = 0; m < kMarkers; ++m) {
            if (!searched[m] || (found[m] != npos && found[m] < pos)) {
                found[m] = locate(static_cast<Marker>(m), pos);
                searched[m] = true;
            }
            if (found[m] < first) first = found[m], which = static_cast<Marker>(m);
        }
        if (first == npos) break;
        std::size_t begin = first;
        // Doubled separators ("C:\\Users\\ann\\") belong to the marker.
        if (which == kWindows)
            while (begin > pos && word[begin - 1] == '\\') --begin;
        cut.word.copy(w, pos, begin);
        std::size_t end;
        cut.open_name = false;
        if (which == kOwn) {
            end = first + lower_home.size();
            while (word.substr(end).starts_with("/../")) {
                end += 4;
                while (end < word.size() && !is_path_separator(word[end])) ++end;
            }
            cut.word.put("~", w, begin, end);
        } else {
            const std::size_t marker = which == kUsers ? 7 : which == kHome ? 6 : which == kWindows ? 7 : 5;
            std::size_t name = first + marker;
            while (name < word.size() && is_path_separator(word[name])) ++name;
            end = name;
            while (end < word.size() && !is_path_separator(word[end])) ++end;
            // The home folder's parent: what follows names another home folder, the way "/home/" does.
            while (word.substr(end).starts_with("/../")) {
                end += 4;
                while (end < word.size() && !is_path_separator(word[end])) ++end;
            }
            // The separator after the name stays: it may begin the next marker.
            cut.open_name = end == word.size() && (which == kUsers || which == kWindows) && end > name;
            cut.word.put(end < word.size() ? "~" : which == kWindows ? "~\\" : "~/", w, begin, end);
        }
        any = true;
        pos = end;
    }
    if (!any) return std::nullopt;
    if (pos < word.size()) {
        cut.word.copy(w, pos, word.size());
        cut.open_name = false;
    }
    return cut;
}

// Every place where the login name stands apart from other letters and digits ("ann_backup",
// "root-laptop", "/ann/", "ANN"), but not inside a longer name ("annual").
std::optional<Traced> cut_login(TracedView w, std::string_view lower_login) {
    if (lower_login.empty()) return std::nullopt;
    const std::string_view word = w.text;
    const auto* bytes = reinterpret_cast<const uint8_t*>(word.data());
    Traced out;
    std::size_t copied = 0;
    bool any = false;
    for (auto p = find_ascii_ci(word, lower_login, 0); p != std::string_view::npos;
         p = find_ascii_ci(word, lower_login, p + 1)) {
        if (p < copied) continue;
        if (p > 0) {
            int32_t i = static_cast<int32_t>(p);
            UChar32 before = 0;
            U8_PREV(bytes, 0, i, before);
            if (is_letter_or_digit(before)) continue;
        }
        const std::size_t after = p + lower_login.size();
        if (after < word.size() && is_letter_or_digit(next_char(word, after).c)) continue;
        out.copy(w, copied, p);
        out.put(kRedacted, w, p, after);
        copied = after;
        any = true;
    }
    if (!any) return std::nullopt;
    out.copy(w, copied, word.size());
    return out;
}

}  // namespace tt::redact
