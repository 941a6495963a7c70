#include "update/update_keeper.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "update/manifest.h"

namespace tt {

namespace {

// One step's hold on the layout, released however the step ends.
class Holding {
public:
    explicit Holding(UpdateFiles& files) : files_(files) { files_.hold(); }
    ~Holding() { files_.release(); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

private:
    UpdateFiles& files_;
};

// A trial still running: `current` has not gone back to the version it goes back to.
bool is_live(const std::optional<UpdateTrial>& trial, const std::optional<std::string>& current) {
    return trial && current != trial->previous;
}

}  // namespace

bool is_marked(const std::optional<std::string>& rolled_back, std::string_view version) {
    if (!rolled_back) return false;
    if (*rolled_back == version) return true;
    const auto mark = parse_semver(*rolled_back);
    const auto named = parse_semver(version);
    return mark && named && compare_semver(*named, *mark) != std::strong_ordering::greater;
}

std::string times_text(std::size_t count) {
    static constexpr const char* kWords[] = {"no times", "once",        "twice",      "three times",
                                             "four times", "five times", "six times",  "seven times",
                                             "eight times", "nine times", "ten times"};
    return count < std::size(kWords) ? kWords[count] : fmt::format("{} times", count);
}

std::optional<std::string> launch_version(const UpdateFiles& files) {
    const auto current = files.current();
    const auto trial = files.trial();
    if (is_live(trial, current) && files.runnable(trial->previous)) return trial->previous;
    return current;
}

std::expected<void, std::string> put_on_trial(UpdateFiles& files, std::string_view version) {
    const Holding held(files);
    const auto current = files.current();
    const auto trial = files.trial();
    // A version still on trial is no way back: the new one goes back where that one's trial would.
    const bool pending = current && is_live(trial, current);
    const std::optional<std::string> proven = pending ? trial->previous : current;
    if (proven && *proven != version) {
        // The trial first: `current` never names a version that is not proven without one.
        if (auto written = files.write_trial(UpdateTrial{std::string(version), *proven, 0}); !written) return written;
        return files.switch_current(version);
    }
    auto switched = files.switch_current(version);
    if (switched && pending) files.clear_trial();
    return switched;
}

PrunedVersions prune_versions(UpdateFiles& files, std::string_view running) {
    const Holding held(files);
    PrunedVersions result;
    const auto current = files.current();
    // Without knowing which version `current` names, nothing is safe to remove.
    if (!current || running.empty()) return result;
    const auto installed = files.installed();
    if (!installed) {
        result.failures.push_back(installed.error());
        return result;
    }
    std::set<std::string, std::less<>> kept{std::string(running), *current};
    // The versions a trial runs and goes back to stay until it is over, and the way back of the last
    // version that passed its trial until a newer one passes its own.
    for (const auto& named : {files.trial(), files.way_back()})
        if (named) kept.insert({named->version, named->previous});
    std::optional<std::pair<std::string, SemVer>> newest;
    for (const auto& name : *installed) {
        const auto version = parse_semver(name);
        if (version && (!newest || compare_semver(*version, newest->second) == std::strong_ordering::greater))
            newest.emplace(name, *version);
    }
    if (newest) kept.insert(newest->first);
    for (const auto& name : *installed) {
        if (kept.contains(name)) continue;
        if (auto removed = files.remove(name); removed) result.removed.push_back(name);
        else result.failures.push_back(removed.error());
    }
    return result;
}

UpdateKeeper::UpdateKeeper(UpdateFiles& files, std::string own, Log log)
    : files_(files), own_(std::move(own)), log_(std::move(log)), running_(own_) {}

void UpdateKeeper::resume() {
    const Holding held(files_);
    running_ = own_;
    trial_.reset();
    way_back_ = files_.way_back();
    const auto current = files_.current();
    const auto recorded = files_.trial();
    const auto rolled_back = files_.rolled_back();
    if (is_live(recorded, current) && (own_ == recorded->version || own_ == recorded->previous)) {
        trial_ = *recorded;
        running_ = recorded->version;
        // A trial that failed: its way back was cut short, or `current` could not be switched then.
        if (recorded->failures >= kTrialStarts || is_marked(rolled_back, recorded->version)) {
            const std::string how = recorded->failures >= kTrialStarts
                                        ? "failed to start " + times_text(static_cast<std::size_t>(recorded->failures))
                                        : std::string("failed its trial");
            if (!go_back(*recorded, fmt::format("update: version {} {} before; ", recorded->version, how), true)) {
                trial_.reset();
                running_ = own_;
            }
            return;
        }
        // An install cut before `current` moved to the new version: finished now.
        if (current != recorded->version) {
            if (auto switched = files_.switch_current(recorded->version); !switched) log_("update: " + switched.error());
        }
        return;
    }
    // A version that passed its trial and kept dying, marked before `current` went back from it.
    if (current && rolled_back == *current && way_back_ && way_back_->version == *current &&
        (own_ == *current || own_ == way_back_->previous)) {
        running_ = *current;
        if (!go_back(*way_back_, fmt::format("app: version {} kept failing before; ", *current), false)) running_ = own_;
    }
}

UpdateTrial UpdateKeeper::pass() {
    const Holding held(files_);
    const UpdateTrial passed{trial_->version, trial_->previous, 0};
    if (auto written = files_.write_way_back(passed); !written) log_("update: " + written.error());
    const auto current = files_.current();
    if (const auto recorded = files_.trial(); recorded && recorded->version == passed.version) {
        files_.clear_trial();
    } else if (is_live(recorded, current) && recorded->previous == passed.previous) {
        // A newer version installed during this trial: the version that has just proven itself is the
        // nearer way back for it.
        if (auto written = files_.write_trial(UpdateTrial{recorded->version, passed.version, recorded->failures});
            !written)
            log_("update: " + written.error());
    }
    way_back_ = passed;
    trial_.reset();
    return passed;
}

std::optional<std::string> UpdateKeeper::update_target(bool ready) const {
    const auto target = files_.current();
    if (!target || *target == running_ || is_marked(files_.rolled_back(), *target) || (trial_ && !ready))
        return std::nullopt;
    return target;
}

void UpdateKeeper::start_update(const std::string& target) {
    const Holding held(files_);
    const std::string proven = trial_ ? trial_->previous : running_;
    if (target == proven) {
        files_.clear_trial();
        log_(fmt::format("update: starting version {}, which version {} on trial would go back to; it is not on trial",
                         target, running_));
        trial_.reset();
        running_ = target;
        return;
    }
    // The count starts afresh: what the trial file says was written by the version that installed it,
    // whose updater is what is not yet trusted.
    const UpdateTrial next{target, proven, 0};
    if (auto written = files_.write_trial(next); !written) log_("update: " + written.error());
    log_(fmt::format("update: starting version {}; version {} comes back if it fails to start", next.version,
                     next.previous));
    trial_ = next;
    running_ = target;
}

int UpdateKeeper::count_failed_start() {
    const Holding held(files_);
    trial_->failures += 1;
    // Only while the file still describes this trial: once a newer version is installed, it holds that
    // one's trial. The last failure is left to the way back, which marks the version first.
    if (trial_->failures < kTrialStarts) {
        if (const auto recorded = files_.trial(); recorded && recorded->version == trial_->version &&
                                                  recorded->previous == trial_->previous &&
                                                  files_.current() == trial_->version) {
            if (auto written = files_.write_trial(*trial_); !written) log_("update: " + written.error());
        }
    }
    return trial_->failures;
}

bool UpdateKeeper::go_back_from_trial(const std::string& why) { return go_back(*trial_, why, true); }

bool UpdateKeeper::go_back_from_passed(const std::string& why) {
    if (!way_back_ || way_back_->version != running_) return false;
    return go_back(*way_back_, why, false);
}

bool UpdateKeeper::go_back(const UpdateTrial& failed, const std::string& why, bool from_trial) {
    const Holding held(files_);
    if (auto runs = files_.runnable(failed.previous); !runs) {
        log_(why + fmt::format("cannot go back to version {}: {}", failed.previous, runs.error()));
        return false;
    }
    // Marked before anything else changes: a cut after this finishes the way back at the next launch, and
    // the updater never installs the version again. The updater installs nothing up to the mark, so a
    // newer version marked before stays the mark.
    std::expected<void, std::string> marked;
    if (!is_marked(files_.rolled_back(), failed.version)) {
        marked = files_.mark_rolled_back(failed.version);
        if (!marked) log_("update: " + marked.error());
    }
    const auto before = files_.current();
    if (auto switched = files_.switch_current(failed.previous); switched) {
        // The failed version's trial, or that of a newer one it installed, which goes with it.
        files_.clear_trial();
        if (!from_trial) files_.clear_way_back();
        log_(why + fmt::format("back to version {}", failed.previous));
    } else {
        // Recorded as a trial that failed, which the next launch goes back from before anything starts.
        const UpdateTrial recorded{failed.version, failed.previous, std::max(failed.failures, kTrialStarts)};
        const bool kept = static_cast<bool>(files_.write_trial(recorded)) || (marked && before == failed.version);
        log_(why + fmt::format("back to version {}, for this start only ({}){}", failed.previous, switched.error(),
                               kept ? "; the next start goes back too" : ""));
    }
    running_ = failed.previous;
    trial_.reset();
    if (!from_trial) way_back_.reset();
    return true;
}

}  // namespace tt
