#pragma once
// The app runs as the child of a small supervisor process. WebKit ends the whole UI process when a web
// process dies while it is being launched (a crash at start, an out-of-memory kill); the supervisor then
// leaves a crash record, logs what happened and starts the app again with a back-off that grows with
// the deaths of the last minutes. An app that keeps dying is given up, as service managers do, so a
// broken build neither spins nor floods the crash-report service. Nothing is lost: the timer and the
// push queue live in the store.
//
// The restart into an installed update goes through the supervisor too: the app ends with
// kRestartIntoUpdateStatus and the supervisor replaces itself by the new program, so one supervisor
// runs however many updates come. It takes in every process orphaned below it (the app's web processes
// once the app is gone) and reaps them, so none is left a zombie.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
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
};

// The policy with the limit of a "DEATHS/SECONDS" text (TICKTALLY_RESTART_LIMIT; "5/600" is the default);
// the default for none or a text that is not two whole numbers of at least 1.
RestartPolicy restart_policy_from(const char* limit);

// The status with which the app asks the supervisor to run the installed update in its place.
inline constexpr int kRestartIntoUpdateStatus = 90;

// Runs `run_app` in a child process and answers the status the program ends with: the child's own
// exit status once it ends by itself. A child ended by a signal that nobody asked for is started again
// with `restarted` set, until `policy` gives it up; the supervisor then ends with that child's status
// (128 + the signal). SIGTERM, SIGINT and SIGHUP sent to the supervisor go on to the child and end
// both. The child ends with the supervisor. A child that ends with kRestartIntoUpdateStatus has
// `exec_update` called with the `restarted` of its start; it replaces this process and answers only
// when that failed, with the reason, and the app is then started again. Where no child can be made, the
// app runs in this process.
int supervise(const std::function<int(bool restarted)>& run_app, std::string_view release,
              const std::function<std::string(bool restarted)>& exec_update, const RestartPolicy& policy = {});

// Replaces this process by the program that the installed layout this program runs from names as
// `current`, with `arguments` after its name. Answers only when that fails, with the reason.
std::string exec_installed_update(const std::vector<std::string>& arguments);

}  // namespace tt
