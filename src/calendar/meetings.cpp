#include "calendar/meetings.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "calendar/recurrence.h"
#include "util/log.h"
#include "util/digest.h"
#include "util/json.h"
#include "util/saturating.h"
#include "util/trim.h"
#include "util/ascii.h"

namespace tt {

namespace {

constexpr std::size_t kMaxOccurrences = 500;
// Steps of one event's walk, and of all walks of one call: a rule that repeats every second since 1990, or
// never matches after its start, cannot stall the view.
constexpr std::int64_t kEventStepCap = 100'000;
constexpr std::int64_t kCallStepBudget = 2'000'000;
// The dates a recurrence may be expanded over: years 1 to 9999.
constexpr std::int64_t kMinMs = -62'135'596'800'000;
constexpr std::int64_t kMaxMs = 253'402'300'799'000;
// More than any change of a zone's offset: how much longer than its nominal length a span of days may be.
constexpr std::int64_t kOffsetChangeMs = 3 * 3'600'000;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// What is known of one event's rule, kept for later calls over the same download.
struct RuleFacts {
    bool read = false;
    std::shared_ptr<const RepeatRule> rule;  // none: no rule, or one that does not read
    bool never_matches = false;
    std::optional<std::int64_t> last_start_ms;  // the series' last start, once a walk from its start ended
};

struct ExpansionBudget {
    std::int64_t remaining = kCallStepBudget;
    int cut_events = 0;
};

// One occurrence: its instant and its wall clock in the zone of the event's start; an RDATE period's
// occurrence has the period's own length.
struct Occurrence {
    std::int64_t start_ms = 0;
    std::int64_t wall_seconds = 0;
    const IcsPeriod* period = nullptr;
};

// The occurrences of an event starting in [lo, hi], at most 500, in time order: the start, the rule's
// occurrences and the extra dates, without the excluded ones. A rule that does not read, or that no date
// can match, gives the start alone. What is learned of the rule is kept in `facts`.
std::vector<Occurrence> occurrences(const IcsEvent& event, std::int64_t lo, std::int64_t hi, ExpansionBudget& budget,
                                    RuleFacts& facts) {
    const IcsTime& start = *event.dtstart;
    const IcsZone& zone = *start.zone;
    std::vector<Occurrence> out;
    // RDATE periods: one at the same start as another occurrence keeps its own length.
    for (const IcsPeriod& p : event.rdate_periods) {
        const std::int64_t s = p.start.epoch_ms();
        const std::int64_t longest = saturating_add(saturating_add(p.exact_ms, saturating_mul(p.days, 86'400'000)), kOffsetChangeMs);
        if (s <= hi && saturating_add(s, longest) >= lo) out.push_back({s, zone.local_of(p.start.utc_seconds), &p});
    }
    bool cut = false;
    if (event.rrule && !facts.read) {
        if (auto rule = read_repeat_rule(*event.rrule)) {
            // Whether some date can match costs a look over the calendar's 28-year cycle at most.
            const std::int64_t allowed = std::min(kEventStepCap, budget.remaining);
            std::int64_t steps = allowed;
            const std::optional<bool> can_match = rule_can_match(*rule, steps);
            budget.remaining -= allowed - steps;
            if (!can_match) {
                cut = true;
                ++budget.cut_events;
            } else if (*can_match) {
                facts.rule = std::make_shared<const RepeatRule>(std::move(*rule));
            } else {
                facts.never_matches = true;
            }
        }
        facts.read = !cut;
    }
    if (facts.rule) {
        // A series known to have ended before the window needs no walk.
        if (!(facts.last_start_ms && *facts.last_start_ms < lo)) {
            const std::int64_t allowed = std::min(kEventStepCap, budget.remaining);
            std::int64_t steps = allowed;
            const std::size_t want = kMaxOccurrences + event.rdates.size() + event.exdates.size();
            RuleExpansion walk = expand_repeat_rule(*facts.rule, zone, start.wall_seconds, lo, hi, want, steps);
            budget.remaining -= allowed - steps;
            if (walk.cut) ++budget.cut_events;
            if (walk.last_start_ms) facts.last_start_ms = walk.last_start_ms;
            for (const RuleOccurrence& o : walk.occurrences) out.push_back({o.utc_ms, o.wall_seconds});
        }
    } else if (start.epoch_ms() >= lo && start.epoch_ms() <= hi) {
        out.push_back({start.epoch_ms(), start.wall_seconds});
    }

    for (const IcsTime& r : event.rdates)
        if (r.epoch_ms() >= lo && r.epoch_ms() <= hi) out.push_back({r.epoch_ms(), zone.local_of(r.utc_seconds)});
    // At the same start a period comes first, and stays.
    std::ranges::sort(out, [](const Occurrence& a, const Occurrence& b) {
        return std::pair(a.start_ms, a.period == nullptr) < std::pair(b.start_ms, b.period == nullptr);
    });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const Occurrence& a, const Occurrence& b) { return a.start_ms == b.start_ms; }),
              out.end());
    std::set<std::int64_t> excluded;
    for (const IcsTime& x : event.exdates) excluded.insert(x.epoch_ms());
    std::erase_if(out, [&](const Occurrence& o) { return excluded.contains(o.start_ms); });
    if (out.size() > kMaxOccurrences) out.resize(kMaxOccurrences);
    return out;
}

bool declined_by_owner(const IcsCalendar& calendar, const IcsEvent& event) {
    if (!calendar.name || calendar.name->find('@') == std::string::npos) return false;
    for (const IcsAttendee& a : event.attendees)
        if (a.partstat == "DECLINED" && ascii_iequal(a.address, *calendar.name)) return true;
    return false;
}

// An event's length from its DTEND or DURATION: the exact part and the nominal days; none without either.
struct Length {
    std::int64_t exact = 0;
    std::int64_t nominal_days = 0;
    std::int64_t total() const { return saturating_add(exact, saturating_mul(nominal_days, 86'400'000)); }
};

std::optional<Length> length_of(const IcsEvent& e) {
    // A duration's days and weeks are nominal: the end keeps the wall-clock time of the start that many days
    // on, whatever changes of offset lie between. Hours and less, and a DTEND, are exact.
    if (e.dtend) return Length{(e.dtend->utc_seconds - e.dtstart->utc_seconds) * 1000, 0};
    if (e.duration_ms) return Length{*e.duration_ms - e.duration_days * 86'400'000, e.duration_days};
    return std::nullopt;
}

// An override with RANGE=THISANDFUTURE: every occurrence of its series from its RECURRENCE-ID on moves by
// as much as it moved, takes the change of its length, and shows as it does (title, links, status).
struct FutureOverride {
    std::int64_t from_ms = 0;
    std::int64_t shift_ms = 0;
    std::int64_t length_ms = 0;
    const IcsEvent* event = nullptr;
};

FeedExpansion expand_feed_with(const IcsCalendar& calendar, const Link& link, std::int64_t from, std::int64_t to,
                               ExpansionBudget& budget, std::vector<RuleFacts>& facts) {
    facts.resize(calendar.events.size());
    FeedExpansion out;
    std::map<std::string, std::set<std::int64_t>, std::less<>> overrides;
    std::map<std::string, std::vector<FutureOverride>, std::less<>> future;
    for (const IcsEvent& e : calendar.events) {
        if (!e.recurrence_id_ms) continue;
        overrides[e.uid].insert(*e.recurrence_id_ms);
        if (!e.this_and_future || !e.dtstart) continue;
        const auto length = length_of(e);
        if (!length) continue;
        future[e.uid].push_back(FutureOverride{*e.recurrence_id_ms, saturating_sub(e.dtstart->epoch_ms(), *e.recurrence_id_ms),
                                               length->total(), &e});
    }
    for (auto& [uid, list] : future) std::ranges::stable_sort(list, {}, &FutureOverride::from_ms);

    const int cut_before = budget.cut_events;
    for (std::size_t i = 0; i < calendar.events.size(); ++i) {
        const IcsEvent& e = calendar.events[i];
        if (e.all_day || e.cancelled || e.transparent) continue;
        if (declined_by_owner(calendar, e)) continue;
        if (!e.dtstart) continue;
        const auto length = length_of(e);
        if (!length) continue;
        const std::int64_t exact = length->exact;
        const std::int64_t nominal_days = length->nominal_days;
        const std::int64_t duration = length->total();
        if (duration <= 0) continue;
        const std::int64_t longest = nominal_days > 0 ? saturating_add(duration, kOffsetChangeMs) : duration;

        // Overrides of later occurrences move them: the walk looks as far either side as they move.
        const std::vector<FutureOverride>* moves = nullptr;
        std::int64_t earlier = 0, later = 0;
        if (!e.recurrence_id_ms)
            if (auto f = future.find(e.uid); f != future.end()) {
                moves = &f->second;
                for (const FutureOverride& m : *moves) {
                    const std::int64_t grows = saturating_sub(m.length_ms, duration);
                    earlier = std::max({earlier, saturating_add(m.shift_ms, grows), m.shift_ms});
                    later = std::max(later, saturating_sub(0, m.shift_ms));
                }
            }

        const std::int64_t lo = saturating_add(saturating_add(saturating_add(from, -longest), -1), -earlier);
        const std::int64_t hi = saturating_add(to, later);
        if (e.rrule && (lo < kMinMs || lo > kMaxMs || hi < kMinMs || hi > kMaxMs)) continue;
        const bool refused_before = facts[i].never_matches;
        const std::vector<Occurrence> starts = occurrences(e, lo, hi, budget, facts[i]);
        if (facts[i].never_matches && !refused_before) ++out.refused_events;
        const IcsZone& zone = *e.dtstart->zone;
        const auto end_of = [&](const Occurrence& o) {
            const std::int64_t days = o.period ? o.period->days : nominal_days;
            const std::int64_t rest = o.period ? o.period->exact_ms : exact;
            if (days == 0) return saturating_add(o.start_ms, rest);
            const std::int64_t day_later = zone.instant_of_lenient(o.wall_seconds + saturating_mul(days, 86'400));
            return saturating_add(saturating_mul(day_later, 1000), rest);
        };

        const auto overridden = overrides.find(e.uid);
        std::optional<std::optional<std::string>> provider;  // worked out once, for the first kept occurrence
        for (const Occurrence& o : starts) {
            std::int64_t s = o.start_ms;
            std::int64_t end = end_of(o);
            if (!e.recurrence_id_ms && overridden != overrides.end() && overridden->second.contains(s)) continue;
            const IcsEvent* shown = &e;
            if (moves) {
                const auto after = std::ranges::upper_bound(*moves, s, {}, &FutureOverride::from_ms);
                if (after != moves->begin()) {
                    const FutureOverride& m = *std::prev(after);
                    shown = m.event;
                    if (shown->cancelled || shown->transparent || shown->all_day || declined_by_owner(calendar, *shown))
                        continue;
                    end = saturating_add(saturating_add(end, m.shift_ms), saturating_sub(m.length_ms, duration));
                    s = saturating_add(s, m.shift_ms);
                }
            }
            if (!(s < to && end > from && end > s)) continue;
            const std::string& title = shown->summary;
            std::optional<std::string> shown_provider;
            if (shown == &e) {
                if (!provider) provider = meeting_provider(e.detail_texts);
                shown_provider = *provider;
            } else {
                shown_provider = meeting_provider(shown->detail_texts);
            }
            out.meetings.push_back(
                Meeting{title.empty() ? "Busy" : title, link.name, link.id, std::move(shown_provider), s, end});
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
