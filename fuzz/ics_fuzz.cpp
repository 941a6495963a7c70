// Feeds arbitrary text to the calendar feed reader, and expands what it reads over two windows: one
// week, and the widest window the expansion accepts. Besides the sanitizers it checks what the meetings
// rely on: every meeting lies in its window, has a positive length, and no event yields more than 500.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "calendar/ics.h"
#include "calendar/meetings.h"

namespace {

constexpr std::int64_t kWeekStart = 1'741'564'800'000;  // Monday 2025-03-10 00:00 UTC
constexpr std::int64_t kWeek = 7LL * 86'400'000;

void check(const tt::IcsCalendar& calendar, std::int64_t from, std::int64_t to) {
    const tt::Link link{"link-1", "Fuzz", "https://example.com/feed.ics"};
    const auto expansion = tt::expand_feed(calendar, link, from, to);
    if (expansion.meetings.size() > 500 * calendar.events.size() + calendar.events.size()) std::abort();
    for (const auto& m : expansion.meetings) {
        if (!(m.started_at < to && m.ended_at > from)) std::abort();
        if (m.ended_at <= m.started_at) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "Europe/Berlin", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto calendar = tt::parse_ics(text);
    if (!calendar) {
        if (calendar.error() != tt::kNotACalendar) std::abort();
        return 0;
    }
    check(*calendar, kWeekStart, kWeekStart + kWeek);
    check(*calendar, -62'135'596'800'000 + kWeek, 253'402'300'799'000 - kWeek);
    return 0;
}
