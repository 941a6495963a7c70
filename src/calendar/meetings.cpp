#include "calendar/meetings.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>
#include <libical/ical.h>

#include "shell/log.h"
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

struct ExpansionBudget {
    std::int64_t remaining = kCallIterationBudget;
    int cut_events = 0;
};

// The starts (epoch ms) of a recurring event's occurrences in [lo, hi], at most 500, in time order; none
// when the rule does not read or does not fit its start (the caller then uses the start alone).
std::optional<std::vector<std::int64_t>> expand_rule(const IcsEvent& event, std::int64_t lo, std::int64_t hi,
                                                     ExpansionBudget& budget) {
    const IcsTime& start = *event.dtstart;
    const IcsZone& zone = *start.zone;
    if (start.epoch_ms() < kMinMs || start.epoch_ms() > kMaxMs) return std::nullopt;
    icalrecurrencetype rule = icalrecurrencetype_from_string(event.rrule->c_str());
    icalerror_clear_errno();
    if (rule.freq == ICAL_NO_RECURRENCE) return std::nullopt;
    // The rule runs on the wall clock of the start's zone, so occurrences keep their local time across
    // changes of offset; an UNTIL given in UTC is moved onto that wall clock too.
    if (!icaltime_is_null_time(rule.until) && !rule.until.is_date && icaltime_is_utc(rule.until)) {
        const auto until_utc = static_cast<std::int64_t>(icaltime_as_timet(rule.until));
        rule.until = floating_time(zone.local_of(until_utc));
    }
    const std::int64_t start_local = zone.local_of(start.utc_seconds);
    icalrecur_iterator* it = icalrecur_iterator_new(rule, floating_time(start_local));
    icalerror_clear_errno();
    if (!it) return std::nullopt;

    // Jump close to the window instead of walking from a start years back. libical's jump is right for
    // hourly and coarser rules without COUNT; finer ones walk (and meet the cap).
    if (rule.count == 0 && rule.freq >= ICAL_HOURLY_RECURRENCE && rule.freq <= ICAL_YEARLY_RECURRENCE) {
        const std::int64_t jump = zone.local_of(floor_div(lo, 1000)) - 2 * 86'400;
        if (jump > start_local) icalrecur_iterator_set_start(it, floating_time(jump));
        icalerror_clear_errno();
    }

    std::vector<std::int64_t> out;
    const std::size_t want = kMaxOccurrences + event.rdates.size() + event.exdates.size();
    std::int64_t iterations = 0;
    while (true) {
        if (iterations >= kEventIterationCap || budget.remaining <= 0) {
            ++budget.cut_events;
            break;
        }
        const icaltimetype next = icalrecur_iterator_next(it);
        ++iterations;
        --budget.remaining;
        if (icaltime_is_null_time(next)) break;
        const std::int64_t s = zone.instant_of_lenient(static_cast<std::int64_t>(icaltime_as_timet(next))) * 1000;
        if (s > hi) break;
        if (s >= lo) {
            out.push_back(s);
            if (out.size() >= want) break;
        }
    }
    icalrecur_iterator_free(it);
    icalerror_clear_errno();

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
                               ExpansionBudget& budget) {
    FeedExpansion out;
    std::map<std::string, std::set<std::int64_t>, std::less<>> overrides;
    for (const IcsEvent& e : calendar.events)
        if (e.recurrence_id_ms) overrides[e.uid].insert(*e.recurrence_id_ms);

    const int cut_before = budget.cut_events;
    for (const IcsEvent& e : calendar.events) {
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
            auto expanded = expand_rule(e, lo, to, budget);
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

bool skipped(const TrackingSettings& settings, std::string_view id) {
    return std::ranges::find(settings.skip_calendars, id) != settings.skip_calendars.end();
}

}  // namespace

FeedExpansion expand_feed(const IcsCalendar& calendar, const Link& link, std::int64_t from, std::int64_t to) {
    ExpansionBudget budget;
    return expand_feed_with(calendar, link, from, to, budget);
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
            std::expected<IcsCalendar, std::string> calendar =
                body ? parse_ics(*body) : std::expected<IcsCalendar, std::string>(std::unexpected(body.error()));
            if (!calendar) {
                // The link's name, never its address: the address often carries a private token.
                append_log_line(fmt::format("calendar \u201c{}\u201d not read: {}", link.name, calendar.error()));
                out.notes.push_back(fmt::format("Couldn't read the \u201c{}\u201d calendar: {}.", link.name,
                                                calendar.error()));
                continue;
            }
            FeedExpansion feed = expand_feed_with(*calendar, link, from, to, budget);
            if (feed.cut_events > 0)
                append_log_line(fmt::format("calendar \u201c{}\u201d: repeats of {} events cut short at the limit",
                                            link.name, feed.cut_events));
            stable_sort_by_start(feed.meetings);
            for (Meeting& m : feed.meetings) out.meetings.push_back(std::move(m));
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
