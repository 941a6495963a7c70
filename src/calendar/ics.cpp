/*
 * Turns the text of an iCalendar feed into events whose times are UTC instants, each kept with its
 * zone and its written wall-clock time. parse_ics joins folded lines, collects the feed's
 * VTIMEZONE blocks, then walks the lines again to fill the events. A zone name is looked up in the
 * system database, then among the Windows names, then in the feed's own zones, and an unknown one
 * falls back to the local zone. Wall-clock times become instants through IcsZone::instant_of,
 * which needs nothing from a zone but offset_at. Zones are shared pointers, so the returned events
 * can outlive the parser's zone list.
 */
#include "calendar/ics.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <date/tz.h>
#include <libical/ical.h>

#include "calendar/zone_rule.h"
#include "store/local_days.h"
#include "util/trim.h"
#include "util/ascii.h"

namespace tt {

namespace {

constexpr std::int64_t kDaySeconds = 86'400;

// A zone of the system's database (date/tz reads the system's zoneinfo). The compiled files list a zone's
// changes only up to a year (2037 as Debian builds them) and date/tz keeps the last offset after it: from the
// last listed change on, the rule at the end of the file gives the offsets.
class DatabaseZone final : public IcsZone {
public:
    DatabaseZone(const date::time_zone* zone, std::optional<ZoneRule> rule) : zone_(zone), rule_(std::move(rule)) {}
    std::string_view name() const override { return zone_->name(); }
    // Asks date/tz first and turns to the rule only in the open period after the last listed
    // change. A zone without a readable rule keeps date/tz's last offset there.
    std::int64_t offset_at(std::int64_t utc_seconds) const override {
        const auto info = zone_->get_info(date::sys_seconds{std::chrono::seconds{utc_seconds}});
        // After the last listed change the period has no end date/tz knows of.
        if (rule_ && info.end >= kOpenEnd) return rule_->offset_at(utc_seconds);
        return info.offset.count();
    }

private:
    // A far bound instead of the library's own end value: a listed change ends its period long
    // before the year 10000, so anything at or past it counts as open.
    static constexpr date::sys_seconds kOpenEnd{date::sys_days{date::year{10'000} / 1 / 1}};
    const date::time_zone* zone_;
    std::optional<ZoneRule> rule_;
};

// Where date/tz reads the system's zones from.
constexpr std::string_view kZoneFolder = "/usr/share/zoneinfo/";

// The rule at the end of the zone's compiled file, or none.
std::optional<ZoneRule> database_zone_rule(std::string_view name) {
    // The name becomes part of a path, so one that would lead out of the zone folder gives no
    // rule. The zone itself still works, with date/tz's offsets alone.
    if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return std::nullopt;
    std::ifstream in(std::string(kZoneFolder) + std::string(name), std::ios::binary);
    if (!in) return std::nullopt;
    // Zone files are a few kilobytes; anything far larger is not one.
    std::string bytes(256 * 1024, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer ends the read early, which is the normal case here. The
    // string is cut to the bytes that arrived, because the footer is looked for at the end of the
    // data and the zero padding would hide it.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    const auto footer = tzif_footer(bytes);
    return footer ? ZoneRule::parse(*footer) : std::nullopt;
}

// Answers without the database, so UTC works even where no zone files are installed.
class FixedUtc final : public IcsZone {
public:
    std::string_view name() const override { return "UTC"; }
    std::int64_t offset_at(std::int64_t) const override { return 0; }
};

}  // namespace

// The zones defined by a feed's own VTIMEZONE components, read by libical.
class IcsFeedZones {
public:
    class Zone final : public IcsZone {
    public:
        // Takes ownership of the zone, whose component must already be set, since read_observances
        // walks it at once. The destructor frees both, which is why copying is deleted: two copies
        // would free the same zone twice.
        Zone(icaltimezone* zone, std::string tzid) : zone_(zone), tzid_(std::move(tzid)) { read_observances(); }
        ~Zone() override { icaltimezone_free(zone_, 1); }
        Zone(const Zone&) = delete;
        Zone& operator=(const Zone&) = delete;
        std::string_view name() const override { return tzid_; }
        // Picks the cheapest source that is right for the instant: libical itself before 2038, the
        // last offset of 2037 when nothing changes later, a matching earlier year when the rules
        // have settled by then, and otherwise the changes worked out year by year.
        std::int64_t offset_at(std::int64_t utc_seconds) const override {
            if (utc_seconds < kCoveredEnd) return libical_offset(utc_seconds);
            // libical keeps a zone's changes up to 2037 only, and for any later instant works them all out
            // afresh and keeps the last offset of 2037.
            if (!endless_ && last_change_year_ <= kLastCoveredYear) return libical_offset(kCoveredEnd - 1);
            if (const auto twin = in_twin_year(utc_seconds)) return libical_offset(*twin);
            return evaluated_offset(utc_seconds);
        }

    private:
        static constexpr int kLastCoveredYear = 2037;
        static constexpr std::int64_t kCoveredEnd = 2'145'916'800;  // 2038-01-01T00:00:00Z
        static constexpr std::int64_t kDaySeconds = 86'400;

        static int year_of(std::int64_t utc_seconds) {
            using namespace std::chrono;
            // Division rounds toward zero, so negative seconds are first moved down to round
            // toward the earlier day. For -1 this gives (-1 - 86399) / 86400 = -1, which is
            // 1969-12-31; plain division would give day 0 and the year 1970.
            const std::int64_t days = (utc_seconds >= 0 ? utc_seconds : utc_seconds - (kDaySeconds - 1)) / kDaySeconds;
            return static_cast<int>(year_month_day{sys_days{std::chrono::days{days}}}.year());
        }
        // The result is in days since 1970, not seconds: 0 for 1970 and 365 for 1971. Callers
        // multiply by kDaySeconds where they need an instant.
        static std::int64_t new_year(int y) {
            using namespace std::chrono;
            return sys_days{year{y} / January / 1}.time_since_epoch().count();
        }

        // Takes mutex_, which is not recursive, so it must not be called while the lock is held.
        // evaluated_offset can use it because changes_in has released the lock by the time it
        // returns.
        std::int64_t libical_offset(std::int64_t utc_seconds) const {
            // libical expands the zone's changes lazily and keeps them in the zone: one caller at a time.
            std::lock_guard lock(mutex_);
            icaltimetype t = icaltime_from_timet_with_zone(static_cast<time_t>(utc_seconds), 0, nullptr);
            int is_daylight = 0;
            return icaltimezone_get_utc_offset_of_utc_time(zone_, &t, &is_daylight);
        }

        // What the zone's observances say of the years after 2037: whether some rule repeats without end, the
        // last year a change of the others can fall in, and the first year whose changes, and those of the
        // year before, all come from the rules without end.
        void read_observances() {
            // Runs from the constructor, before another thread can hold the zone, so it walks the
            // component without the lock. Later walks need it, because libical keeps the position
            // of a first/next walk inside the component.
            icalcomponent* vtimezone = icaltimezone_get_component(zone_);
            int endless_from = std::numeric_limits<int>::min();
            for (icalcomponent* sub = icalcomponent_get_first_component(vtimezone, ICAL_ANY_COMPONENT); sub;
                 sub = icalcomponent_get_next_component(vtimezone, ICAL_ANY_COMPONENT)) {
                const icaltimetype start = icalcomponent_get_dtstart(sub);
                if (icaltime_is_null_time(start)) continue;
                // The start is itself a change, so it counts for each observance, with or without
                // rules.
                last_change_year_ = std::max(last_change_year_, start.year);
                for (icalproperty* p = icalcomponent_get_first_property(sub, ICAL_RDATE_PROPERTY); p;
                     p = icalcomponent_get_next_property(sub, ICAL_RDATE_PROPERTY))
                    last_change_year_ = std::max(last_change_year_, icalproperty_get_rdate(p).time.year);
                for (icalproperty* p = icalcomponent_get_first_property(sub, ICAL_RRULE_PROPERTY); p;
                     p = icalcomponent_get_next_property(sub, ICAL_RRULE_PROPERTY)) {
                    const icalrecurrencetype rule = icalproperty_get_rrule(p);
                    // Only yearly rules are read (has_only_yearly_rules); every other year's dates differ.
                    if (rule.interval > 1) same_every_year_ = false;
                    // Takes one date every interval years: a rule starting in 2030 with a count of
                    // 5 and an interval of 2 gives 2030 + 4 * 2 = 2038. An interval of 0 is
                    // treated as 1.
                    if (rule.count > 0)
                        last_change_year_ = std::max(last_change_year_, start.year + (rule.count - 1) * std::max<int>(rule.interval, 1));
                    else if (!icaltime_is_null_time(rule.until))
                        last_change_year_ = std::max(last_change_year_, rule.until.year);
                    else {
                        endless_ = true;
                        endless_from = std::max(endless_from, start.year);
                    }
                }
            }
            // Two years are added because the offset in early January comes from the last change
            // of the year before, so that year must be settled too. With endless rules from 2007
            // and no later single change, 2007 may be mixed, 2008 is the first settled year, and
            // 2009 is the first usable twin.
            twin_from_ = endless_ ? std::max(endless_from, last_change_year_) + 2 : std::numeric_limits<int>::max();
        }

        // The instant of the year up to 2037 with the same calendar (leap or not, starting on the same
        // weekday), as many days earlier as the year lies later, when the zone's changes then already repeat
        // as they do in the later year; none otherwise. 400 years are a whole number of weeks, so a year is
        // first brought to the four centuries after 2037.
        std::optional<std::int64_t> in_twin_year(std::int64_t utc_seconds) const {
            using namespace std::chrono;
            // Rules with an interval above 1 change on different dates from year to year, so an
            // equal calendar would prove nothing about them. The second test means that no covered
            // year has settled yet.
            if (!same_every_year_ || twin_from_ > kLastCoveredYear) return std::nullopt;
            int y = year_of(utc_seconds);
            const int cycles = (y - (kLastCoveredYear + 1)) / 400;
            y -= cycles * 400;
            std::int64_t shift = static_cast<std::int64_t>(cycles) * 146'097;  // days
            // The 28 years from 2010 to 2037 hold all 14 possible calendars, so a search from 2010
            // finds a match. For 2500, one cycle gives 2100, a common year starting on a Friday,
            // and 2010 is the first such year. If the rules settle later than 2010 fewer years are
            // left, and there may be no match.
            for (int twin = std::max(twin_from_, kLastCoveredYear - 27); twin <= kLastCoveredYear; ++twin)
                if (year{twin}.is_leap() == year{y}.is_leap() &&
                    weekday{sys_days{days{new_year(twin)}}} == weekday{sys_days{days{new_year(y)}}})
                    return utc_seconds - (shift + new_year(y) - new_year(twin)) * kDaySeconds;
            return std::nullopt;
        }

        struct Change {
            std::int64_t at = 0;      // UTC seconds
            std::int64_t offset = 0;  // seconds east of UTC from then on
        };

        // The offset from the zone's changes after 2037 worked out year by year (for a zone whose rules
        // changed too late for a twin year): the last change not after the instant.
        std::int64_t evaluated_offset(std::int64_t utc_seconds) const {
            // Looks backwards from the instant's year for the latest change that had already
            // happened. An instant in January, before the year's first change, is therefore
            // answered by the last change of the year before.
            int y = year_of(utc_seconds);
            if (!endless_ && y > last_change_year_ + 1) {
                // After the last change of a zone without endless rules, its last offset holds.
                y = last_change_year_ + 1;
                // Moves the instant to the last second of the year after the last change, so a
                // query for any later time does the same small amount of work. The extra year is
                // needed because changes are filed under their written year: one at 20:00 on 31
                // December, five hours behind UTC, happens in the next year.
                utc_seconds = new_year(y + 1) * kDaySeconds - 1;
            } else if (same_every_year_ && twin_from_ <= kLastCoveredYear + 1 && y > kLastCoveredYear + 400) {
                // Only endless yearly rules from 2038 on: a year has the changes of the year 400 years earlier.
                const int cycles = (y - (kLastCoveredYear + 1)) / 400;
                // The year 2900 gives (2900 - 2038) / 400 = 2 cycles and becomes 2100. The instant
                // moves back by the same 2 * 146,097 days, so it keeps its place within the year.
                y -= cycles * 400;
                utc_seconds -= static_cast<std::int64_t>(cycles) * 146'097 * kDaySeconds;
            }
            // Endless yearly rules change the offset every few years at least (every year, as zones are).
            for (int year = y; year > kLastCoveredYear && year >= y - 8; --year) {
                const std::vector<Change> changes = changes_in(year);
                for (auto c = changes.rbegin(); c != changes.rend(); ++c)
                    if (c->at <= utc_seconds) return c->offset;
            }
            // Reached when the years searched hold no change at or before the instant, as in early
            // 2038 before that year's first change. The offset in force at the end of 2037 then
            // still holds.
            return libical_offset(kCoveredEnd - 1);
        }

        // The changes of the year, in time order, from each observance's start, extra dates and rules.
        std::vector<Change> changes_in(int year) const {
            // One lock covers both the cache and the walk below, as libical's iteration changes
            // state inside the shared component.
            std::lock_guard lock(mutex_);
            if (auto known = changes_.find(year); known != changes_.end()) return known->second;
            std::vector<Change> out;
            icalcomponent* vtimezone = icaltimezone_get_component(zone_);
            for (icalcomponent* sub = icalcomponent_get_first_component(vtimezone, ICAL_ANY_COMPONENT); sub;
                 sub = icalcomponent_get_next_component(vtimezone, ICAL_ANY_COMPONENT)) {
                const icaltimetype start = icalcomponent_get_dtstart(sub);
                icalproperty* from_prop = icalcomponent_get_first_property(sub, ICAL_TZOFFSETFROM_PROPERTY);
                icalproperty* to_prop = icalcomponent_get_first_property(sub, ICAL_TZOFFSETTO_PROPERTY);
                // An observance needs its start and both offsets to describe a change; one lacking
                // any of them adds nothing.
                if (icaltime_is_null_time(start) || !from_prop || !to_prop) continue;
                const std::int64_t from = icalproperty_get_tzoffsetfrom(from_prop);
                const std::int64_t to = icalproperty_get_tzoffsetto(to_prop);
                // Observance times are on the wall clock before the change, unless written in UTC.
                const auto add = [&](const icaltimetype& t) {
                    // A date outside the year asked for is dropped here, so the callers below can
                    // pass on whatever they read.
                    if (t.year != year) return;
                    // The day of the year counts from 1, hence the minus 1. A change written as
                    // 02:00 where the clock is five hours behind has from = -18000, so subtracting
                    // it gives 07:00 UTC.
                    const std::int64_t wall = (new_year(t.year) + icaltime_day_of_year(t) - 1) * kDaySeconds +
                                              t.hour * 3'600 + t.minute * 60 + t.second;
                    out.push_back(Change{icaltime_is_utc(t) ? wall : wall - from, to});
                };
                add(start);
                for (icalproperty* p = icalcomponent_get_first_property(sub, ICAL_RDATE_PROPERTY); p;
                     p = icalcomponent_get_next_property(sub, ICAL_RDATE_PROPERTY))
                    add(icalproperty_get_rdate(p).time);
                for (icalproperty* p = icalcomponent_get_first_property(sub, ICAL_RRULE_PROPERTY); p;
                     p = icalcomponent_get_next_property(sub, ICAL_RRULE_PROPERTY)) {
                    const icalrecurrencetype rule = icalproperty_get_rrule(p);
                    icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
                    if (!it) continue;
                    // A rule without a count can begin at the year wanted. A counted one must be
                    // stepped through from its start, since skipping dates would lose track of how
                    // many are used up.
                    if (rule.count == 0) {
                        icaltimetype jump = icaltime_null_time();
                        jump.year = year;
                        jump.month = 1;
                        jump.day = 1;
                        (void)icalrecur_iterator_set_start(it, jump);
                    }
                    // A yearly rule gives a handful of dates a year; a counted one is walked from its start.
                    for (int n = 0; n < 10'000; ++n) {
                        const icaltimetype next = icalrecur_iterator_next(it);
                        if (icaltime_is_null_time(next) || next.year > year) break;
                        add(next);
                    }
                    icalrecur_iterator_free(it);
                }
            }
            // Observances are read one after the other, so winter and summer changes arrive
            // grouped by kind. evaluated_offset scans from the back and relies on time order.
            std::ranges::sort(out, {}, &Change::at);
            // The cache is emptied whole at 64 years, which is why callers get a copy: a reference
            // into the map would dangle after the next clearing.
            if (changes_.size() >= 64) changes_.clear();
            changes_.emplace(year, out);
            return out;
        }

        // Guards changes_ and the libical state behind zone_. The plain fields below are set
        // during construction and only read afterwards, so they need no lock.
        mutable std::mutex mutex_;
        icaltimezone* zone_;
        std::string tzid_;
        bool endless_ = false;
        bool same_every_year_ = true;
        // The lowest value means no change seen yet, so the first year read replaces it.
        int last_change_year_ = std::numeric_limits<int>::min();
        // The highest value means that no year can serve as a twin; it stays so for a zone without
        // endless rules.
        int twin_from_ = std::numeric_limits<int>::max();
        mutable std::map<int, std::vector<Change>> changes_;
    };

    void add(std::string_view block_text);
    // Compares the name exactly, case included. If a feed defines one name twice, the block added
    // first is used.
    IcsZonePtr find(std::string_view tzid) const {
        for (const auto& z : zones_)
            if (z->name() == tzid) return z;
        return nullptr;
    }
    bool full() const { return zones_.size() >= kMaxZones; }

private:
    // A feed names a handful of zones; more is noise that would only cost time.
    static constexpr std::size_t kMaxZones = 64;
    // Shared rather than owned outright: the IcsTime values handed out hold these zones and remain
    // usable after this list is destroyed at the end of parse_ics.
    std::vector<std::shared_ptr<const Zone>> zones_;
};

namespace {

// A zone's recurring changes are yearly in every real zone; anything more frequent would make libical
// expand changes without end, so such a VTIMEZONE is not used.
bool has_only_yearly_rules(icalcomponent* vtimezone) {
    for (icalcomponent* sub = icalcomponent_get_first_component(vtimezone, ICAL_ANY_COMPONENT); sub;
         sub = icalcomponent_get_next_component(vtimezone, ICAL_ANY_COMPONENT)) {
        for (icalproperty* p = icalcomponent_get_first_property(sub, ICAL_RRULE_PROPERTY); p;
             p = icalcomponent_get_next_property(sub, ICAL_RRULE_PROPERTY)) {
            const icalrecurrencetype rule = icalproperty_get_rrule(p);
            if (rule.freq != ICAL_YEARLY_RECURRENCE) return false;
        }
        if (icalcomponent_get_first_property(sub, ICAL_RDATE_PROPERTY)) {
            // Each extra date is one more change for libical to expand. An observance may have
            // 1000 of them; the 1001st makes the whole VTIMEZONE unused.
            int rdates = 0;
            for (icalproperty* p = icalcomponent_get_first_property(sub, ICAL_RDATE_PROPERTY); p;
                 p = icalcomponent_get_next_property(sub, ICAL_RDATE_PROPERTY))
                if (++rdates > 1000) return false;
        }
    }
    return true;
}

}  // namespace

// Parses one whole VTIMEZONE block and keeps it as a zone. A block that cannot be used is dropped
// without an error, and times naming it are then resolved as if the feed had not defined it. The
// component belongs to this method until icaltimezone_set_component succeeds, so each return
// before that has to free it.
void IcsFeedZones::add(std::string_view block_text) {
    if (full()) return;
    // libical reads up to a terminating zero, which a view does not promise, so the text is copied
    // into a string.
    const std::string text(block_text);
    icalcomponent* comp = icalparser_parse_string(text.c_str());
    if (!comp) return;
    if (icalcomponent_isa(comp) != ICAL_VTIMEZONE_COMPONENT || !has_only_yearly_rules(comp)) {
        icalcomponent_free(comp);
        return;
    }
    icalproperty* tzid_prop = icalcomponent_get_first_property(comp, ICAL_TZID_PROPERTY);
    const char* tzid = tzid_prop ? icalproperty_get_tzid(tzid_prop) : nullptr;
    if (!tzid || !*tzid) {
        icalcomponent_free(comp);
        return;
    }
    // Trimmed because resolve_tzid trims the name it looks for, and find compares the two exactly.
    std::string name(trim_white_space(tzid));
    icaltimezone* zone = icaltimezone_new();
    if (!zone) {
        icalcomponent_free(comp);
        return;
    }
    if (!icaltimezone_set_component(zone, comp)) {  // the zone owns the component only on success
        icalcomponent_free(comp);
        icaltimezone_free(zone, 1);
        return;
    }
    zones_.push_back(std::make_shared<Zone>(zone, std::move(name)));
}

// Turns a wall-clock time into an instant by trying the offsets around it and keeping those that
// convert back to the same time. A time that occurs twice gives the earlier instant: 01:30 in New
// York on 3 November 2024 fits both -14400 (05:30 UTC) and -18000 (06:30 UTC), and 05:30 is
// returned. A time the clock skips fits neither and gives none.
std::optional<std::int64_t> IcsZone::instant_of(std::int64_t local_seconds) const {
    // The offsets in force a day either side cover every change but zones that change twice in two days.
    const std::int64_t before = offset_at(local_seconds - kDaySeconds);
    const std::int64_t after = offset_at(local_seconds + kDaySeconds);
    std::optional<std::int64_t> best;
    for (std::int64_t offset : {before, after}) {
        const std::int64_t candidate = local_seconds - offset;
        if (candidate + offset_at(candidate) != local_seconds) continue;
        if (!best || candidate < *best) best = candidate;
    }
    return best;
}

// Like instant_of, but a skipped time still gets an instant. 02:30 in New York on 10 March 2024
// does not exist; with the offset of the day before, -18000, it becomes 07:30 UTC, which the clock
// there shows as 03:30.
std::int64_t IcsZone::instant_of_lenient(std::int64_t local_seconds) const {
    if (auto exact = instant_of(local_seconds)) return *exact;
    return local_seconds - offset_at(local_seconds - kDaySeconds);
}

std::int64_t IcsTime::epoch_ms() const { return utc_seconds * 1000; }

IcsZonePtr utc_ics_zone() {
    static const IcsZonePtr utc = std::make_shared<FixedUtc>();
    return utc;
}

// Returns null for a name the database does not have. The same name normally gives the same shared
// object, so the zone file is read once rather than for each time in a feed.
IcsZonePtr database_ics_zone(std::string_view name) {
    // Looking a zone up by a name that is not there throws; remember the answers, good and bad.
    static std::mutex mutex;
    static std::unordered_map<std::string, IcsZonePtr> cache;
    std::string key(name);
    {
        // The lock is let go during the lookup, so a slow file read does not hold up other names.
        // Two threads may then load the same zone; emplace keeps the first entry, and the later
        // thread returns its own equal zone.
        std::lock_guard lock(mutex);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    IcsZonePtr zone;
    try {
        const date::time_zone* found = date::locate_zone(key);
        zone = std::make_shared<DatabaseZone>(found, database_zone_rule(key));
    } catch (const std::exception&) {
        zone = nullptr;
    }
    std::lock_guard lock(mutex);
    // Names come from feeds, so the cache stops growing at 4096 entries. Names beyond that still
    // work but are looked up each time.
    if (cache.size() < 4096) cache.emplace(std::move(key), zone);
    return zone;
}

// Goes through the cached lookup by name, so the local zone gets the file's closing rule for late
// years as any other database zone does.
IcsZonePtr local_ics_zone() {
    const date::time_zone* zone = local_zone();
    return database_ics_zone(zone->name());
}

std::string_view trim_char_both_ends(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

// Undoes the backslash escapes and flattens line breaks: \n and \N become a space, and any other
// escaped character stands for itself. The value Room 1\, floor 2\nEast becomes Room 1, floor 2
// East. White space at both ends is removed last, including spaces that came from line breaks.
std::string unescape_ics_text(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= value.size()) break;  // a backslash at the very end is dropped
        const char next = value[++i];
        out += (next == 'n' || next == 'N') ? ' ' : next;
    }
    return std::string(trim_white_space(out));
}

namespace {

struct WindowsZone {
    std::string_view windows;
    std::string_view iana;
};

// Zone names as Windows programs write them, each with the database zone used for it. They are
// matched exactly, and a name not listed can still be found among the feed's own zones.
constexpr std::array<WindowsZone, 18> kWindowsZones{{
    {"Eastern Standard Time", "America/New_York"},
    {"Central Standard Time", "America/Chicago"},
    {"Mountain Standard Time", "America/Denver"},
    {"Pacific Standard Time", "America/Los_Angeles"},
    {"GMT Standard Time", "Europe/London"},
    {"W. Europe Standard Time", "Europe/Berlin"},
    {"Romance Standard Time", "Europe/Paris"},
    {"Coordinated Universal Time", "UTC"},
    {"China Standard Time", "Asia/Hong_Kong"},
    {"Tokyo Standard Time", "Asia/Tokyo"},
    {"Singapore Standard Time", "Asia/Singapore"},
    {"AUS Eastern Standard Time", "Australia/Sydney"},
    {"E. Australia Standard Time", "Australia/Brisbane"},
    {"AUS Central Standard Time", "Australia/Darwin"},
    {"Cen. Australia Standard Time", "Australia/Adelaide"},
    {"W. Australia Standard Time", "Australia/Perth"},
    {"Tasmania Standard Time", "Australia/Hobart"},
    {"New Zealand Standard Time", "Pacific/Auckland"},
}};

// Tries the database first. UTC and GMT have an answer of their own for a system whose database
// lacks them, and the Windows names come last, since they cost a scan of the table.
IcsZonePtr named_zone(std::string_view name) {
    if (name.empty()) return nullptr;
    if (auto zone = database_ics_zone(name)) return zone;
    if (name == "UTC" || name == "GMT") return utc_ics_zone();
    for (const auto& w : kWindowsZones)
        if (w.windows == name) return w.iana == "UTC" ? utc_ics_zone() : database_ics_zone(w.iana);
    return nullptr;
}

// An empty string passes as well, so callers check the length first.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Expects digits only and few of them: the callers here pass at most four, far below overflow.
int number(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

// "YYYYMMDDTHHMMSS" as seconds since 1970 of that wall-clock time, or none.
std::optional<std::int64_t> parse_wall_clock(std::string_view text) {
    // The exact length and the fixed T make the substr positions below valid. A trailing Z must be
    // removed by the caller.
    if (text.size() != 15 || text[8] != 'T') return std::nullopt;
    const std::string_view date_part = text.substr(0, 8), time_part = text.substr(9);
    if (!all_digits(date_part) || !all_digits(time_part)) return std::nullopt;
    const int hour = number(time_part.substr(0, 2)), minute = number(time_part.substr(2, 2)),
              second = number(time_part.substr(4, 2));
    // A leap second written as 60 is refused too, and the whole value then gives none.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const date::year_month_day day{date::year{number(date_part.substr(0, 4))},
                                   date::month{static_cast<unsigned>(number(date_part.substr(4, 2)))},
                                   date::day{static_cast<unsigned>(number(date_part.substr(6, 2)))}};
    // Catches dates that have only digits but do not exist, such as 20230229.
    if (!day.ok()) return std::nullopt;
    const std::int64_t days = date::sys_days{day}.time_since_epoch().count();
    // No zone is applied yet: 19700102T000010 gives 86400 + 10 = 86410 whatever place it was
    // written for.
    return days * kDaySeconds + hour * 3600 + minute * 60 + second;
}

}  // namespace

// Finds the zone for a TZID, or null. Known names win over the feed's own definition of the same
// name, so a feed's VTIMEZONE matters only for names that neither the database nor the Windows
// table can explain.
IcsZonePtr resolve_tzid(std::string_view tzid, const IcsFeedZones* feed_zones) {
    tzid = trim_white_space(tzid);
    if (auto zone = named_zone(tzid)) return zone;
    const auto last = tzid.rfind('/');
    // Some programs put a prefix before the database name, so the last two parts are tried alone:
    // /vendor/Europe/Berlin gives Europe/Berlin. The test for last > 0 keeps last - 1 from
    // wrapping around when the only slash is the first character.
    if (last != std::string_view::npos && last > 0) {
        const auto second_last = tzid.rfind('/', last - 1);
        if (second_last != std::string_view::npos)
            if (auto zone = named_zone(tzid.substr(second_last + 1))) return zone;
    }
    if (feed_zones)
        if (auto zone = feed_zones->find(tzid)) return zone;
    return nullptr;
}

// Has three outcomes: a time, a date without a time (marked by the second field), or neither when
// the value cannot be read. Callers have to tell the last two apart, since only a date makes an
// event last all day.
IcsDateTimeResult parse_ics_datetime(const IcsParams& params, std::string_view value,
                                     const IcsFeedZones* feed_zones) {
    value = trim_white_space(value);
    // A value of eight characters counts as a date even without VALUE=DATE, as some feeds leave
    // the parameter out.
    if (auto v = params.find("VALUE"); (v != params.end() && ascii_iequal(v->second, "DATE")) || value.size() == 8)
        return {std::nullopt, true};
    // The Z decides before TZID is looked at, so a value that has both is read as UTC.
    const bool utc = !value.empty() && value.back() == 'Z';
    if (utc) value.remove_suffix(1);
    const auto wall = parse_wall_clock(value);
    if (!wall) return {};
    IcsZonePtr zone;
    if (utc) {
        zone = utc_ics_zone();
    } else if (auto tz = params.find("TZID"); tz == params.end()) {
        zone = local_ics_zone();
    } else {
        zone = resolve_tzid(tz->second, feed_zones);
        // A name nobody knows does not lose the event: the written time is taken as local time.
        if (!zone) zone = local_ics_zone();
    }
    // A time the zone skips is read with the offset before the change, as the written time is meant.
    const std::int64_t instant = zone->instant_of_lenient(*wall);
    // The wall-clock time is stored as written, even where the zone skips it and the instant shows
    // another time.
    return {IcsTime{instant, std::move(zone), *wall}, false};
}

namespace {

// Every comma-separated piece of a value, empty ones included, in order.
template <class Each>
void for_each_piece(std::string_view value, Each each) {
    // The value a,,b gives a, an empty piece and b, and an empty value gives one empty piece. The
    // readers below turn an empty piece into nothing.
    std::size_t start = 0;
    while (true) {
        const auto comma = value.find(',', start);
        each(value.substr(start, comma == std::string_view::npos ? value.npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
}

// One "start/end" or "start/duration" period, or none.
std::optional<IcsPeriod> read_period(const IcsParams& params, std::string_view piece, const IcsFeedZones* feed_zones) {
    const auto slash = piece.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    IcsPeriod period;
    if (IcsDateTimeResult begin = parse_ics_datetime(params, piece.substr(0, slash), feed_zones); begin.time)
        period.start = std::move(*begin.time);
    else
        return std::nullopt;
    const std::string_view rest = trim_white_space(piece.substr(slash + 1));
    if (rest.starts_with('P') || rest.starts_with("+P")) {
        const auto length = parse_ics_duration_parts(rest);
        if (!length) return std::nullopt;
        // Days are kept apart from the exact part because a calendar day can last 23 or 25 hours
        // when the clock changes.
        period.exact_ms = length->exact_ms;
        period.days = length->days;
        return period;
    }
    const IcsDateTimeResult end = parse_ics_datetime(params, rest, feed_zones);
    if (!end.time) return std::nullopt;
    // With both ends known as instants the length is exact, with any clock change in between
    // already counted.
    period.exact_ms = (end.time->utc_seconds - period.start.utc_seconds) * 1000;
    return period;
}

}  // namespace

// Pieces that are dates only or cannot be read are left out one by one; the rest of the list is
// kept.
std::vector<IcsTime> parse_ics_date_list(const IcsParams& params, std::string_view value,
                                         const IcsFeedZones* feed_zones) {
    std::vector<IcsTime> out;
    for_each_piece(value, [&](std::string_view piece) {
        if (auto r = parse_ics_datetime(params, piece, feed_zones); r.time) out.push_back(std::move(*r.time));
    });
    return out;
}

std::vector<IcsPeriod> parse_ics_period_list(const IcsParams& params, std::string_view value,
                                             const IcsFeedZones* feed_zones) {
    std::vector<IcsPeriod> out;
    for_each_piece(value, [&](std::string_view piece) {
        if (auto period = read_period(params, piece, feed_zones)) out.push_back(std::move(*period));
    });
    return out;
}

// Reads a duration into whole days and an exact rest: P1DT2H30M gives 1 day and 7,200,000 +
// 1,800,000 = 9,000,000 ms, and P2W gives 14 days. A leading plus is accepted, but a minus gives
// none, as do an unknown letter and any overflow.
std::optional<IcsDuration> parse_ics_duration_parts(std::string_view value) {
    value = trim_white_space(value);
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty() || value.front() != 'P') return std::nullopt;
    IcsDuration total;
    std::int64_t buffer = 0;
    bool digits = false;
    bool time_part = false;
    for (char c : value.substr(1)) {
        if (c == 'T') {
            time_part = true;
            continue;
        }
        if (c >= '0' && c <= '9') {
            // The builtins return true when the result does not fit, so a very long number ends
            // the parse instead of wrapping.
            if (__builtin_mul_overflow(buffer, 10, &buffer) || __builtin_add_overflow(buffer, c - '0', &buffer))
                return std::nullopt;
            digits = true;
            continue;
        }
        // A unit letter needs a number before it, so PTH gives none.
        if (!digits) return std::nullopt;
        std::int64_t unit = 0;
        switch (c) {
            case 'W':
            case 'D': {
                std::int64_t days = 0;
                if (__builtin_mul_overflow(buffer, c == 'W' ? 7 : 1, &days) ||
                    __builtin_add_overflow(total.days, days, &total.days))
                    return std::nullopt;
                buffer = 0;
                digits = false;
                // This continues the loop over the characters, not the switch, so the check for a
                // zero unit below is skipped for weeks and days.
                continue;
            }
            // Hours, minutes and seconds count only after the T. In P5M the M would mean months,
            // so its unit stays 0 and the duration is refused rather than read as five minutes.
            case 'H': unit = time_part ? 3'600'000 : 0; break;
            case 'M': unit = time_part ? 60'000 : 0; break;
            case 'S': unit = time_part ? 1'000 : 0; break;
            default: unit = 0;
        }
        if (unit == 0) return std::nullopt;
        std::int64_t part = 0;
        if (__builtin_mul_overflow(buffer, unit, &part) || __builtin_add_overflow(total.exact_ms, part, &total.exact_ms))
            return std::nullopt;
        buffer = 0;
        digits = false;
    }
    return total;
}

// Counts each day as 24 hours, so P1DT2H gives 86,400,000 + 7,200,000 = 93,600,000 ms. Where the
// clock may change in between, the separate parts are the ones to use.
std::optional<std::int64_t> parse_ics_duration(std::string_view value) {
    const auto parts = parse_ics_duration_parts(value);
    if (!parts) return std::nullopt;
    std::int64_t days_ms = 0, total = 0;
    if (__builtin_mul_overflow(parts->days, std::int64_t{86'400'000}, &days_ms) ||
        __builtin_add_overflow(days_ms, parts->exact_ms, &total))
        return std::nullopt;
    return total;
}

namespace {

// The name and the parameters are copies, but value is a view into the line, so a Property must
// not outlive the unfolded lines.
struct Property {
    std::string name;
    IcsParams params;
    std::string_view value;
};

// Splits a line into name, parameters and value at the first colon outside quotes. In
// DTSTART;TZID="A:B":20240105T090000 the colon in A:B is passed over. A line without such a colon
// gives none.
std::optional<Property> read_property(std::string_view line) {
    bool quoted = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view head = line.substr(0, colon);
    Property p;
    p.value = trim_white_space(line.substr(colon + 1));
    const auto semi = head.find(';');
    // Names are put in capitals, as are the parameter names below, because the callers compare
    // them with capital letters exactly. Without a semicolon, substr takes the whole head.
    p.name = ascii_upper(trim_white_space(head.substr(0, semi)));
    if (semi != std::string_view::npos) {
        std::string_view rest = head.substr(semi + 1);
        while (true) {
            const auto next = rest.find(';');
            const std::string_view piece = rest.substr(0, next);
            // A piece without an equals sign is skipped, and when a parameter is repeated the last
            // one stays.
            if (const auto eq = piece.find('='); eq != std::string_view::npos)
                p.params.insert_or_assign(ascii_upper(trim_white_space(piece.substr(0, eq))),
                                          std::string(trim_char_both_ends(piece.substr(eq + 1), '"')));
            if (next == std::string_view::npos) break;
            rest = rest.substr(next + 1);
        }
    }
    return p;
}

// Unfolds the text. A continuation is appended to the line before it; lines that needed no joining stay
// views into the input.
struct Lines {
    // Some of the lines point at these strings, so storage must not change once the views are
    // made. Moving a Lines keeps them valid; a copy's views would still point into the first
    // object.
    std::vector<std::string> storage;  // joined lines
    std::vector<std::string_view> lines;
};

Lines unfold(std::string_view text) {
    struct Raw {
        std::string_view first;
        // An index rather than a pointer, because the vector of joined strings may move its
        // elements as it grows. The highest value marks a line that needed no joining.
        std::size_t joined = std::numeric_limits<std::size_t>::max();  // index into pieces when joined
    };
    std::vector<Raw> raw;
    std::vector<std::string> joined;
    std::size_t start = 0;
    // The comparison includes the end, so a text that ends in a newline gives one last empty line,
    // which parse_ics skips.
    while (start <= text.size()) {
        const auto nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A text that starts with a blank has no line to continue, so its first line stands by
        // itself.
        const bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t') && !raw.empty();
        if (continuation) {
            Raw& prev = raw.back();
            if (prev.joined == std::numeric_limits<std::size_t>::max()) {
                prev.joined = joined.size();
                joined.emplace_back(prev.first);
            }
            // Only the one character that marks the fold is removed: SUM followed by a line with a
            // space and MARY:x becomes SUMMARY:x, and further blanks belong to the text.
            joined[prev.joined].append(line.substr(1));
        } else {
            raw.push_back(Raw{line});
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    Lines out;
    // The strings are moved to their final place before any view of them is taken.
    out.storage = std::move(joined);
    out.lines.reserve(raw.size());
    for (const Raw& r : raw)
        out.lines.push_back(r.joined == std::numeric_limits<std::size_t>::max() ? r.first
                                                                                 : std::string_view(out.storage[r.joined]));
    return out;
}

// A line that is exactly the text, letters in any case (names and their values ignore case).
bool line_is(std::string_view line, std::string_view text) { return ascii_iequal(trim_white_space(line), text); }

// The feed's VTIMEZONE blocks, given to libical whole.
void read_feed_zones(const std::vector<std::string_view>& lines, IcsFeedZones& zones) {
    std::string block;
    bool inside = false;
    for (std::string_view line : lines) {
        const std::string_view t = trim_white_space(line);
        if (!inside) {
            if (line_is(t, "BEGIN:VTIMEZONE")) {
                inside = true;
                block.assign(t);
                block += "\r\n";
            }
            continue;
        }
        // A zone is a few dozen lines; a runaway block is not a zone.
        if (block.size() > 256 * 1024) {
            inside = false;
            continue;
        }
        // libical folds nothing back: the lines are already whole.
        block.append(line);
        block += "\r\n";
        if (line_is(t, "END:VTIMEZONE")) {
            inside = false;
            zones.add(block);
            if (zones.full()) return;
        }
    }
}

}  // namespace

// Reads the whole feed. The only error is a text without a BEGIN:VCALENDAR line; a line or value
// that cannot be read is passed over, so one bad entry does not cost the user the calendar.
std::expected<IcsCalendar, std::string> parse_ics(std::string_view text) {
    const Lines unfolded = unfold(text);
    const auto& lines = unfolded.lines;
    bool calendar = false;
    bool has_zones = false;
    for (std::string_view line : lines) {
        if (line_is(line, "BEGIN:VCALENDAR")) calendar = true;
        if (line_is(line, "BEGIN:VTIMEZONE")) has_zones = true;
    }
    if (!calendar) return std::unexpected(std::string(kNotACalendar));

    // The zones are read in a pass of their own before the events, because a feed may place a
    // VTIMEZONE after the events that name it.
    IcsFeedZones feed_zones;
    if (has_zones) read_feed_zones(lines, feed_zones);
    const IcsFeedZones* zones = has_zones ? &feed_zones : nullptr;

    IcsCalendar out;
    std::optional<IcsEvent> open;
    // Counts the components open inside the event, such as alarms. Their properties share names
    // with the event's, and without this an alarm's DESCRIPTION would be taken as the event's.
    std::int64_t depth = 0;
    for (std::string_view line : lines) {
        if (line.empty()) continue;
        auto prop = read_property(line);
        if (!prop) continue;
        const std::string& name = prop->name;
        const std::string_view value = prop->value;
        if (name == "BEGIN") {
            if (ascii_iequal(value, "VEVENT")) {
                // A new event that begins before the last one ended replaces it, and the
                // unfinished one is dropped. An event still open at the end of the text is not
                // kept either.
                open.emplace();
                depth = 0;
            } else if (open) {
                ++depth;
            }
            continue;
        }
        if (name == "END") {
            if (ascii_iequal(value, "VEVENT")) {
                if (open) out.events.push_back(std::move(*open));
                open.reset();
            } else if (open) {
                --depth;
            }
            continue;
        }
        if (!open) {
            // The calendar's name is taken outside events only, and the last one read stays.
            if (name == "X-WR-CALNAME") out.name = unescape_ics_text(value);
            continue;
        }
        if (depth != 0) continue;
        IcsEvent& e = *open;
        const IcsParams& params = prop->params;
        if (name == "UID") {
            e.uid = std::string(value);
        } else if (name == "SUMMARY") {
            e.summary = unescape_ics_text(value);
        } else if (name == "DTSTART") {
            auto r = parse_ics_datetime(params, value, zones);
            // A date without a time marks the event as lasting all day and leaves dtstart empty;
            // an unreadable value changes neither.
            if (r.time) e.dtstart = std::move(r.time);
            else if (r.date_only) e.all_day = true;
        } else if (name == "DTEND") {
            e.dtend = parse_ics_datetime(params, value, zones).time;
        } else if (name == "DURATION") {
            e.duration_ms = parse_ics_duration(value);
            // The days are filled only when the whole duration fits in milliseconds, so the two
            // fields come from the same accepted value.
            const auto parts = e.duration_ms ? parse_ics_duration_parts(value) : std::nullopt;
            e.duration_days = parts ? parts->days : 0;
        } else if (name == "RRULE") {
            e.rrule = std::string(value);
        } else if (name == "RDATE") {
            // The value is read both ways, but a piece ends up in one list at most: a period
            // contains a slash, which a plain time cannot, and the period reader requires one.
            // Lists on repeated lines add up.
            for (auto& t : parse_ics_date_list(params, value, zones)) e.rdates.push_back(std::move(t));
            for (auto& p : parse_ics_period_list(params, value, zones)) e.rdate_periods.push_back(std::move(p));
        } else if (name == "EXDATE") {
            for (auto& t : parse_ics_date_list(params, value, zones)) e.exdates.push_back(std::move(t));
        } else if (name == "RECURRENCE-ID") {
            auto r = parse_ics_datetime(params, value, zones);
            // Stays empty for a date without a time as well as for an unreadable value.
            e.recurrence_id_ms = r.time ? std::optional(r.time->epoch_ms()) : std::nullopt;
            const auto range = params.find("RANGE");
            e.this_and_future = range != params.end() && ascii_iequal(range->second, "THISANDFUTURE");
        } else if (name == "STATUS") {
            e.cancelled = ascii_iequal(value, "cancelled");
        } else if (name == "TRANSP") {
            e.transparent = ascii_iequal(value, "transparent");
        } else if (name == "URL" || name == "DESCRIPTION" || name == "LOCATION" || name == "X-GOOGLE-CONFERENCE") {
            // Gathered in feed order without noting which property each text came from.
            e.detail_texts.push_back(unescape_ics_text(value));
        } else if (name == "ATTENDEE") {
            std::string_view address = value;
            // The prefix is seven characters long and may be in any case; an address without it is
            // kept as written.
            if (address.size() >= 7 && ascii_iequal(address.substr(0, 7), "mailto:"))
                address.remove_prefix(7);
            auto ps = params.find("PARTSTAT");
            // A missing PARTSTAT becomes an empty answer, and a given one is put in capitals so it
            // can be compared directly.
            e.attendees.push_back(IcsAttendee{std::string(address), ps == params.end() ? "" : ascii_upper(ps->second)});
        }
    }
    return out;
}

}  // namespace tt
