#include "crash/redact_text.h"

#include <algorithm>

#include "util/ascii.h"

namespace tt::redact {

// The written text with the replacements of `t` in their places.
std::string as_written(std::string_view written, const Traced& t) {
    std::string out;
    out.reserve(written.size());
    std::size_t pos = 0;  // the written text is given up to here
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Origin& o = t.from[i];
        if (o.put) {
            out.push_back(t.text[i]);
            pos = std::max<std::size_t>(pos, o.end);
        } else if (o.begin >= pos) {
            // The first byte of a character gives the whole of it as written, escape and all.
            out.append(written.substr(o.begin, o.end - o.begin));
            pos = o.end;
        }
    }
    return out;
}

std::size_t find_ascii_ci(std::string_view text, std::string_view lower_needle, std::size_t from) {
    if (lower_needle.empty() || lower_needle.size() > text.size()) return std::string_view::npos;
    const char first = lower_needle[0];
    for (std::size_t i = from; i + lower_needle.size() <= text.size(); ++i) {
        if (ascii_lower(text[i]) != first) continue;
        std::size_t k = 1;
        while (k < lower_needle.size() && ascii_lower(text[i + k]) == lower_needle[k]) ++k;
        if (k == lower_needle.size()) return i;
    }
    return std::string_view::npos;
}


}  // namespace tt::redact
