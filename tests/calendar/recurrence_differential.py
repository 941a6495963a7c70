#!/usr/bin/env python3
"""Repeat rules as our feed expansion reads them, against python3-dateutil's reading of the same rules.

A seeded generator writes single-event feeds (every frequency, INTERVAL, BYxxx parts with positions and
negative values, BYSETPOS, WKST, COUNT, UNTIL, EXDATE, RDATE, durations in hours and in nominal days) in
zones with and without daylight saving, and asks for windows at the zone's clock changes, at the start and
years after it. A second set starts its series from 2034 on and asks for windows in 2038 to 2040, after the
changes the system's compiled zone files list: there the rule at the end of each file goes on, as zoneinfo
reads it; some of those series are written in floating time, read in the machine's zone (TZ, Europe/Berlin
here). The program given as the first argument prints the meetings of each window; they must be exactly the
occurrences worked out here.

dateutil expands on naive wall-clock times. What it does not do as the recurrence rules of iCalendar ask is
set aside here by hand, each named where it is handled:
- it knows nothing of zones: its wall-clock times become instants through zoneinfo, which reads a time a
  change of offset skips with the offset before the change (fold=0) and a repeated time as its first
  instant, as the rules ask;
- it compares UNTIL on the wall clock: its series is cut here at UNTIL as an instant instead;
- it leaves out a start its rule does not give (the rules count the start first): only starts the rule gives
  are generated;
- its first week of a weekly rule begins at the start instead of at WKST, so BYSETPOS picks from a shorter
  first set: with BYSETPOS, the first week of a weekly series is left out of the comparison;
- it fails (IndexError) on a 53rd or 53rd-last weekday of a year in a year that has none, and refuses
  (ValueError) a rule whose INTERVAL never reaches its BYHOUR or BYMINUTE values: such rules are not
  compared;
- its BYWEEKNO misplaces some weeks at the turn of a year (the last week of the year before, read with this
  year's length; negative weeks of the next year): BYWEEKNO rules keep to weeks 2 to 50 and -2 to -50.
"""
import json
import os
import random
import signal
import subprocess
import sys
import warnings
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

from dateutil import rrule as du

SEED = 37
CASES = 400
LATE_CASES = 150
# The machine's zone the program runs in: floating times are read in it.
MACHINE_ZONE = "Europe/Berlin"
ZONES = ["UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Tokyo"]
FREQS = ["YEARLY", "MONTHLY", "WEEKLY", "DAILY", "HOURLY", "MINUTELY"]
FREQ_WEIGHTS = [5, 6, 6, 5, 3, 1]
DAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"]
DURATIONS = {"PT30M": (0, 1800), "PT1H": (0, 3600), "P1D": (1, 0), "P1DT2H": (1, 7200), "P1W": (7, 0)}


def instant(wall, zone):
    """Epoch seconds of a naive wall-clock time in the zone: fold=0, as the rules read skipped and repeated
    times."""
    return int(wall.replace(tzinfo=ZoneInfo(zone), fold=0).timestamp())


def ms(dt):
    return int(dt.replace(tzinfo=timezone.utc).timestamp()) * 1000


def changes(zone, year):
    """The instants (UTC datetimes) at which the zone's offset changes in the year."""
    out = []
    tz = ZoneInfo(zone)
    t = datetime(year, 1, 1, tzinfo=timezone.utc)
    prev = t.astimezone(tz).utcoffset()
    while t.year == year:
        t2 = t + timedelta(hours=1)
        off = t2.astimezone(tz).utcoffset()
        if off != prev:
            out.append(t2.replace(tzinfo=None))
        prev = off
        t = t2
    return out


CHANGES = {z: changes(z, 2026) + changes(z, 2027) for z in ZONES}
LATE_CHANGES = {z: changes(z, 2038) + changes(z, 2039) + changes(z, 2040) for z in ZONES}


def pick(rng, values, low, high):
    return sorted(rng.sample(values, rng.randint(low, high)))


def make_rule(rng, freq):
    parts = {"FREQ": freq}
    if rng.random() < 0.4:
        parts["INTERVAL"] = str(rng.randint(2, 4))
    if rng.random() < 0.3:
        parts["WKST"] = rng.choice(DAYS)
    coarse = freq in ("YEARLY", "MONTHLY")
    if rng.random() < 0.5:
        days = pick(rng, DAYS, 1, 3)
        if coarse and rng.random() < 0.5:
            limit = 5 if (freq == "MONTHLY" or rng.random() < 0.5) else 53
            days = [f"{rng.choice([1, 1, 2, 3, 4, -1, -2, limit])}{d}" for d in days]
            if freq == "YEARLY" and limit == 5:
                parts["BYMONTH"] = ",".join(map(str, pick(rng, list(range(1, 13)), 1, 4)))
        parts["BYDAY"] = ",".join(days)
    if freq != "WEEKLY" and rng.random() < 0.3:
        parts["BYMONTHDAY"] = ",".join(map(str, pick(rng, [1, 2, 7, 13, 15, 28, 29, 30, 31, -1, -2, -7], 1, 3)))
    if freq in ("YEARLY", "MONTHLY", "DAILY", "HOURLY") and "BYMONTH" not in parts and rng.random() < 0.3:
        parts["BYMONTH"] = ",".join(map(str, pick(rng, list(range(1, 13)), 1, 4)))
    if freq == "YEARLY" and "BYDAY" not in parts and "BYMONTHDAY" not in parts and rng.random() < 0.2:
        parts["BYYEARDAY"] = ",".join(map(str, pick(rng, [1, 32, 60, 100, 200, 365, 366, -1, -60, -366], 1, 3)))
    if freq == "YEARLY" and rng.random() < 0.15:
        # Plain weekdays only: positions are not used with week numbers.
        parts.pop("BYMONTH", None)
        parts.pop("BYMONTHDAY", None)
        parts.pop("BYYEARDAY", None)
        parts["BYDAY"] = ",".join(pick(rng, DAYS, 1, 2))
        parts["BYWEEKNO"] = ",".join(map(str, pick(rng, [2, 10, 20, 26, 33, 50, -2, -10, -50], 1, 2)))
    if freq in ("YEARLY", "MONTHLY", "WEEKLY", "DAILY") and rng.random() < 0.35:
        parts["BYHOUR"] = ",".join(map(str, pick(rng, [0, 1, 2, 3, 9, 13, 17, 23], 1, 3)))
    if freq == "HOURLY" and rng.random() < 0.5:
        parts["BYHOUR"] = ",".join(map(str, pick(rng, [0, 1, 2, 3, 9, 12, 13, 17, 23], 2, 5)))
    if freq in ("HOURLY", "DAILY") and rng.random() < 0.3:
        parts["BYMINUTE"] = ",".join(map(str, pick(rng, [0, 15, 30, 45], 1, 2)))
    if freq == "MINUTELY" and rng.random() < 0.5:
        parts["BYMINUTE"] = ",".join(map(str, pick(rng, list(range(0, 60, 5)), 3, 6)))
    # BYSETPOS where the period's set has more than one member to pick from.
    widening = {"YEARLY": ("BYDAY", "BYMONTHDAY", "BYYEARDAY", "BYHOUR", "BYMINUTE"),
                "MONTHLY": ("BYDAY", "BYMONTHDAY", "BYHOUR", "BYMINUTE"), "WEEKLY": ("BYDAY", "BYHOUR", "BYMINUTE"),
                "DAILY": ("BYHOUR", "BYMINUTE"), "HOURLY": ("BYMINUTE",)}.get(freq, ())
    if any("," in parts.get(k, "") for k in widening) and rng.random() < 0.5:
        parts["BYSETPOS"] = ",".join(map(str, pick(rng, [1, 2, 3, -1, -2], 1, 2)))
    end = rng.random()
    if end < 0.3:
        parts["COUNT"] = str(rng.randint(1, 80))
    elif end < 0.55:
        parts["UNTIL"] = None  # filled in once the start is known
    return parts


def dateutil_rule(parts, start, stop):
    """dateutil's series up to `stop` (naive wall clock): without it, a rule that matches nothing more
    would walk to the year 9999."""
    kwargs = {"dtstart": start, "until": stop}
    kwargs["interval"] = int(parts.get("INTERVAL", "1"))
    if "WKST" in parts:
        kwargs["wkst"] = DAYS.index(parts["WKST"])
    if "COUNT" in parts:
        kwargs["count"] = int(parts["COUNT"])
    for key, arg in (("BYMONTH", "bymonth"), ("BYMONTHDAY", "bymonthday"), ("BYYEARDAY", "byyearday"),
                     ("BYWEEKNO", "byweekno"), ("BYHOUR", "byhour"), ("BYMINUTE", "byminute"),
                     ("BYSETPOS", "bysetpos")):
        if key in parts:
            kwargs[arg] = [int(v) for v in parts[key].split(",")]
    if "BYDAY" in parts:
        days = []
        for d in parts["BYDAY"].split(","):
            wd = getattr(du, d[-2:])
            days.append(wd(int(d[:-2])) if d[:-2] else wd)
        kwargs["byweekday"] = days
    return du.rrule(getattr(du, parts["FREQ"]), **kwargs)


class TooSlow(Exception):
    pass


def on_alarm(signum, frame):
    raise TooSlow()


def within(seconds, work):
    """work(), or None when it takes longer: dateutil checks its end only at an occurrence, so a rule that
    matches nothing more walks on to the year 9999."""
    signal.signal(signal.SIGALRM, on_alarm)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        return work()
    except TooSlow:
        return None
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)


def rule_text(parts):
    return ";".join(f"{k}={v}" for k, v in parts.items())


def stamp(dt):
    return dt.strftime("%Y%m%dT%H%M%S")


def walls(parts, start, until_s, zone, stop):
    """The series' wall-clock times up to `stop` (naive), UNTIL applied as an instant."""
    out = []
    for w in dateutil_rule(parts, start, stop):
        if until_s is not None:
            # Past UNTIL by more than any offset: the series is over.
            if w > datetime.fromtimestamp(until_s, timezone.utc).replace(tzinfo=None) + timedelta(days=2):
                break
            if instant(w, zone) > until_s:
                continue
        out.append(w)
        if len(out) > 20000:
            break
    return out


def make_case(rng, late=False):
    """A case whose series starts in 2016 to 2027, or (late) in 2034 to 2040 with windows up to 2040."""
    zone = rng.choice(ZONES)
    freq = rng.choices(FREQS, FREQ_WEIGHTS)[0]
    parts = make_rule(rng, freq)
    fine = freq in ("HOURLY", "MINUTELY")
    zone_changes = LATE_CHANGES if late else CHANGES
    # Starts near a clock change half the time, on the hours the changes skip or repeat.
    if zone != "UTC" and zone != "Asia/Tokyo" and rng.random() < 0.5:
        base = rng.choice(zone_changes[zone]) + timedelta(days=rng.randint(-20, 2) if not fine else rng.randint(-2, 0))
        seed = base.replace(hour=rng.choice([1, 2, 3]), minute=rng.choice([0, 30]), second=0)
    else:
        seed = datetime(rng.randint(2034, 2040) if late else rng.randint(2016, 2026), rng.randint(1, 12),
                        rng.randint(1, 28), rng.randint(0, 23), rng.choice([0, 15, 30]))
    probe = {k: v for k, v in parts.items() if k not in ("COUNT", "UNTIL")}
    reach = timedelta(days=3 if fine else 800)
    try:
        first = within(0.3, lambda: next(iter(dateutil_rule(probe, seed, seed + reach)), None))
        if first is None:
            return None
        # The start the rule gives from its own start: dateutil leaves out one it does not.
        if within(0.3, lambda: next(iter(dateutil_rule(probe, first, first + reach)), None)) != first:
            return None
    except (ValueError, IndexError):  # see the top
        return None
    start = first
    until_s = None
    if "UNTIL" in parts:
        span = timedelta(hours=rng.randint(1, 200)) if fine else timedelta(days=rng.randint(1, 2000))
        until_dt = datetime.fromtimestamp(instant(start, zone), timezone.utc).replace(tzinfo=None) + span
        until_s = int(until_dt.replace(tzinfo=timezone.utc).timestamp())
        parts["UNTIL"] = stamp(until_dt) + "Z"
    duration = rng.choice(list(DURATIONS)) if not fine else "PT30M"
    days, exact = DURATIONS[duration]

    # Windows: a clock change, the start, years after it; one ending exactly at an occurrence.
    windows = []
    length = timedelta(hours=6) if freq == "MINUTELY" else timedelta(days=2) if freq == "HOURLY" else timedelta(days=14)
    start_utc = datetime.fromtimestamp(instant(start, zone), timezone.utc).replace(tzinfo=None)
    windows.append(start_utc - timedelta(hours=1))
    if zone != "UTC" and zone != "Asia/Tokyo":
        later = [c for c in zone_changes[zone] if c > start_utc]
        reach = 3 if freq == "MINUTELY" else 400 if fine else 100000
        if later and (later[0] - start_utc).days < reach:
            windows.append(later[0] - length / 2)
    if late and not fine:
        # Somewhere in 2038 to 2040, after the start.
        target = datetime(rng.randint(2038, 2040), rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23))
        windows.append(target if target > start_utc else start_utc + timedelta(days=rng.randint(7, 60)))
    elif not fine:
        windows.append(start_utc + timedelta(days=rng.randint(365, 365 * 8)))
    elif freq == "HOURLY":
        windows.append(start_utc + timedelta(days=rng.randint(20, 300)))
    windows = [(w.replace(minute=0, second=0, microsecond=0), w.replace(minute=0, second=0, microsecond=0) + length)
               for w in windows]
    stop = max(w[1] for w in windows) + timedelta(days=days + 3)

    try:
        series = within(2, lambda: walls(parts, start, until_s, zone, stop))
    except IndexError:  # see the top
        return None
    if series is None:
        return None
    occurrences = {instant(w, zone): w for w in series}
    lines = [f"UID:case\r\nSUMMARY:Case\r\n"]
    if zone == "UTC":
        dtstart = f"DTSTART:{stamp(start)}Z"
    elif late and zone == MACHINE_ZONE and rng.random() < 0.5:
        dtstart = f"DTSTART:{stamp(start)}"
    else:
        dtstart = f"DTSTART;TZID={zone}:{stamp(start)}"
    lines.append(dtstart + "\r\n")
    lines.append(f"DURATION:{duration}\r\n")
    lines.append(f"RRULE:{rule_text(parts)}\r\n")
    # An EXDATE at one occurrence, written in UTC or on the zone's wall clock; an RDATE beside the rule.
    gone = None
    if occurrences and rng.random() < 0.4:
        gone = rng.choice(sorted(occurrences))
        if rng.random() < 0.5 or zone == "UTC":
            lines.append(f"EXDATE:{stamp(datetime.fromtimestamp(gone, timezone.utc).replace(tzinfo=None))}Z\r\n")
        else:
            lines.append(f"EXDATE;TZID={zone}:{stamp(occurrences[gone])}\r\n")
        del occurrences[gone]
    if rng.random() < 0.3:
        w0 = windows[rng.randrange(len(windows))][0]
        extra = w0 + timedelta(hours=rng.randint(1, 40), minutes=rng.choice([0, 20]))
        lines.append(f"RDATE:{stamp(extra)}Z\r\n")
        e = int(extra.replace(tzinfo=timezone.utc).timestamp())
        if e != gone:
            occurrences.setdefault(e, datetime.fromtimestamp(e, ZoneInfo(zone)).replace(tzinfo=None))
    # Sometimes a window ends exactly at an occurrence's start.
    if occurrences and rng.random() < 0.3:
        at = rng.choice(sorted(occurrences))
        end = datetime.fromtimestamp(at, timezone.utc).replace(tzinfo=None)
        windows.append((end - length, end))

    def end_of(s):
        if days == 0:
            return s + exact
        return instant(occurrences[s] + timedelta(days=days), zone) + exact

    # dateutil's first week of a weekly rule with BYSETPOS (see the top): compared from the second week on.
    set_aside_before = None
    if parts["FREQ"] == "WEEKLY" and "BYSETPOS" in parts:
        wkst = DAYS.index(parts.get("WKST", "MO"))
        week = start.replace(hour=0, minute=0, second=0) - timedelta(days=(start.weekday() - wkst) % 7)
        set_aside_before = instant(week + timedelta(days=7), zone) * 1000

    expected = []
    for lo, hi in windows:
        lo_s = int(lo.replace(tzinfo=timezone.utc).timestamp())
        hi_s = int(hi.replace(tzinfo=timezone.utc).timestamp())
        inside = sorted((s * 1000, end_of(s) * 1000) for s in occurrences if s < hi_s and end_of(s) > lo_s)
        expected.append([list(p) for p in inside if set_aside_before is None or p[0] >= set_aside_before])
    if any(len(e) > 400 for e in expected):
        return None
    ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n" + "".join(lines) + "END:VEVENT\r\nEND:VCALENDAR\r\n"
    return {"ics": ics, "windows": [[ms(lo), ms(hi)] for lo, hi in windows]}, expected, set_aside_before


def main():
    program = sys.argv[1]
    # COUNT with an end of our own is what dateutil warns of; the end is only a bound here.
    warnings.simplefilter("ignore", DeprecationWarning)
    seed = int(os.environ.get("RECURRENCE_SEED", SEED))
    cases = []
    for count, late in ((CASES, False), (LATE_CASES, True)):
        rng = random.Random(seed + late)
        made = 0
        while made < count:
            case = make_case(rng, late)
            if case:
                cases.append(case)
                made += 1
    text = "".join(json.dumps(c[0]) + "\n" for c in cases)
    result = subprocess.run([program], input=text, capture_output=True, text=True, check=True,
                            env={**os.environ, "TZ": MACHINE_ZONE})
    answers = [json.loads(line) for line in result.stdout.splitlines()]
    failures = 0
    windows = 0
    for (case, expected, set_aside_before), got in zip(cases, answers, strict=True):
        for window, want, have in zip(case["windows"], expected, got, strict=True):
            windows += 1
            if set_aside_before is not None:
                have = [p for p in have if p[0] >= set_aside_before]
            if want != have:
                failures += 1
                if failures <= 10:
                    print(f"--- window {window}\n{case['ics']}expected {want}\ngot      {have}\n")
    print(f"{len(cases)} rules, {windows} windows, {failures} disagreements")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
