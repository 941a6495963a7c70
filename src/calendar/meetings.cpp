#include "calendar/meetings.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <libical/ical.h>

#include "calendar/recurrence.h"
#include "util/log.h"
#include "util/digest.h"
#include "util/json.h"
#include "util/trim.h"
#include "util/ascii.h"

namespace tt {

namespace {

constexpr std::size_t kMaxOccurrences = 500;
// Iterations of one event's rule, and of all rules of one call: a rule that repeats every second since
// 1990, or never ends, cannot stall the view.
constexpr std::int64_t kEventIterationCap = 50'000;
constexpr std::int64_t kCallIterationBudget = 2'000'000;
// The dates a recurrence may be expanded over: years 1 to 9999.
constexpr std::int64_t kMinMs = -62'135'596'800'000;
constexpr std::int64_t kMaxMs = 253'402'300'799'000;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

icaltimetype floating_time(std::int64_t local_seconds) {
    return icaltime_from_timet_with_zone(static_cast<time_t>(local_seconds), 0, nullptr);
}

// What the walks have learned of one event's rule, kept for later calls over the same download.
struct RuleFacts {
    bool never_matches = false;
    std::optional<std::int64_t> last_start_ms;  // the series' last start, once a walk from its start ended
};

struct ExpansionBudget {
    std::int64_t remaining = kCallIterationBudget;
    int cut_events = 0;
};

// Whether the rule has any BY part.
bool has_by_parts(const icalrecurrencetype& rule) {
    for (const short* part : {rule.by_second, rule.by_minute, rule.by_hour, rule.by_day, rule.by_month_day,
                              rule.by_year_day, rule.by_week_no, rule.by_month, rule.by_set_pos})
        if (part[0] != ICAL_RECURRENCE_ARRAY_MAX) return true;
    return false;
}

// A start from which libical gives the same occurrences as from the event's own start, close before
// `target` (local seconds), or none. Hourly and finer rules move by whole intervals, so the series keeps its
// phase (libical's own jump loses it); with BY parts by whole days as well, so the time of day stays.
std::optional<std::int64_t> fine_rule_start(const icalrecurrencetype& rule, std::int64_t start_local,
                                            std::int64_t target) {
    const std::int64_t unit = rule.freq == ICAL_HOURLY_RECURRENCE     ? 3600
                              : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60
                                                                      : 1;
    const std::int64_t step = unit * std::max<std::int64_t>(rule.interval, 1);
    constexpr std::int64_t kDaySeconds = 86'400;
    // At most 32,767 hours times a day: no overflow.
    const std::int64_t period = has_by_parts(rule) ? step / std::gcd(step, kDaySeconds) * kDaySeconds : step;
    if (target <= start_local) return std::nullopt;
    const std::int64_t periods = (target - start_local) / period;
    if (periods == 0) return std::nullopt;
    return start_local + periods * period;
}

// Walks a parsed rule over [lo, hi] into `out`, jumping near `target` (local seconds, before lo) where the
// jump gives exactly what the walk from the start would: not under COUNT, which counts from the start.
// False when libical does not take the rule with this start.
bool walk_rule(const icalrecurrencetype& rule, const IcsEvent& event, const IcsZone& zone, std::int64_t start_local,
               std::int64_t target, std::int64_t lo, std::int64_t hi, ExpansionBudget& budget, RuleFacts& facts,
               std::vector<std::int64_t>& out) {
    // Hourly and finer rules take many steps a day: they start closer, a day (more than any change of a
    // zone's offset) before the window.
    std::optional<std::int64_t> moved_start;
    if (rule.count == 0 && rule.freq <= ICAL_HOURLY_RECURRENCE)
        moved_start = fine_rule_start(rule, start_local, target + 86'400);
    icalrecur_iterator* it = icalrecur_iterator_new(rule, floating_time(moved_start.value_or(start_local)));
    icalerror_clear_errno();
    if (!it) return false;
    // Daily and coarser rules: libical's own jump moves by whole periods of the rule.
    const bool jumped = rule.count == 0 && rule.freq >= ICAL_DAILY_RECURRENCE &&
                        rule.freq <= ICAL_YEARLY_RECURRENCE && target > start_local;
    if (jumped) {
        icalrecur_iterator_set_start(it, floating_time(target));
        icalerror_clear_errno();
    }

    const std::size_t want = kMaxOccurrences + event.rdates.size() + event.exdates.size();
    std::int64_t iterations = 0;
    std::optional<std::int64_t> last;
    while (true) {
        if (iterations >= kEventIterationCap || budget.remaining <= 0) {
            ++budget.cut_events;
            break;
        }
        const icaltimetype next = icalrecur_iterator_next(it);
        ++iterations;
        --budget.remaining;
        if (icaltime_is_null_time(next)) {
            // The series ends here: a later window after its last start skips the walk. Only a walk from the
            // event's own start has seen every occurrence.
            if (!moved_start && !jumped) facts.last_start_ms = last.value_or(std::numeric_limits<std::int64_t>::min());
            break;
        }
        const std::int64_t s = zone.instant_of_lenient(static_cast<std::int64_t>(icaltime_as_timet(next))) * 1000;
        last = s;
        if (s > hi) break;
        if (s >= lo) {
            out.push_back(s);
            if (out.size() >= want) break;
        }
    }
    icalrecur_iterator_free(it);
    icalerror_clear_errno();
    return true;
}

// The starts (epoch ms) of a recurring event's occurrences in [lo, hi], at most 500, in time order; none
// when the rule does not read, does not fit its start or cannot match any date (the caller then uses the
// start alone). What the walk learns of the rule is kept in `facts` for later calls over the same feed.
std::optional<std::vector<std::int64_t>> expand_rule(const IcsEvent& event, std::int64_t lo, std::int64_t hi,
                                                     ExpansionBudget& budget, RuleFacts& facts) {
    const IcsTime& start = *event.dtstart;
    const IcsZone& zone = *start.zone;
    if (start.epoch_ms() < kMinMs || start.epoch_ms() > kMaxMs) return std::nullopt;
    if (facts.never_matches) return std::nullopt;
    std::vector<std::int64_t> out;
    // A series known to have ended before the window needs no walk; its extra dates still count.
    const bool ended = facts.last_start_ms && *facts.last_start_ms < lo;
    if (!ended) {
        icalrecurrencetype rule = icalrecurrencetype_from_string(event.rrule->c_str());
        icalerror_clear_errno();
        if (rule.freq == ICAL_NO_RECURRENCE) return std::nullopt;
        if (!rule_can_match(rule)) {
            facts.never_matches = true;
            return std::nullopt;
        }
        // The rule runs on the wall clock of the start's zone, so occurrences keep their local time across
        // changes of offset; an UNTIL given in UTC is moved onto that wall clock too.
        if (!icaltime_is_null_time(rule.until) && !rule.until.is_date && icaltime_is_utc(rule.until)) {
            const auto until_utc = static_cast<std::int64_t>(icaltime_as_timet(rule.until));
            rule.until = floating_time(zone.local_of(until_utc));
        }
        const std::int64_t start_local = zone.local_of(start.utc_seconds);
        // Close before the window: where a walk may start instead of at a start years back.
        const std::int64_t target = zone.local_of(floor_div(lo, 1000)) - 2 * 86'400;
        // A series whose UNTIL (a date counting whole) lies before that has nothing in the window, whether
        // libical would take the rule or not.
        const auto until_local = static_cast<std::int64_t>(icaltime_as_timet(rule.until));
        if (icaltime_is_null_time(rule.until) || until_local + 86'400 >= target || until_local < start_local)
            if (!walk_rule(rule, event, zone, start_local, target, lo, hi, budget, facts, out)) return std::nullopt;
    }

    for (const IcsTime& r : event.rdates)
        if (r.epoch_ms() >= lo && r.epoch_ms() <= hi) out.push_back(r.epoch_ms());
    std::ranges::sort(out);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    std::set<std::int64_t> excluded;
    for (const IcsTime& x : event.exdates) excluded.insert(x.epoch_ms());
    std::erase_if(out, [&](std::int64_t s) { return excluded.contains(s); });
    if (out.size() > kMaxOccurrences) out.resize(kMaxOccurrences);
    return out;
}

bool declined_by_owner(const IcsCalendar& calendar, const IcsEvent& event) {
    if (!calendar.name || calendar.name->find('@') == std::string::npos) return false;
    for (const IcsAttendee& a : event.attendees)
        if (a.partstat == "DECLINED" && ascii_iequal(a.address, *calendar.name)) return true;
    return false;
}

FeedExpansion expand_feed_with(const IcsCalendar& calendar, const Link& link, std::int64_t from, std::int64_t to,
                               ExpansionBudget& budget, std::vector<RuleFacts>& facts) {
    facts.resize(calendar.events.size());
    FeedExpansion out;
    std::map<std::string, std::set<std::int64_t>, std::less<>> overrides;
    for (const IcsEvent& e : calendar.events)
        if (e.recurrence_id_ms) overrides[e.uid].insert(*e.recurrence_id_ms);

    const int cut_before = budget.cut_events;
    for (std::size_t i = 0; i < calendar.events.size(); ++i) {
        const IcsEvent& e = calendar.events[i];
        if (e.all_day || e.cancelled || e.transparent) continue;
        if (declined_by_owner(calendar, e)) continue;
        if (!e.dtstart) continue;
        std::int64_t duration = 0;
        if (e.dtend) duration = (e.dtend->utc_seconds - e.dtstart->utc_seconds) * 1000;
        else if (e.duration_ms) duration = *e.duration_ms;
        else continue;
        if (duration <= 0) continue;

        std::vector<std::int64_t> starts;
        if (e.rrule) {
            const std::int64_t lo = saturating_add(saturating_add(from, -duration), -1);
            if (lo < kMinMs || lo > kMaxMs || to < kMinMs || to > kMaxMs) continue;
            const bool refused_before = facts[i].never_matches;
            auto expanded = expand_rule(e, lo, to, budget, facts[i]);
            if (facts[i].never_matches && !refused_before) ++out.refused_events;
            if (expanded) starts = std::move(*expanded);
            else starts.push_back(e.dtstart->epoch_ms());
        } else {
            starts.push_back(e.dtstart->epoch_ms());
        }

        const auto overridden = overrides.find(e.uid);
        std::optional<std::optional<std::string>> provider;  // worked out once, for the first kept occurrence
        for (std::int64_t s : starts) {
            const std::int64_t end = saturating_add(s, duration);
            if (!(s < to && end > from)) continue;
            if (!e.recurrence_id_ms && overridden != overrides.end() && overridden->second.contains(s)) continue;
            if (!provider) provider = meeting_provider(e.detail_texts);
            out.meetings.push_back(
                Meeting{e.summary.empty() ? "Busy" : e.summary, link.name, link.id, *provider, s, end});
        }
    }
    out.cut_events = budget.cut_events - cut_before;
    return out;
}

void stable_sort_by_start(std::vector<Meeting>& meetings) {
    std::ranges::stable_sort(meetings, {}, &Meeting::started_at);
}

// What one download of a feed gave: its parse, what is known of its rules, and the meetings of the last few
// windows asked for. Keyed by the link's address and the body's digest, so a changed feed starts afresh.
struct WindowMeetings {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::string link_id;
    std::string link_name;
    std::vector<Meeting> meetings;
};
struct FeedMemo {
    std::string url;
    std::string digest;
    std::shared_ptr<const IcsCalendar> calendar;
    std::vector<RuleFacts> facts;
    std::deque<WindowMeetings> windows;  // the most recent first
    std::uint64_t used = 0;
    bool cut_logged = false;  // the log names a download's cut rules once, not at every refresh
};
// Bounds on what is kept: a few feeds, a few windows each (the week shown, a reviewed day), and no window
// whose meetings would weigh more than a few megabytes.
constexpr std::size_t kMemoFeeds = 8;
constexpr std::size_t kMemoWindows = 6;
constexpr std::size_t kMemoMeetings = 20'000;

// Held only for a lookup or an update, never while a feed is parsed or expanded.
std::mutex memo_mutex;
std::vector<FeedMemo> memos;
std::uint64_t memo_uses = 0;

FeedMemo* find_memo(std::string_view url) {
    auto it = std::ranges::find(memos, url, &FeedMemo::url);
    return it == memos.end() ? nullptr : &*it;
}

// One downloaded feed's meetings in [from, to), from the memo when this download was expanded over the same
// window before. `cut_events` and `refused_events` count only what this call newly cut or refused.
std::expected<FeedExpansion, std::string> expand_downloaded_feed(const Link& link, std::string_view body,
                                                                 std::int64_t from, std::int64_t to,
                                                                 ExpansionBudget& budget) {
    const std::string digest = sha256_hex(body);
    std::shared_ptr<const IcsCalendar> calendar;
    std::vector<RuleFacts> facts;
    {
        std::lock_guard lock(memo_mutex);
        if (FeedMemo* memo = find_memo(link.url); memo && memo->digest == digest) {
            memo->used = ++memo_uses;
            for (const WindowMeetings& w : memo->windows)
                if (w.from == from && w.to == to && w.link_id == link.id && w.link_name == link.name)
                    return FeedExpansion{w.meetings, 0, 0};
            calendar = memo->calendar;
            facts = memo->facts;
        }
    }
    if (!calendar) {
        auto parsed = parse_ics(body);
        if (!parsed) return std::unexpected(parsed.error());
        calendar = std::make_shared<const IcsCalendar>(std::move(*parsed));
    }
    FeedExpansion feed = expand_feed_with(*calendar, link, from, to, budget, facts);
    stable_sort_by_start(feed.meetings);

    std::lock_guard lock(memo_mutex);
    FeedMemo* memo = find_memo(link.url);
    if (!memo || memo->digest != digest) {
        if (!memo && memos.size() >= kMemoFeeds) memos.erase(std::ranges::min_element(memos, {}, &FeedMemo::used));
        if (!memo) memo = &memos.emplace_back();
        *memo = FeedMemo{link.url, digest, calendar, {}, {}, 0, false};
    }
    memo->used = ++memo_uses;
    memo->facts = std::move(facts);
    const bool cut = feed.cut_events > 0;
    // A cut walk depends on what the other feeds of the call left of the budget: not kept.
    if (!cut && feed.meetings.size() <= kMemoMeetings &&
        std::ranges::none_of(memo->windows, [&](const WindowMeetings& w) {
            return w.from == from && w.to == to && w.link_id == link.id && w.link_name == link.name;
        })) {
        memo->windows.push_front(WindowMeetings{from, to, link.id, link.name, feed.meetings});
        if (memo->windows.size() > kMemoWindows) memo->windows.pop_back();
    }
    if (cut && std::exchange(memo->cut_logged, true)) feed.cut_events = 0;
    return feed;
}

bool skipped(const TrackingSettings& settings, std::string_view id) {
    return std::ranges::find(settings.skip_calendars, id) != settings.skip_calendars.end();
}

}  // namespace

FeedExpansion expand_feed(const IcsCalendar& calendar, const Link& link, std::int64_t from, std::int64_t to) {
    ExpansionBudget budget;
    std::vector<RuleFacts> facts;
    return expand_feed_with(calendar, link, from, to, budget, facts);
}

void clear_meetings_cache() {
    std::lock_guard lock(memo_mutex);
    memos.clear();
}

std::optional<std::string> meeting_provider(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) joined += ' ';
        joined += texts[i];
    }
    joined = ascii_lower(joined);
    static constexpr std::pair<std::string_view, std::string_view> kPatterns[] = {
        {"zoom.us/", "Zoom"},
        {"meet.google.com/", "Google Meet"},
        {"teams.microsoft.com/", "Teams"},
        {"teams.live.com/", "Teams"},
        {"webex.com/", "Webex"},
    };
    for (const auto& [pattern, provider] : kPatterns)
        if (joined.find(pattern) != std::string::npos) return std::string(provider);
    return std::nullopt;
}

CollectedMeetings collect_calendar_events(const TrackingSettings& settings, std::int64_t from, std::int64_t to,
                                          std::int64_t now, const MeetingSources& sources) {
    CollectedMeetings out;

    // The desktop's calendars.
    if (settings.mac_calendar && sources.system && sources.system->access() == CalendarAccess::Granted) {
        std::vector<Meeting> system;
        for (SystemEvent& e : sources.system->events(from, to)) {
            if (e.all_day || e.cancelled || e.free || e.declined_by_user || e.calendar_id.empty()) continue;
            std::vector<std::string> texts;
            for (auto* t : {&e.location, &e.url, &e.notes})
                if (*t) texts.push_back(**t);
            const bool blank = trim_white_space(e.title).empty();
            system.push_back(Meeting{blank ? "Busy" : std::move(e.title), std::move(e.calendar_name),
                                     std::move(e.calendar_id), meeting_provider(texts), e.started_at, e.ended_at});
        }
        stable_sort_by_start(system);
        for (Meeting& m : system)
            if (!skipped(settings, m.calendar_id)) out.meetings.push_back(std::move(m));
    }

    // The subscribed feeds, one after another.
    auto links = load_calendar_links(sources.credentials);
    if (!links) {
        out.notes.push_back(fmt::format("Couldn't load calendar links: {}.", links.error()));
    } else {
        ExpansionBudget budget;
        for (const Link& link : *links) {
            if (skipped(settings, link.id)) continue;
            auto body = fetch_calendar_feed(link.url, now, false);
            auto feed = body ? expand_downloaded_feed(link, *body, from, to, budget)
                             : std::expected<FeedExpansion, std::string>(std::unexpected(body.error()));
            if (!feed) {
                // The link's name, never its address: the address often carries a private token.
                append_log_line(fmt::format("calendar \u201c{}\u201d not read: {}", link.name, feed.error()));
                out.notes.push_back(fmt::format("Couldn't read the \u201c{}\u201d calendar: {}.", link.name,
                                                feed.error()));
                continue;
            }
            if (feed->cut_events > 0)
                append_log_line(fmt::format("calendar \u201c{}\u201d: repeats of {} events cut short at the limit",
                                            link.name, feed->cut_events));
            if (feed->refused_events > 0)
                append_log_line(fmt::format("calendar \u201c{}\u201d: {} events repeat by rules no date can match; "
                                            "each is shown at its start only",
                                            link.name, feed->refused_events));
            for (Meeting& m : feed->meetings) out.meetings.push_back(std::move(m));
        }
    }

    // One list, each meeting once: the first of a run with the same span and title stays.
    if (out.meetings.size() >= 2) {
        std::ranges::stable_sort(out.meetings, [](const Meeting& a, const Meeting& b) {
            return std::tie(a.started_at, a.ended_at) < std::tie(b.started_at, b.ended_at);
        });
        std::vector<Meeting> kept;
        kept.reserve(out.meetings.size());
        for (Meeting& m : out.meetings) {
            bool duplicate = false;
            // Only the kept meetings of the same span can match, and they sit at the end of the list.
            for (auto k = kept.rbegin(); k != kept.rend() && k->started_at == m.started_at && k->ended_at == m.ended_at;
                 ++k)
                if (ascii_iequal(trim_white_space(k->title), trim_white_space(m.title))) duplicate = true;
            if (!duplicate) kept.push_back(std::move(m));
        }
        out.meetings = std::move(kept);
    }
    return out;
}

std::string meetings_json(const std::vector<Meeting>& meetings) {
    Json array = Json::array();
    for (const Meeting& m : meetings)
        array.push_back(
            Json{{"title", m.title}, {"calendar", m.calendar}, {"startedAt", m.started_at}, {"endedAt", m.ended_at}});
    return dump_json(array);
}

}  // namespace tt
