#pragma once
// The app runs as the child of a small supervisor process. WebKit ends the whole UI process when a web
// process dies while it is being launched (a crash at start, an out-of-memory kill); the supervisor then
// leaves a crash record, logs what happened and starts the app again with a back-off that grows with
// the deaths of the last minutes. An app that keeps dying is given up, as service managers do, so a
// broken build neither spins nor floods the crash-report service. Nothing is lost: the timer and the
// push queue live in the store.
//
// The restart into an installed update goes through the supervisor too: the app ends with
// kRestartIntoUpdateStatus and the supervisor starts the program `current` points at as its next child.
// That status is honoured only when an update is installed (`current` names another version); any
// other time it is a crash like any other, with the restart delay and limit. The supervisor itself stays
// the program it was started as, so when the new version cannot start (it dies at once, or cannot even
// be loaded: a missing library ends it with 127), someone is still there to notice.
//
// A new version is on trial (update/install.h) until one of its starts has said it is ready (its tray is
// up and its main loop runs: a line that is exactly "ready" on the socket the supervisor hands it in
// TICKTALLY_READY_FD; a longer line counts for nothing) and has then run for the trial time. Every other
// end of a start counts against it: a signal, any status (0 included, unless it said "quit" after it was
// ready: the user quit it), status 90 with no update installed, or no readiness within the readiness
// time, when the supervisor stops it (a "ready" that comes later, or during the stop, counts for
// nothing). The version before is the last one that passed its trial or ran before any update: a version
// on trial that installs a newer one and restarts into it hands on its own way back, never itself,
// whatever the trial file it wrote says, and the count of failed starts is the supervisor's own. Every
// change to the trial, the way back, the rolled-back mark and `current` goes through the update keeper
// (update/update_keeper.h), which says what a newer version installed during another's trial becomes.
// After kTrialStarts such starts `current` goes back to it, the log says why in one line, the failed
// version is marked so the updater does not install it again, and the version before starts. When the
// link cannot be switched (a full disk), the version before starts all the same, and so does the next
// launch, until the link is switched. A version that passed its trial keeps the one it came from as its
// way back (install.h): when it reaches the restart limit, the supervisor goes back to that one rather
// than giving up. The user's data is not touched. The launcher starts the version before while a trial
// is pending, so a start after the update (from the menu, at login) is watched the same way.
//
// Stops (SIGTERM, SIGINT, SIGHUP) are handled whatever thread of the supervisor the kernel hands them
// to: the handler only records them and wakes the supervisor's loop through a pipe, and the loop passes
// them on to the child as soon as it exists, so a stop that comes while a child is being made is never
// lost. A child that has not ended the stop timeout after a stop is killed.
//
// Each start runs a program afresh (this version's own too, with the environment saying who watches
// it), never the app in a forked copy of the supervisor, whose libraries have threads of their own.
//
// The supervisor takes in every process orphaned below it (the app's web processes once the app is
// gone) and reaps them, so none is left a zombie.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/install.h"

namespace tt {

// How many deaths the supervisor lets pass, and how long it waits before each new start.
struct RestartPolicy {
    // This many deaths within `window`, whatever each run lasted, and the app is not started again.
    int deaths = 5;
    std::chrono::milliseconds window = std::chrono::minutes(10);
    // The wait after a death doubles with each death still in the window, from the first to the longest.
    std::chrono::milliseconds first_delay{250};
    std::chrono::milliseconds longest_delay{5000};
    // What the supervisor logs once about a limit it was given and could not use; empty when none.
    std::string note;
};

// The policy with the limit of a "DEATHS/SECONDS" text (TICKTALLY_RESTART_LIMIT; "5/600" is the default):
// two whole numbers of at least 1, digits only. The default for none; for any other text the default
// too, with a note that says what was given and what is used instead.
RestartPolicy restart_policy_from(const char* limit);

// The status with which the app asks the supervisor to run the installed update in its place.
inline constexpr int kRestartIntoUpdateStatus = 90;

// The supervisor's times: how long a new version has to say it is ready, how long it must then run to
// pass its trial, and how long a child has to end after a stop before it is killed.
struct SupervisorTimes {
    std::chrono::milliseconds ready_timeout = std::chrono::seconds(60);
    std::chrono::milliseconds trial_run = std::chrono::seconds(60);
    std::chrono::milliseconds stop_timeout = std::chrono::seconds(10);
    // What the supervisor logs once about a time it was given and could not use; empty when none.
    std::string note;
};

// The times from TICKTALLY_READY_TIMEOUT_MS, TICKTALLY_TRIAL_RUN_MS and TICKTALLY_STOP_TIMEOUT_MS
// (whole milliseconds from 1); the default for one not set, and for one that does not parse, with a note.
SupervisorTimes supervisor_times_from(const char* ready_timeout, const char* trial_run, const char* stop_timeout);

// Tells the supervisor that started this process, when there is one, that the app is ready (call it
// from the main loop once the tray is up) or that the user quit it (before a deliberate end with 0).
void tell_supervisor(std::string_view word);

// The launcher's question, asked as the only argument: which program a launch of the installed layout
// starts (update/install.h, launch_program). print_launch_program prints its path and answers 0, or 1
// when this program does not run from an installed layout.
inline constexpr const char* kLaunchProgramArgument = "--launch-program";
int print_launch_program();

// The argument that starts the app in the tray; added for the starts that follow a crash.
inline constexpr const char* kBackgroundArgument = "--background";

struct SupervisedApp {
    // Runs this program's app in the calling process with `arguments` (the program's name not among
    // them) and answers its exit status.
    std::function<int(const std::vector<std::string>& arguments)> run;
    // The user's own arguments. A start after a crash has kBackgroundArgument added when they lack it;
    // every other start, an update's included, has them as they are.
    std::vector<std::string> arguments;
    // "ticktally@<version>" of this program, for the crash records it leaves.
    std::string release;
    RestartPolicy policy;
    // Called once the app has ended for the restart into an update, before anything new starts (a stop
    // that comes here ends everything). The app passes none; tests stop the supervisor there.
    std::function<void()> on_update_exit;
    SupervisorTimes times;
    // Runs this launch as a second launch of the app another supervisor runs (it shows the running
    // app's window and ends); none: `run`, whose single-instance handling does just that.
    std::function<int(const std::vector<std::string>& arguments)> hand_over;
    // Tests only: called with the start's number (from 1) in the moment just before each child is
    // made, and in place of switching `current` (none: the real switch).
    std::function<void(int start)> before_start;
    std::function<std::expected<void, std::string>(const std::filesystem::path& root, std::string_view version)>
        switch_current;
};

// Runs the app in a child process and answers the status the program ends with: the child's own exit
// status once it ends by itself. A child ended by a signal that nobody asked for is started again
// until the policy gives it up; the supervisor then ends with that child's status (128 + the signal).
// SIGTERM, SIGINT and SIGHUP sent to the supervisor go on to the child and end both, and once one has
// come no new child starts. The child ends with the supervisor. Where no child can be made, the app
// runs in this process. Run as the child a supervisor started for another version, this program runs
// its app directly. One supervisor runs the user's app: a launch while one runs hands over to it (a
// start into the tray ends at once; any other waits until the running app is ready and then runs as a
// second launch of it, through `hand_over`).
int supervise(const SupervisedApp& app);

}  // namespace tt
