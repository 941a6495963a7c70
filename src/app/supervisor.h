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
// The supervisor itself stays the program it was started as, so when the new version cannot start (it
// dies at once, or cannot even be loaded: a missing library ends it with 127), someone is still there
// to notice. A new version is on trial (update/install.h) until one of its starts has run for
// kTrialRun; a start that ends earlier by a signal or with a status other than 0 counts against it, and
// when kTrialStarts have (or the restart limit is reached first) `current` goes back to the version
// before, the log says why in one line, that version is marked so the updater does not install it
// again, and the version before starts. The user's data is not touched. The launcher starts the
// version before while a trial is pending, so a start after the update (from the menu, at login) is
// watched the same way.
//
// The supervisor takes in every process orphaned below it (the app's web processes once the app is
// gone) and reaps them, so none is left a zombie.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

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

// How long a start of a new version must last to keep it, and how many of its starts may end sooner.
inline constexpr std::chrono::seconds kTrialRun{30};
inline constexpr int kTrialStarts = 3;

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
};

// Runs the app in a child process and answers the status the program ends with: the child's own exit
// status once it ends by itself. A child ended by a signal that nobody asked for is started again
// until the policy gives it up; the supervisor then ends with that child's status (128 + the signal).
// SIGTERM, SIGINT and SIGHUP sent to the supervisor go on to the child and end both, and once one has
// come no new child starts. The child ends with the supervisor. Where no child can be made, the app
// runs in this process. Run as the child a supervisor started for another version, this program runs
// its app directly.
int supervise(const SupervisedApp& app);

}  // namespace tt
