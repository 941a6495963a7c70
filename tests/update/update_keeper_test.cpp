// The keeper of the update state, played against seeded random lives of one installed layout: releases,
// installs by the running version (on trial or not), readiness, trial times, crashes, restarts into
// updates, supervisors killed, launches with their prune, and power cuts after any write. After every
// write and every event the state on disk must keep its promises:
//   a. a launch starts a proven version, or one on trial against a proven version that is installed;
//   b. nothing that the trial, the way back or a running supervisor names has been removed;
//   c. a version that failed its trial is marked before anything else changes and is never installed again;
//   d. no version that never proved itself has more than its trial's failed starts.
#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "update/manifest.h"
#include "update/update_keeper.h"

namespace tt {
namespace {

// Ends whatever the machine was doing; what was written stays.
struct PowerCut {};

// The layout's files in memory. Each write is whole; once `writes_left` is down to 0, the next write is
// cut before it lands.
class MemoryFiles final : public UpdateFiles {
public:
    struct State {
        std::optional<std::string> current;
        std::optional<UpdateTrial> trial;
        std::optional<UpdateTrial> way_back;
        std::optional<std::string> rolled_back;
        std::set<std::string> folders;
    };
    State state;
    std::optional<int> writes_left;
    std::function<void(const char* what)> after_write;

    MemoryFiles() = default;
    explicit MemoryFiles(State s) : state(std::move(s)) {}

    std::optional<std::string> current() const override { return state.current; }
    std::expected<void, std::string> switch_current(std::string_view version) override {
        write("current", [&] { state.current = std::string(version); });
        return {};
    }
    std::optional<UpdateTrial> trial() const override { return state.trial; }
    std::expected<void, std::string> write_trial(const UpdateTrial& trial) override {
        write("trial", [&] { state.trial = trial; });
        return {};
    }
    void clear_trial() override {
        write("trial", [&] { state.trial.reset(); });
    }
    std::optional<UpdateTrial> way_back() const override { return state.way_back; }
    std::expected<void, std::string> write_way_back(const UpdateTrial& way_back) override {
        write("way back", [&] { state.way_back = UpdateTrial{way_back.version, way_back.previous, 0}; });
        return {};
    }
    void clear_way_back() override {
        write("way back", [&] { state.way_back.reset(); });
    }
    std::optional<std::string> rolled_back() const override { return state.rolled_back; }
    std::expected<void, std::string> mark_rolled_back(std::string_view version) override {
        write("mark", [&] { state.rolled_back = std::string(version); });
        return {};
    }
    std::expected<void, std::string> runnable(std::string_view version) const override {
        if (state.folders.contains(std::string(version))) return {};
        return std::unexpected(fmt::format("version {} is not installed", version));
    }
    std::expected<std::vector<std::string>, std::string> installed() const override {
        return std::vector<std::string>(state.folders.begin(), state.folders.end());
    }
    std::expected<void, std::string> remove(std::string_view version) override {
        write("remove", [&] { state.folders.erase(std::string(version)); });
        return {};
    }
    void unpack(const std::string& version) {
        write("unpack", [&] { state.folders.insert(version); });
    }

private:
    template <typename Apply>
    void write(const char* what, Apply apply) {
        if (writes_left) {
            if (*writes_left == 0) throw PowerCut{};
            --*writes_left;
        }
        apply();
        if (after_write) after_write(what);
    }
};

bool newer(const std::string& a, const std::string& b) {
    return compare_semver(*parse_semver(a), *parse_semver(b)) == std::strong_ordering::greater;
}

// One life of a layout, from one seed.
class Life {
public:
    explicit Life(unsigned seed) : rng_(seed) {
        release(true);
        files_.state.folders.insert("1.0.0");
        files_.state.current = "1.0.0";
        proven_.insert("1.0.0");
        files_.after_write = [this](const char* what) { check_write(what); };
    }

    // Plays `count` events; the first broken promise, with the events that led to it, or none.
    std::optional<std::string> play(int count) {
        for (int i = 0; i < count && !broken_; ++i) {
            if (chance(0.12)) files_.writes_left = pick(0, 3);
            try {
                step();
            } catch (const PowerCut&) {
                note("power cut");
                sup_.reset();
                app_.reset();
                going_back_from_.clear();
            }
            files_.writes_left.reset();
            if (!broken_) check();
        }
        if (!broken_) return std::nullopt;
        return fmt::format("{}\nevents: {}", *broken_, fmt::join(events_, "; "));
    }

private:
    struct Supervisor {
        std::unique_ptr<UpdateKeeper> keeper;
        int deaths = 0;
    };
    struct App {
        std::string version;
        bool ready = false;
    };

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    void note(const std::string& event) { events_.push_back(event); }
    void fail(const std::string& why) {
        if (!broken_) broken_ = why;
    }

    void release(bool good) {
        const std::string version = fmt::format("1.{}.0", feed_.size());
        feed_.push_back(version);
        good_[version] = good;
    }

    void step() {
        switch (pick(0, 8)) {
            case 0: return launch();
            case 1:
                release(chance(0.6));
                note("release " + feed_.back() + (good_[feed_.back()] ? "" : " (broken)"));
                return;
            case 2: return install();
            case 3:
                if (app_ && good_[app_->version] && !app_->ready) {
                    note("ready");
                    app_->ready = true;
                }
                return;
            case 4: return trial_time();
            case 5:
            case 6: return crash();
            case 7: return update_restart();
            case 8:
                if (sup_) {
                    note("supervisor killed");
                    sup_.reset();
                    app_.reset();
                }
                return;
        }
    }

    void launch() {
        if (sup_) return;  // a second launch hands over to the running one
        const auto version = launch_version(files_);
        note("launch " + version.value_or("?"));
        if (!version || !files_.state.folders.contains(*version)) return fail("the launcher has no program to start");
        sup_.emplace();
        sup_->keeper = std::make_unique<UpdateKeeper>(files_, *version, [this](const std::string& line) { log(line); });
        sup_->keeper->resume();
        start_app();
    }

    void log(const std::string& line) {
        if (line.find("cannot go back") != std::string::npos) fail("a way back is missing: " + line);
    }

    // The supervisor starts its running version; the app removes old versions at its start (a broken one
    // may die before).
    void start_app() {
        const std::string version = sup_->keeper->running();
        if (!files_.state.folders.contains(version)) return fail("started version " + version + ", which is gone");
        app_ = App{version, false};
        if (good_[version] || chance(0.5)) (void)prune_versions(files_, version);
    }

    // The running app's updater: the newest release, when it is newer than the app and than the version
    // gone back from.
    void install() {
        if (!app_ || !good_[app_->version]) return;
        const std::string offered = feed_.back();
        if (!newer(offered, app_->version)) return;
        if (const auto rolled_back = files_.rolled_back(); rolled_back && !newer(offered, *rolled_back)) return;
        note(fmt::format("{} installs {}", app_->version, offered));
        if (failed_.contains(offered)) return fail("installed " + offered + " again, which failed its trial");
        files_.unpack(offered);
        (void)put_on_trial(files_, offered);
    }

    void trial_time() {
        if (!app_ || !app_->ready) return;
        note("trial time");
        proven_.insert(app_->version);
        if (sup_->keeper->trial()) sup_->keeper->pass();
    }

    void crash() {
        if (!app_) return;
        note("crash");
        end_of_start();
    }

    void update_restart() {
        if (!app_ || !good_[app_->version]) return;
        note("restart into the update");
        const auto target = sup_->keeper->update_target(app_->ready);
        if (!target) return end_of_start();
        sup_->deaths = 0;
        sup_->keeper->start_update(*target);
        start_app();
    }

    // A start ended without the user: on trial it failed; otherwise a death, and at the restart limit the
    // way back of a version that passed its trial, or the end.
    void end_of_start() {
        UpdateKeeper& keeper = *sup_->keeper;
        const std::string version = keeper.running();
        app_.reset();
        if (keeper.trial()) {
            // A failed start counts once the keeper has recorded it: the last one by the mark of its way
            // back. A cut before that loses it, whatever the rules.
            const int failures = keeper.count_failed_start();
            if (failures >= kTrialStarts) {
                failed_.insert(version);
                going_back_from_ = version;
                const bool back = keeper.go_back_from_trial("update: failed; ");
                going_back_from_.clear();
                if (!back) return;
            }
            if (!proven_.contains(version) && ++failed_starts_[version] > kTrialStarts)
                return fail(fmt::format("version {} failed {} starts", version, failed_starts_[version]));
            return start_app();
        }
        if (++sup_->deaths < 5) return start_app();
        sup_->deaths = 0;
        failed_.insert(version);
        going_back_from_ = version;
        const bool back = keeper.go_back_from_passed("app: failed; ");
        going_back_from_.clear();
        if (back) return start_app();
        failed_.erase(version);
        note("given up");
        sup_.reset();
    }

    void check_write(const char* what) {
        if (!going_back_from_.empty() && std::string_view(what) != "mark" &&
            !is_marked(files_.state.rolled_back, going_back_from_))
            fail(fmt::format("the {} changed before failed version {} was marked", what, going_back_from_));
        check();
    }

    void check() {
        const MemoryFiles::State& s = files_.state;
        // b. Whatever is named is installed.
        std::vector<std::pair<std::string, std::string>> named;
        for (const auto& [what, trial] : {std::pair{"trial", s.trial}, std::pair{"way back", s.way_back}})
            if (trial) named.insert(named.end(), {{what, trial->version}, {what, trial->previous}});
        if (sup_) {
            named.emplace_back("running", sup_->keeper->running());
            if (const auto& t = sup_->keeper->trial())
                named.insert(named.end(), {{"running trial", t->version}, {"running trial", t->previous}});
        }
        for (const auto& [what, version] : named)
            if (!s.folders.contains(version))
                return fail(fmt::format("version {}, named by the {}, was removed", version, what));
        // a. What a launch would run now.
        MemoryFiles copy(s);
        const auto launched = launch_version(copy);
        if (!launched || !s.folders.contains(*launched)) return fail("a launch would find no program");
        UpdateKeeper keeper(copy, *launched, [](const std::string&) {});
        keeper.resume();
        const std::string runs = keeper.running();
        if (proven_.contains(runs)) return;
        const auto& trial = keeper.trial();
        if (!trial) return fail(fmt::format("a launch would run version {}, never proven, with no trial", runs));
        if (!proven_.contains(trial->previous) || !copy.state.folders.contains(trial->previous))
            fail(fmt::format("a launch would run version {} on trial against {}, which is not a proven version",
                             runs, trial->previous));
    }

    std::mt19937 rng_;
    MemoryFiles files_;
    std::vector<std::string> feed_;
    std::map<std::string, bool> good_;
    std::set<std::string> proven_;
    std::set<std::string> failed_;
    std::map<std::string, int> failed_starts_;
    std::optional<Supervisor> sup_;
    std::optional<App> app_;
    std::string going_back_from_;
    std::vector<std::string> events_;
    std::optional<std::string> broken_;
};

TEST(UpdateKeeperTest, EveryLifeOfTheLayoutKeepsTheWayBack) {
    for (unsigned seed = 1; seed <= 4000; ++seed) {
        Life life(seed);
        if (const auto broken = life.play(80)) {
            ADD_FAILURE() << "seed " << seed << ": " << *broken;
            break;
        }
    }
}

}  // namespace
}  // namespace tt
