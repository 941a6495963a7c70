#pragma once
// The app runs as the child of a small supervisor process. WebKit ends the whole UI process when a web
// process dies while it is being launched (a crash at start, an out-of-memory kill); the supervisor then
// leaves a crash record, logs what happened and starts the app again with a short back-off. Nothing is
// lost: the timer and the push queue live in the store.
#include <functional>
#include <string_view>

namespace tt {

// Runs `run_app` in a child process and answers the status the program ends with: the child's own
// exit status once it ends by itself. A child ended by a signal that nobody asked for is started again
// with `restarted` set; SIGTERM, SIGINT and SIGHUP sent to the supervisor go on to the child and end
// both. The child ends with the supervisor. Where no child can be made, the app runs in this process.
int supervise(const std::function<int(bool restarted)>& run_app, std::string_view release);

}  // namespace tt
