#pragma once
// The one keeper of the installed layout's update state: `current`, the trial, the way back and the
// rolled-back mark (install.h). The updater, the launcher's question, pruning and the supervisor change
// them only through it. It is plain logic over the files: it starts no process and reads no clock, so
// every sequence of installs, starts, passes, failures and power cuts can be played against it.
//
// A version is proven when it passed a trial or ran before any update. Between any two of its writes the
// state on disk is one of these:
//   - no trial: `current` names a proven version;
//   - a trial of V against P: P is proven and installed, and `current` names V (V is on trial), P (a way
//     back was taken and the trial not yet cleared) or a version X that was itself on trial against P when
//     V's install was cut before `current` moved to V (the next launch finishes it).
// From that:
//   a. a launch starts a proven version; while a trial is pending it starts P, which runs V on trial;
//   b. pruning keeps every version that the trial and the way back name;
//   c. a version that fails its trial is marked rolled back before anything else changes, so the updater
//      never installs it again and a launch after a cut finishes the way back;
//   d. a version installed while another is on trial goes on trial against that one's own way back. When
//      the earlier one passes, the newer one's way back becomes the earlier one; when the earlier one fails
//      and goes back, the newer one is dropped with it (the version gone back to may install it again, on
//      a trial of its own).
// The supervisor counts the failed starts of the trials it runs itself; a count on disk is its own,
// written only while the trial file still describes that trial.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/install.h"

namespace tt {

// What the keeper reads and writes. Each write is whole (a reader never sees half of one); between two
// writes anything may end the process.
class UpdateFiles {
public:
    virtual ~UpdateFiles() = default;
    virtual std::optional<std::string> current() const = 0;
    virtual std::expected<void, std::string> switch_current(std::string_view version) = 0;
    virtual std::optional<UpdateTrial> trial() const = 0;
    virtual std::expected<void, std::string> write_trial(const UpdateTrial& trial) = 0;
    virtual void clear_trial() = 0;
    virtual std::optional<UpdateTrial> way_back() const = 0;
    virtual std::expected<void, std::string> write_way_back(const UpdateTrial& way_back) = 0;
    virtual void clear_way_back() = 0;
    virtual std::optional<std::string> rolled_back() const = 0;
    virtual std::expected<void, std::string> mark_rolled_back(std::string_view version) = 0;
    // Whether the version's program is installed and may be run; why not.
    virtual std::expected<void, std::string> runnable(std::string_view version) const = 0;
    // The version folders installed (named by a version), by name.
    virtual std::expected<std::vector<std::string>, std::string> installed() const = 0;
    virtual std::expected<void, std::string> remove(std::string_view version) = 0;
    // Holds the layout for one step against the other processes that change it (the app's updater and
    // pruning, the supervisor), so that no step reads what another is halfway through changing. Steps may
    // nest; each hold has its release.
    virtual void hold() {}
    virtual void release() {}
};

// The files of the installed layout at `root`; `switch_link` points `current` at a version (tests pass
// one that fails as on a full disk).
using SwitchLink = std::function<std::expected<void, std::string>(const std::filesystem::path&, std::string_view)>;
std::unique_ptr<UpdateFiles> installed_update_files(const std::filesystem::path& root, SwitchLink switch_link = {});

// The version a launch starts: while a trial is pending, the version it goes back to (which runs the one
// on trial under its supervisor), when that one can run; otherwise the one `current` names. None when
// `current` names no version.
std::optional<std::string> launch_version(const UpdateFiles& files);

// Puts the installed `version` on trial against the last proven version and points `current` at it:
// the version `current` names, or while that one is on trial, the version its trial goes back to. When
// `version` is that proven one itself, nothing is on trial any more.
std::expected<void, std::string> put_on_trial(UpdateFiles& files, std::string_view version);

// Removes the installed versions nobody needs, keeping `running`, the one `current` names, the newest and
// every version the trial or the way back names. Removes nothing when `current` names no version.
PrunedVersions prune_versions(UpdateFiles& files, std::string_view running);

// Whether the rolled-back mark covers `version`: the updater installs no release up to the mark.
bool is_marked(const std::optional<std::string>& rolled_back, std::string_view version);

// "once", "twice", "three times", ... "11 times".
std::string times_text(std::size_t count);

// The supervisor's side: which version it runs, that version's trial while it is on one, and the way
// back of the last version that passed its trial; each step it takes writes the files in an order that
// leaves a state above at every moment.
class UpdateKeeper {
public:
    using Log = std::function<void(const std::string&)>;
    // `own`: the version this supervisor's program is.
    UpdateKeeper(UpdateFiles& files, std::string own, Log log);

    // At the supervisor's start: takes up the trial recorded when this program takes part in it (it is the
    // version on trial or the one it goes back to), and finishes what a cut left half done: an install
    // before `current` moved, a way back before `current` moved back.
    void resume();

    const std::string& running() const { return running_; }
    // The running version's trial while it is on one; its `failures` are this supervisor's count.
    const std::optional<UpdateTrial>& trial() const { return trial_; }
    const std::optional<UpdateTrial>& way_back() const { return way_back_; }

    // The version on trial was ready and ran the trial time: it is proven. Answers the trial it passed.
    UpdateTrial pass();

    // The app asked for the restart into an update: the version to start (the one `current` names, when
    // that is another, not gone back from, and a version on trial was ready first); none when there is
    // no update to start.
    std::optional<std::string> update_target(bool ready) const;
    // Starts `target` (from update_target) next: on trial against the proven version, with no failures
    // whatever the trial file says, or with no trial when it is that proven version.
    void start_update(const std::string& target);

    // Counts a failed start of the version on trial; answers the count.
    int count_failed_start();
    // The version on trial failed: it is marked, `current` goes back to the version before (when it
    // cannot, that version runs for this start and the next launch goes back too) and that version runs
    // next. `why` begins the log's line. False when the version before cannot run.
    bool go_back_from_trial(const std::string& why);
    // The running version passed its trial once and keeps dying: the same, to the version it came from.
    // False when it has no way back or that one cannot run.
    bool go_back_from_passed(const std::string& why);

private:
    bool go_back(const UpdateTrial& failed, const std::string& why, bool from_trial);

    UpdateFiles& files_;
    std::string own_;
    Log log_;
    std::string running_;
    std::optional<UpdateTrial> trial_;
    std::optional<UpdateTrial> way_back_;
};

}  // namespace tt
