#include "tracking/planner.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "calendar/ics.h"
#include "util/trim.h"
#include "util/unicode.h"
#include "util/ascii.h"

namespace tt {

// --- Matching ---

std::vector<Span> subtract_spans(Span span, const std::vector<Span>& busy) {
    std::vector<Span> pieces{span};
    std::vector<Span> next;
    for (const auto& [bs, be] : busy) {
        if (pieces.empty()) break;
        next.clear();
        for (const auto& [s, e] : pieces) {
            if (be <= s || bs >= e) {
                next.emplace_back(s, e);
                continue;
            }
            if (bs > s) next.emplace_back(s, bs);
            if (be < e) next.emplace_back(be, e);
        }
        pieces.swap(next);
    }
    return pieces;
}

namespace {

bool starts_with(std::string_view v, std::string_view p) { return v.substr(0, p.size()) == p; }
bool ends_with(std::string_view v, std::string_view p) {
    return v.size() >= p.size() && v.substr(v.size() - p.size()) == p;
}

// A rule's pattern made ready for matching: trimmed, lower-cased, and for title and calendar rules
// wrapped in "*" so that it matches anywhere.
std::string prepare_pattern(RuleField field, std::string_view pattern) {
    std::string p = to_lower_unicode(trim_white_space(pattern));
    if (p.empty()) return p;
    if (field == RuleField::Title || field == RuleField::Calendar) {
        p = "*" + std::string(trim_char_both_ends(p, '*')) + "*";
    }
    return p;
}

// `p` prepared, `v` lower-cased.
bool prepared_matches(std::string_view p, std::string_view v) {
    if (p.empty()) return false;
    if (p.find('*') == std::string_view::npos) return p == v;
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
        const auto star = p.find('*', from);
        if (star == std::string_view::npos) {
            parts.push_back(p.substr(from));
            break;
        }
        parts.push_back(p.substr(from, star - from));
        from = star + 1;
    }
    const std::string_view first = parts.front();
    const std::string_view last = parts.back();
    if (v.size() < first.size() + last.size()) return false;
    if (!starts_with(v, first) || !ends_with(v, last)) return false;
    std::string_view middle = v.substr(first.size(), v.size() - first.size() - last.size());
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        const auto at = middle.find(parts[i]);
        if (at == std::string_view::npos) return false;
        middle.remove_prefix(at + parts[i].size());
    }
    return true;
}

int field_rank(RuleField field) {
    switch (field) {
    case RuleField::Calendar: return 0;
    case RuleField::Repo: return 1;
    case RuleField::Title: return 2;
    case RuleField::App: return 3;
    }
    return 4;
}

// Unicode white space at the end of a text cut out (the front is already trimmed where this is used).
std::string_view trim_end(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

bool rule_matches(RuleField field, std::string_view pattern, std::string_view value) {
    return prepared_matches(prepare_pattern(field, pattern), to_lower_unicode(value));
}

const Rule* choose_rule(const std::vector<const Rule*>& matching) {
    const Rule* best = nullptr;
    for (const Rule* r : matching) {
        if (!best) {
            best = r;
            continue;
        }
        const auto key = [](const Rule* x) {
            return std::tuple(field_rank(x->field), -static_cast<std::int64_t>(x->pattern.size()), x->id);
        };
        if (key(r) < key(best)) best = r;
    }
    return best;
}

std::string rule_text(const Rule& rule) {
    return std::string(rule_field_text(rule.field)) + " " + rule.pattern;
}

std::string expand_home(std::string_view path) {
    if (path.empty() || path.front() != '~') return std::string(path);
    const char* home = std::getenv("HOME");
    if (!home || !is_valid_utf8(home)) return std::string(path);
    return std::string(home) + std::string(path.substr(1));
}

bool path_in_repo(std::string_view path, std::string_view repo_path) {
    const std::string r = expand_home(repo_path);
    if (path == r) return true;
    std::string_view base = r;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return path.size() > base.size() && starts_with(path, base) && path[base.size()] == '/';
}

std::string normalise_words(std::string_view text) {
    const std::string lower = to_lower_unicode(text);
    std::string out;
    out.reserve(lower.size());
    bool pending_space = false;
    std::size_t pos = 0;
    while (pos < lower.size()) {
        const std::size_t at = pos;
        const char32_t c = next_code_point(lower, pos);
        if (is_unicode_alnum(c)) {
            if (pending_space && !out.empty()) out += ' ';
            pending_space = false;
            out.append(lower, at, pos - at);
        } else {
            pending_space = true;
        }
    }
    return out;
}

namespace {

// " {normalised words} ", ready for the whole-word test.
std::string padded_words(std::string_view text) { return " " + normalise_words(text) + " "; }

std::string piece_text(const std::string& title, const std::optional<std::string>& label) {
    return title + " " + (label ? *label : std::string());
}

// The guess over pieces given as (padded words, milliseconds) through `piece`.
template <class PieceAt>
const GuessTarget* guess_over(std::size_t count, PieceAt piece, const std::vector<GuessTarget>& targets,
                              const std::vector<std::string>& padded_names) {
    const GuessTarget* best = nullptr;
    std::int64_t best_score = 0;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        if (padded_names[t].empty()) continue;  // a name too short to guess by
        std::int64_t score = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const auto [words, ms] = piece(i);
            if (words->find(padded_names[t]) != std::string::npos) score += ms;
        }
        if (score > 0 && score >= best_score) {
            best = &targets[t];
            best_score = score;
        }
    }
    return best;
}

// Per target, " {name words} ", or empty for a name of fewer than three characters.
std::vector<std::string> padded_target_names(const std::vector<GuessTarget>& targets) {
    std::vector<std::string> out;
    out.reserve(targets.size());
    for (const auto& t : targets) {
        const std::string_view trimmed = trim_white_space(t.name);
        std::size_t chars = 0;
        for (std::size_t pos = 0; pos < trimmed.size() && chars < 3; ++chars) next_code_point(trimmed, pos);
        out.push_back(chars < 3 ? std::string() : padded_words(t.name));
    }
    return out;
}

}  // namespace

std::int64_t project_name_score(const std::vector<ActivityPiece>& pieces, const GuessTarget& target) {
    const std::string name = padded_words(target.name);
    std::int64_t score = 0;
    for (const auto& p : pieces)
        if (padded_words(piece_text(p.title, p.label)).find(name) != std::string::npos) score += p.end - p.start;
    return score;
}

const GuessTarget* best_project_guess(const std::vector<ActivityPiece>& pieces, const std::vector<GuessTarget>& targets) {
    std::vector<std::string> words;
    words.reserve(pieces.size());
    for (const auto& p : pieces) words.push_back(padded_words(piece_text(p.title, p.label)));
    return guess_over(
        pieces.size(),
        [&](std::size_t i) { return std::pair(&words[i], pieces[i].end - pieces[i].start); }, targets,
        padded_target_names(targets));
}

std::string cut_text(std::string_view text, std::size_t n) {
    const std::string_view trimmed = trim_white_space(text);
    if (cut_at_grapheme(trimmed, n).size() == trimmed.size()) return std::string(trimmed);
    // Room for the ellipsis, and never half of a character a reader sees as one.
    std::string out(trim_end(cut_at_grapheme(trimmed, n == 0 ? 0 : n - 1)));
    out += "\u2026";
    return out;
}

std::string friendly_app_name(std::string_view app_name) {
    if (app_name.size() == 4) {
        std::string lower(app_name);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower == "code") return "VS Code";
    }
    return std::string(app_name);
}

// --- The planner ---

namespace {

constexpr std::int64_t kMinBlockMs = 300'000;    // a meeting piece or activity group shorter is left out
constexpr std::int64_t kRunGapMs = 120'000;      // pieces of one key this close form one run
constexpr std::int64_t kTargetGapMs = 300'000;   // runs of one rule target this close are joined

constexpr std::string_view kShortMeetings = "short meetings";
constexpr std::string_view kBriefSwitches = "brief switches";

std::int64_t length(std::int64_t start, std::int64_t end) { return end > start ? end - start : 0; }

// Texts ranked by the time they were seen, largest first, first appearance deciding equal totals.
class Tally {
public:
    void add(const std::string& text, std::int64_t ms) {
        if (trim_white_space(text).empty()) return;
        auto [it, fresh] = index_.try_emplace(text, items_.size());
        if (fresh) items_.emplace_back(text, 0);
        items_[it->second].second += ms;
    }
    // Sorts and answers the ranked texts.
    const std::vector<std::pair<std::string, std::int64_t>>& ranked() {
        std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        return items_;
    }
    const std::string* top() {
        const auto& r = ranked();
        return r.empty() ? nullptr : &r.front().first;
    }

private:
    std::vector<std::pair<std::string, std::int64_t>> items_;
    std::unordered_map<std::string, std::size_t> index_;
};

// The hint's last path component: trailing "/" dropped, then what follows the last "/".
std::string last_path_component(std::string_view hint) {
    while (!hint.empty() && hint.back() == '/') hint.remove_suffix(1);
    const auto slash = hint.rfind('/');
    return std::string(slash == std::string_view::npos ? hint : hint.substr(slash + 1));
}

struct PreparedRule {
    const Rule* rule;
    std::string pattern;  // prepared for matching
};

// What a piece's application and title decide, worked out once per distinct pair.
struct Classified {
    bool never_tracked = false;
    std::optional<std::string> label;
    std::optional<std::string> repo_path;
    std::optional<std::string> rule;
    GroupKey key;
    std::string words;  // padded normalised words of "{title} {label}", for the project guess
};

// The busy spans that are not empty, by start, with the running maximum of their ends: whether a gap
// between two stretches of activity overlaps booked time is then one binary search.
class BusyIndex {
public:
    explicit BusyIndex(const std::vector<Span>& busy) {
        for (const auto& s : busy)
            if (s.second > s.first) spans_.push_back(s);
        std::sort(spans_.begin(), spans_.end());
        std::int64_t max_end = std::numeric_limits<std::int64_t>::min();
        for (const auto& s : spans_) {
            max_end = std::max(max_end, s.second);
            max_ends_.push_back(max_end);
        }
    }
    // Whether [from, to) overlaps a busy span. An empty or reversed gap overlaps nothing.
    bool overlaps(std::int64_t from, std::int64_t to) const {
        if (to <= from) return false;
        // The spans that start before `to`; one of them overlaps when the latest end among them is after `from`.
        const auto n = std::lower_bound(spans_.begin(), spans_.end(), to,
                                        [](const Span& s, std::int64_t t) { return s.first < t; }) -
                       spans_.begin();
        return n > 0 && max_ends_[static_cast<std::size_t>(n - 1)] > from;
    }

private:
    std::vector<Span> spans_;
    std::vector<std::int64_t> max_ends_;
};

struct Group {
    std::vector<std::size_t> pieces;  // indexes into the sorted pieces
    GroupKey key;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

struct Piece {
    const Activity* row;
    const Classified* what;
    std::int64_t start;
    std::int64_t end;
};

class Planner {
public:
    explicit Planner(const PlanInput& in) : in_(in), target_names_(padded_target_names(in.targets)) {
        for (const Rule& r : in.rules) prepared_.push_back({&r, prepare_pattern(r.field, r.pattern)});
        for (const Repo& r : in.repos) repo_names_lower_.push_back(to_lower_unicode(r.name));
    }

    DayPlan run() {
        busy_ = in_.busy;
        std::vector<PlannedBlock> calendar_blocks = plan_meetings();
        std::vector<Piece> pieces = activity_pieces();
        std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });
        const BusyIndex busy(busy_);
        std::vector<Group> groups = target_runs(interruptions(runs(pieces, busy), busy), busy);

        DayPlan plan;
        plan.blocks = std::move(calendar_blocks);
        for (const Group& g : groups) {
            const std::int64_t duration = g.end - g.start;
            if (duration < kMinBlockMs) {
                leave_out(kBriefSwitches, length(g.start, g.end));
                continue;
            }
            plan.blocks.push_back(activity_block(g, pieces));
        }
        std::stable_sort(plan.blocks.begin(), plan.blocks.end(),
                         [](const PlannedBlock& a, const PlannedBlock& b) { return a.started_at < b.started_at; });
        for (auto& [reason, ms] : left_out_)
            if (ms > 0) plan.left_out.push_back({reason, ms});
        std::sort(plan.left_out.begin(), plan.left_out.end(), [](const LeftOut& a, const LeftOut& b) {
            return a.ms != b.ms ? a.ms > b.ms : a.reason < b.reason;
        });
        return plan;
    }

private:
    void leave_out(std::string_view reason, std::int64_t ms) { left_out_[std::string(reason)] += ms; }

    // Whether the app is one of the system's own, asked once per name: a day holds thousands of rows of
    // a handful of apps.
    bool ignored(const std::string& app_name) const {
        auto [it, fresh] = ignored_.try_emplace(app_name, false);
        if (fresh) it->second = is_ignored_app(app_name);
        return it->second;
    }

    bool never_tracked(std::string_view app_name) const {
        const std::string_view name = trim_white_space(app_name);
        for (const auto& entry : in_.never_track)
            if (ascii_iequal(name, entry)) return true;
        return false;
    }

    // The rule chosen among those of the given fields that match; values lower-cased.
    const Rule* choose(std::string_view app, std::string_view title, const std::string* repo_label,
                       const std::string* calendar_title) const {
        std::vector<const Rule*> matching;
        for (const auto& pr : prepared_) {
            std::string_view value;
            switch (pr.rule->field) {
            case RuleField::App: value = app; break;
            case RuleField::Title: value = title; break;
            case RuleField::Repo:
                if (!repo_label) continue;
                value = *repo_label;
                break;
            case RuleField::Calendar:
                if (!calendar_title) continue;
                value = *calendar_title;
                break;
            }
            if (prepared_matches(pr.pattern, value)) matching.push_back(pr.rule);
        }
        return choose_rule(matching);
    }

    // Step 2: each meeting, cut by what is busy so far, then busy itself.
    std::vector<PlannedBlock> plan_meetings() {
        std::vector<const Meeting*> order;
        for (const auto& m : in_.meetings) order.push_back(&m);
        std::stable_sort(order.begin(), order.end(), [](const Meeting* a, const Meeting* b) {
            return std::pair(a->started_at, a->ended_at) < std::pair(b->started_at, b->ended_at);
        });
        std::vector<PlannedBlock> blocks;
        for (const Meeting* m : order) {
            for (const Span& piece : subtract_spans({m->started_at, m->ended_at}, busy_)) {
                const std::int64_t duration = piece.second - piece.first;
                if (duration < kMinBlockMs) leave_out(kShortMeetings, length(piece.first, piece.second));
                else blocks.push_back(calendar_block(*m, piece));
            }
            busy_.emplace_back(m->started_at, m->ended_at);
        }
        return blocks;
    }

    PlannedBlock calendar_block(const Meeting& m, Span p) const {
        Tally apps;
        for (const Activity& a : in_.activity) {
            if (!(a.ended_at > p.first && a.started_at < p.second)) continue;
            if (ignored(a.app_name) || never_tracked(a.app_name)) continue;
            apps.add(a.app_name, std::min(a.ended_at, p.second) - std::max(a.started_at, p.first));
        }
        PlannedBlock b;
        b.sources = "Calendar \u00b7 " + cut_text(m.calendar, 24);
        if (m.provider) b.sources += ", " + *m.provider;
        if (const std::string* app = apps.top()) {
            bool shown = true;
            if (m.provider) {
                const auto space = m.provider->rfind(' ');
                const std::string word =
                    to_lower_unicode(space == std::string::npos ? *m.provider : m.provider->substr(space + 1));
                shown = to_lower_unicode(*app).find(word) == std::string::npos;
            }
            if (shown) b.sources += ", " + friendly_app_name(*app);
        }
        const std::string title_lower = to_lower_unicode(m.title);
        const Rule* rule = choose("", "", nullptr, &title_lower);
        b.description = cut_text(m.title, 100);
        if (rule) {
            b.project_id = rule->project_id;
            b.task_id = rule->task_id;
            b.rule = rule_text(*rule);
        } else {
            const std::string words = padded_words(m.title);
            const GuessTarget* guess = guess_over(
                1, [&](std::size_t) { return std::pair(&words, p.second - p.first); }, in_.targets, target_names_);
            if (guess) {
                b.project_id = guess->project_id;
                b.task_id = guess->task_id;
            }
            b.suggested_rule = SuggestedRule{RuleField::Calendar, cut_text(m.title, 40)};
        }
        b.kind = "calendar";
        b.started_at = p.first;
        b.ended_at = p.second;
        return b;
    }

    const Classified& classify(const Activity& a) {
        std::string key = a.app_name;
        key += '\0';
        key += a.title;
        auto [it, fresh] = classified_.try_emplace(std::move(key));
        Classified& c = it->second;
        if (!fresh) return c;
        c.never_tracked = never_tracked(a.app_name);
        if (c.never_tracked) return c;
        const std::string app_lower = to_lower_unicode(a.app_name);
        const std::string title_lower = to_lower_unicode(a.title);
        const auto hint = title_context_hint(a.app_name, a.title);
        const Rule* rule = nullptr;
        if (!hint) {
            rule = choose(app_lower, title_lower, nullptr, nullptr);
        } else {
            const Repo* repo = nullptr;
            if (hint->front() == '/' || hint->front() == '~') {
                const std::string path = expand_home(*hint);
                for (const Repo& r : in_.repos)
                    if (path_in_repo(path, r.path) && (!repo || r.path.size() >= repo->path.size())) repo = &r;
            } else {
                const std::string hint_lower = to_lower_unicode(*hint);
                for (std::size_t i = 0; i < in_.repos.size() && !repo; ++i)
                    if (repo_names_lower_[i] == hint_lower) repo = &in_.repos[i];
                for (std::size_t i = 0; i < in_.repos.size() && !repo; ++i)
                    if (in_.repos[i].name.size() > 2 && hint_lower.find(repo_names_lower_[i]) != std::string::npos)
                        repo = &in_.repos[i];
            }
            if (repo) {
                c.label = repo->name;
                c.repo_path = repo->path;
            } else {
                c.label = last_path_component(*hint);
            }
            const std::string label_lower = to_lower_unicode(*c.label);
            rule = choose(app_lower, title_lower, &label_lower, nullptr);
        }
        if (rule) {
            c.key = {GroupKey::Kind::Target, rule->project_id, rule->task_id};
            c.rule = rule_text(*rule);
        } else if (c.label) {
            c.key = {GroupKey::Kind::Folder, to_lower_unicode(*c.label), {}};
        } else {
            c.key = {GroupKey::Kind::App, a.app_name, {}};
        }
        c.words = padded_words(piece_text(a.title, c.label));
        return c;
    }

    // Step 3: the uncovered pieces of every activity row that counts.
    std::vector<Piece> activity_pieces() {
        std::vector<Piece> pieces;
        for (const Activity& a : in_.activity) {
            if (ignored(a.app_name)) continue;
            const Classified* c = nullptr;
            for (const Span& s : subtract_spans({a.started_at, a.ended_at}, busy_)) {
                if (!c) c = &classify(a);
                if (c->never_tracked) {
                    leave_out(a.app_name, length(s.first, s.second));
                    continue;
                }
                pieces.push_back({&a, c, s.first, s.second});
            }
        }
        return pieces;
    }

    // Pass 1: runs of one key with gaps of at most two minutes. No run reaches across booked time or
    // a meeting: the block made from it would cover that time.
    static std::vector<Group> runs(const std::vector<Piece>& pieces, const BusyIndex& busy) {
        std::vector<Group> groups;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const Piece& p = pieces[i];
            if (!groups.empty()) {
                Group& g = groups.back();
                if (g.key == p.what->key && p.start - g.end <= kRunGapMs && !busy.overlaps(g.end, p.start)) {
                    g.pieces.push_back(i);
                    g.end = std::max(g.end, p.end);
                    continue;
                }
            }
            groups.push_back({{i}, p.what->key, p.start, p.end});
        }
        return groups;
    }

    // Pass 2: A-b-A with a short b collapses into one A. Kept as a finished prefix whose last group is
    // the "group before", so each collapse costs only the pieces it moves.
    static std::vector<Group> interruptions(std::vector<Group> groups, const BusyIndex& busy) {
        if (groups.size() < 3) return groups;
        std::vector<Group> done;
        done.push_back(std::move(groups[0]));
        std::size_t j = 1;
        while (j + 1 < groups.size()) {
            Group& before = done.back();
            Group& mid = groups[j];
            Group& after = groups[j + 1];
            if (mid.end - mid.start < kRunGapMs && before.key == after.key && mid.start - before.end <= kRunGapMs &&
                after.start - mid.end <= kRunGapMs && !busy.overlaps(before.end, mid.start) &&
                !busy.overlaps(mid.end, after.start)) {
                before.pieces.insert(before.pieces.end(), mid.pieces.begin(), mid.pieces.end());
                before.pieces.insert(before.pieces.end(), after.pieces.begin(), after.pieces.end());
                before.end = after.end;
                j += 2;
                continue;
            }
            done.push_back(std::move(mid));
            ++j;
        }
        for (; j < groups.size(); ++j) done.push_back(std::move(groups[j]));
        return done;
    }

    // Pass 3: runs of one rule target up to five minutes apart.
    static std::vector<Group> target_runs(std::vector<Group> groups, const BusyIndex& busy) {
        std::vector<Group> merged;
        for (Group& g : groups) {
            if (!merged.empty()) {
                Group& last = merged.back();
                if (g.key.kind == GroupKey::Kind::Target && last.key == g.key && g.start - last.end <= kTargetGapMs &&
                    !busy.overlaps(last.end, g.start)) {
                    last.pieces.insert(last.pieces.end(), g.pieces.begin(), g.pieces.end());
                    last.end = g.end;
                    continue;
                }
            }
            merged.push_back(std::move(g));
        }
        return merged;
    }

    PlannedBlock activity_block(const Group& g, const std::vector<Piece>& all) const {
        Tally apps, labels, titles;
        for (std::size_t i : g.pieces) {
            const Piece& p = all[i];
            const std::int64_t ms = p.end - p.start;
            apps.add(p.row->app_name, ms);
            if (p.what->label) labels.add(*p.what->label, ms);
            titles.add(p.row->title, ms);
        }
        const auto& ranked_apps = apps.ranked();
        PlannedBlock b;
        for (std::size_t k = 0; k < ranked_apps.size() && k < 2; ++k) {
            const std::string& app = ranked_apps[k].first;
            Tally texts;
            for (std::size_t i : g.pieces) {
                const Piece& p = all[i];
                if (p.row->app_name != app) continue;
                texts.add(p.what->label ? *p.what->label : p.row->title, p.end - p.start);
            }
            if (!b.sources.empty()) b.sources += ", ";
            b.sources += friendly_app_name(app);
            if (const std::string* text = texts.top()) b.sources += " \u00b7 " + cut_text(*text, 32);
        }
        const std::string* top_label = labels.top();
        const std::string* top_title = titles.top();
        const std::string* top_app = ranked_apps.empty() ? nullptr : &ranked_apps.front().first;
        if (top_label) b.description = "Work on " + *top_label;
        else if (top_title) b.description = cut_text(*top_title, 60);
        else b.description = "Work in " + (top_app ? friendly_app_name(*top_app) : std::string());

        if (g.key.kind == GroupKey::Kind::Target) {
            b.project_id = g.key.a;
            b.task_id = g.key.b;
            for (std::size_t i : g.pieces)
                if (all[i].what->rule) {
                    b.rule = all[i].what->rule;
                    break;
                }
        } else {
            const GuessTarget* guess = guess_over(
                g.pieces.size(),
                [&](std::size_t k) {
                    const Piece& p = all[g.pieces[k]];
                    return std::pair(&p.what->words, p.end - p.start);
                },
                in_.targets, target_names_);
            if (guess) {
                b.project_id = guess->project_id;
                b.task_id = guess->task_id;
            }
            if (top_label) {
                b.suggested_rule = SuggestedRule{RuleField::Repo, *top_label};
            } else if (!top_app || is_browser(*top_app)) {
                if (top_title) b.suggested_rule = SuggestedRule{RuleField::Title, cut_text(*top_title, 40)};
            } else {
                b.suggested_rule = SuggestedRule{RuleField::App, *top_app};
            }
        }
        for (std::size_t i : g.pieces)
            if (all[i].what->repo_path) {
                b.repo = all[i].what->repo_path;
                break;
            }
        b.kind = "activity";
        b.started_at = g.start;
        b.ended_at = g.end;
        return b;
    }

    static bool is_browser(const std::string& app) {
        static const char* const kBrowsers[] = {"safari", "google chrome", "chrome", "firefox",
                                                "arc", "microsoft edge", "brave browser", "orion"};
        const std::string lower = to_lower_unicode(app);
        for (const char* b : kBrowsers)
            if (lower == b) return true;
        return false;
    }

    const PlanInput& in_;
    std::vector<std::string> target_names_;
    std::vector<PreparedRule> prepared_;
    std::vector<std::string> repo_names_lower_;
    std::vector<Span> busy_;
    std::unordered_map<std::string, std::int64_t> left_out_;
    std::unordered_map<std::string, Classified> classified_;
    mutable std::unordered_map<std::string, bool> ignored_;
};

}  // namespace

DayPlan plan_day(const PlanInput& input) { return Planner(input).run(); }

}  // namespace tt
