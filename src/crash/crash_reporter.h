#pragma once
// Crash and error reports to a Sentry service. Our own small client: events are written in Sentry's
// event protocol, passed through `scrub_crash_event`, and posted as envelopes to the DSN's project by
// a sender thread. Fatal signals leave a crash record (written with async-signal-safe calls only)
// that the next start turns into a report, if reports are still switched on then.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.h"
#include "util/json.h"

namespace tt {

struct SentryDsn {
    std::string text;        // the DSN as given
    std::string public_key;
    std::string envelope_url;  // SCHEME://HOST[:PORT]/[PATH/]api/PROJECT/envelope/
};

// https://KEY@HOST[:PORT]/[PATH/]PROJECT; plain http only to this machine (test services).
std::expected<SentryDsn, std::string> parse_sentry_dsn(std::string_view text);

// The envelope of one event: its header line, the item header, the event.
std::string build_envelope(const Json& event, const SentryDsn& dsn, std::int64_t now_ms);

// What a window's error report may be: its message and stack are cut to these sizes before anything else
// is done with them (where white space ends a word) and kept to them after the scrub, and a window sends
// at most `per_minute` reports in any minute, each different report once in `repeat_ms`.
struct UiReportLimits {
    std::size_t message_bytes = 16 * 1024;
    std::size_t stack_bytes = 64 * 1024;
    std::size_t per_minute = 5;
    std::int64_t repeat_ms = 10 * 60 * 1000;
};

class CrashReporter {
public:
    // `dsn` none: events are made and scrubbed but go nowhere. Reports are posted through `http`.
    CrashReporter(const HttpTransport& http, std::optional<SentryDsn> dsn, std::string release, bool debug,
                  UiReportLimits limits = {});
    ~CrashReporter();  // sends what is queued (each post bounded by its timeout), then stops
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // A message event at `level` with this call's own extra values and tags.
    void capture_message(const std::string& message, const std::string& level, Json extra, Json tags);
    // Fills the fields every event carries and queues the event, unless reports are switched off. The
    // sender thread scrubs it, so a long text never holds up the caller, and posts what the scrub lets
    // through.
    void capture_event(Json event);
    // A window's uncaught error, at `now_ms` on the app's clock: cut to the limits before the scrub and
    // after it (the event says how long each cut text was), dropped when the window has reported too
    // often or the same error lately, and otherwise captured as an error message with the stack as the
    // extra value "stack".
    void capture_ui_error(std::string_view message, const std::optional<std::string>& stack, std::int64_t now_ms);
    // Called on the sender thread before each event is scrubbed, so a test sees where and when that is.
    void set_scrub_hook(std::function<void()> hook);
    // Waits until every queued event has been posted or given up.
    void flush();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The reporter events go to, or none before setup and after its guard is gone.
CrashReporter* active_crash_reporter();

// Sets up crash reporting at start-up: the switch, the client (its DSN from TICKTALLY_SENTRY_DSN or
// the build's), the fatal-signal handlers writing to DATA_DIR/crash-record, and the report of a crash
// record left by the previous run. The returned guard keeps the client active while it lives.
std::unique_ptr<CrashReporter> init_crash_reporting(const HttpTransport& http, const std::string& version,
                                                    bool enabled, const std::filesystem::path& data_dir);

// The fatal-signal handlers alone (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): the crash record goes to
// `record`, then the signal's default action ends the process.
void install_crash_handlers(const std::filesystem::path& record, std::string_view release);

// Leaves DATA_DIR/crash-record for a process that ended by `sig` without writing one itself (a signal
// it could not catch); an existing record, which says more, is kept. False when none could be written.
bool write_crash_record(const std::filesystem::path& data_dir, int sig, std::int64_t time_ms,
                        std::string_view release);

// The event for a crash record's text, or none when the text is not one.
std::optional<Json> crash_record_event(std::string_view record);

}  // namespace tt
