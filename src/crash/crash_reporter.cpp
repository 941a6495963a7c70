/*
 * Turns errors and fatal signals into Sentry events and posts them from one background thread. The
 * capture calls build a JSON event and hand it to `Impl::submit`, which fills in common fields and
 * queues it; `Impl::run` takes events off the queue, scrubs them, cuts window errors back to their
 * caps and posts them. A fatal signal takes another road: the handler writes a small text record
 * to disk, and the next start reads it, deletes it and queues it as an event.
 * `init_crash_reporting` ties this together, and its order matters: switch, reporter, old record,
 * then signal handlers.
 */
#include "crash/crash_reporter.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <unordered_map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "crash/crash_event.h"
#include "crash/redact.h"
#include "net/http.h"
#include "util/unicode.h"

namespace tt {

namespace {

constexpr const char* kRecordFile = "crash-record";
// Holds the reporter constructed last; it owns nothing, and the destructor clears it.
std::atomic<CrashReporter*> g_active{nullptr};

// Four 32-bit random numbers, each padded to eight hex digits, give the 32 digits of an event id.
// Without the padding a small number would shorten it.
std::string random_event_id() {
    std::random_device rd;
    return fmt::format("{:08x}{:08x}{:08x}{:08x}", rd(), rd(), rd(), rd());
}

// Formats milliseconds since the epoch as UTC, so 1700000000123 becomes
// "2023-11-14T22:13:20.123Z". The time must not be negative, or `ms % 1000` would put a minus sign
// into the fraction.
std::string rfc3339(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

// A clock set before 1970 counts as 0, which keeps the result within what `rfc3339` can format.
std::int64_t now_ms() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
}

// A failed `uname` only leaves out the kernel version, and on other architectures the device entry
// is absent.
Json base_contexts() {
    Json contexts = Json::object();
    utsname un{};
    Json os = {{"name", "Linux"}};
    if (uname(&un) == 0) os["kernel_version"] = un.release;
    contexts["os"] = os;
#if defined(__x86_64__)
    contexts["device"] = {{"arch", "x86_64"}};
#elif defined(__aarch64__)
    contexts["device"] = {{"arch", "aarch64"}};
#endif
    return contexts;
}

// --- the fatal-signal path: nothing here may allocate, lock or call anything not async-signal-safe ---

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The signal handler can't build strings, so `install_crash_handlers` puts the path and release
// into these fixed buffers beforehand.
char g_record_path[4096];
char g_release[128];
alignas(16) char g_alt_stack[64 * 1024];

// Appends at `at` and returns the new end. Text beyond `cap` is dropped silently and no
// terminating NUL is written, so the caller must carry the length along.
std::size_t put_text(char* out, std::size_t at, std::size_t cap, const char* text) {
    while (*text && at < cap) out[at++] = *text++;
    return at;
}

// Digits come out lowest first into `digits` and are then copied backwards; a 64-bit value has at
// most 20, so 24 places are enough.
std::size_t put_number(char* out, std::size_t at, std::size_t cap, long long value) {
    char digits[24];
    int n = 0;
    // Negating the lowest `long long` directly would overflow, so one is added before the negation
    // and again after it: -5 becomes -(-4) + 1 = 5.
    unsigned long long v = value < 0 ? static_cast<unsigned long long>(-(value + 1)) + 1 : static_cast<unsigned long long>(value);
    // The body runs before the test so that 0 still yields one digit.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 24);
    if (value < 0 && at < cap) out[at++] = '-';
    while (n > 0 && at < cap) out[at++] = digits[--n];
    return at;
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    char text[512];
    std::size_t at = 0;
    // The labels, three numbers of at most 20 characters and a release of at most 127 fit well
    // within this; a longer field added here has to be counted against it.
    const std::size_t cap = sizeof text;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    at = put_text(text, at, cap, "ticktally-crash 1\nsignal ");
    at = put_number(text, at, cap, sig);
    at = put_text(text, at, cap, "\ncode ");
    at = put_number(text, at, cap, info ? info->si_code : 0);
    at = put_text(text, at, cap, "\ntime ");
    // Milliseconds, as `crash_record_event` expects: 1700000000 s and 123456789 ns give
    // 1700000000123.
    at = put_number(text, at, cap, static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000);
    at = put_text(text, at, cap, "\nrelease ");
    at = put_text(text, at, cap, g_release);
    at = put_text(text, at, cap, "\n");
    // O_TRUNC replaces a record that is already there, while `write_crash_record` leaves an
    // existing one alone.
    const int fd = open(g_record_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        std::size_t done = 0;
        while (done < at) {
            const ssize_t n = write(fd, text + done, at - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    }
    // The default action ends the process as the signal would have.
    struct sigaction dfl {};
    // The default action has to be in place before `raise`. The signal is blocked while its own
    // handler runs, so the raised one stays pending and takes effect when the handler returns.
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    errno = saved_errno;
    raise(sig);
}

// SIGTRAP and SIGKILL are not among the handled signals; they can come from a record made by
// `write_crash_record`, which takes whatever signal number its caller gives.
const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGKILL: return "SIGKILL";
    default: return "signal";
    }
}

const char* signal_description(int sig) {
    switch (sig) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGILL: return "Illegal instruction";
    case SIGFPE: return "Floating point exception";
    case SIGABRT: return "Aborted";
    case SIGTRAP: return "Trace/breakpoint trap";
    case SIGKILL: return "Killed";
    default: return "Fatal signal";
    }
}

}  // namespace

// Splits the text at "://", the first '@' and the first '/' after the scheme. For a path "a/b/42"
// the project is "42" and the prefix "a/b/", so the envelope URL continues after the host with
// "a/b/api/42/envelope/". Every refusal gives the same short error, which repeats nothing of the
// text.
std::expected<SentryDsn, std::string> parse_sentry_dsn(std::string_view text) {
    const std::string bad = "not a DSN";
    SentryDsn dsn;
    dsn.text = std::string(text);
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::unexpected(bad);
    const auto scheme = text.substr(0, scheme_end);
    auto rest = text.substr(scheme_end + 3);
    const auto at = rest.find('@');
    const auto slash = rest.find('/');
    // An '@' after the first slash belongs to the path, not to a key, and an '@' at the very start
    // means there is no key.
    if (at == std::string_view::npos || slash == std::string_view::npos || at > slash || at == 0)
        return std::unexpected(bad);
    auto key = rest.substr(0, at);
    // A key written as "public:secret" keeps its public half only; the other half remains in
    // `dsn.text`.
    if (const auto colon = key.find(':'); colon != std::string_view::npos) key = key.substr(0, colon);
    // The key goes into the auth header, where a comma or space would read as a separator, so hex
    // digits alone pass.
    for (char c : key)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::unexpected(bad);
    const auto host = rest.substr(at + 1, slash - at - 1);
    auto path = rest.substr(slash + 1);
    while (path.ends_with('/')) path.remove_suffix(1);
    // With no slash left in the path, the whole path is the project and the prefix is empty.
    const auto last = path.rfind('/');
    const auto project = last == std::string_view::npos ? path : path.substr(last + 1);
    const auto prefix = last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
    if (host.empty() || project.empty()) return std::unexpected(bad);
    for (char c : project)
        if (c < '0' || c > '9') return std::unexpected(bad);
    // The colon and brackets admit ports and IPv6 hosts. A second '@' before the slash ends up in
    // `host` and is refused here.
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
            return std::unexpected(bad);
    const std::string base = fmt::format("{}://{}", scheme, host);
    // The scheme has not been looked at until now; this check judges it together with the host.
    if (!is_allowed_base_url(base)) return std::unexpected(bad);
    dsn.public_key = std::string(key);
    dsn.envelope_url = fmt::format("{}/{}api/{}/envelope/", base, prefix, project);
    return dsn;
}

// The item header states the payload's length in bytes, so the event is dumped once and that same
// string is both measured and sent. Dumping it again after a change would make the two disagree.
std::string build_envelope(const Json& event, const SentryDsn& dsn, std::int64_t now) {
    Json header = {{"event_id", event.value("event_id", std::string())}, {"dsn", dsn.text}, {"sent_at", rfc3339(now)}};
    const std::string payload = dump_json(event);
    Json item = {{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
    return dump_json(header) + "\n" + dump_json(item) + "\n" + payload + "\n";
}

// Shared by the capturing threads and the sender. `mutex` guards `queue`, `sending`, `stopping`
// and `scrub_hook`; `ui_mutex` guards the two window histories. The remaining fields are set in
// the constructor before the sender starts and are read without a lock, so they must not change
// later.
struct CrashReporter::Impl {
    const HttpTransport* http = nullptr;
    std::optional<SentryDsn> dsn;
    std::string release;
    bool debug = false;

    std::mutex mutex;
    // Signals both ways: new work or stopping to the sender, and a finished event to `flush`.
    // Waiters with different conditions share it, hence `notify_all`.
    std::condition_variable changed;
    // An event and, for a window's error, the caps its texts keep to after the scrub and how long they
    // were as the window sent them.
    struct Pending {
        Json event;
        bool window = false;
        std::size_t message_size = 0, stack_size = 0;
    };
    std::deque<Pending> queue;
    // True while an event has left the queue but is not yet posted or given up; without it `flush`
    // would return too early.
    bool sending = false;
    bool stopping = false;
    std::function<void()> scrub_hook;
    std::thread sender;

    // The window's reports: when the last ones were let through, and when each different one was.
    UiReportLimits limits;
    std::mutex ui_mutex;
    std::deque<std::int64_t> ui_sent;
    std::unordered_map<std::size_t, std::int64_t> ui_seen;

    // Forgets entries that have aged out, then tests both limits and records the report only if it
    // passes. With five per minute and reports let through at 0, 1, 2, 3 and 4 s, a sixth at 30 s
    // is dropped, and one at 60 s passes because the entry from 0 s has expired. Dropped reports
    // leave no entry, so a constantly repeated error is let through again once `repeat_ms` has
    // gone by.
    bool admit_ui_report(std::string_view message, const std::optional<std::string_view>& stack, std::int64_t now) {
        std::string key(message);
        // The marker byte keeps a report without a stack apart from one whose stack is empty.
        key.push_back(stack ? '\1' : '\0');
        if (stack) key.append(*stack);
        // Keeping the hash instead of the text saves up to 80 KiB per remembered report at the
        // default caps.
        const std::size_t digest = std::hash<std::string>{}(key);
        std::lock_guard lock(ui_mutex);
        while (!ui_sent.empty() && now - ui_sent.front() >= 60'000) ui_sent.pop_front();
        std::erase_if(ui_seen, [&](const auto& seen) { return now - seen.second >= limits.repeat_ms; });
        if (ui_sent.size() >= limits.per_minute || ui_seen.contains(digest)) return false;
        ui_sent.push_back(now);
        ui_seen.emplace(digest, now);
        return true;
    }

    // Fills the fields every event carries and queues it, unless reports are switched off.
    void submit(Pending pending) {
        Json& event = pending.event;
        if (!event.is_object()) return;
        // Values already present win for the id, timestamp, release and contexts, so a crash
        // record keeps the time and release of the run that crashed. Platform and environment are
        // overwritten.
        if (!event.contains("event_id")) event["event_id"] = random_event_id();
        if (!event.contains("timestamp")) event["timestamp"] = rfc3339(now_ms());
        event["platform"] = "native";
        if (!event.contains("release")) event["release"] = release;
        event["environment"] = "production";
        if (!event.contains("contexts")) event["contexts"] = base_contexts();
        // The switch as it stands when the event is made decides, as it would if the scrub ran here.
        if (!crash_reports_enabled.load(std::memory_order_relaxed)) {
            debug_line("event dropped: crash reports are switched off");
            return;
        }
        // No sender thread runs without a DSN: an event queued here would stay for good and
        // `flush` would never return.
        if (!dsn) return;
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(pending));
        }
        changed.notify_all();
    }

    // A scrubbed text may be cut anywhere, as its secrets are gone; a cut after white space keeps
    // "[redacted]" whole.
    static std::string_view cut_scrubbed(std::string_view text, std::size_t max_bytes) {
        // `cut_report_text` gives an empty view when it finds no white space to cut at, for
        // instance in one very long word. Then the cut falls between characters, so that some of
        // the text is kept.
        const std::string_view kept = cut_report_text(text, max_bytes);
        return kept.empty() ? cut_at_grapheme_bytes(text, max_bytes) : kept;
    }

    // A scrubbed window error kept to the caps: what the scrub put in may make its texts longer than
    // they came. The event says how long each text was as the window sent it when one was cut.
    void fit_ui_report(Json& event, std::size_t message_size, std::size_t stack_size) const {
        // Each level is checked before it is entered, as indexing a missing key would add it to
        // the event.
        Json* message = event.contains("message") ? &event["message"] : nullptr;
        Json* formatted = message && message->is_object() && message->contains("formatted") ? &(*message)["formatted"]
                                                                                             : nullptr;
        Json* extra = event.contains("extra") ? &event["extra"] : nullptr;
        Json* stack = extra && extra->is_object() && extra->contains("stack") ? &(*extra)["stack"] : nullptr;
        bool message_cut = false, stack_cut = false;
        if (formatted && formatted->is_string()) {
            const std::string& text = formatted->get_ref<const std::string&>();
            // A text of 16380 bytes passes the first cut at 16384, but if a four-byte word in it
            // becomes the ten-byte "[redacted]", it grows to 16386 and is cut here.
            message_cut = text.size() > limits.message_bytes;
            // The view points into the string being replaced, so the kept part is copied into a
            // new string before the assignment.
            if (message_cut) *formatted = std::string(cut_scrubbed(text, limits.message_bytes));
        }
        if (stack && stack->is_string()) {
            const std::string& text = stack->get_ref<const std::string&>();
            stack_cut = text.size() > limits.stack_bytes;
            if (stack_cut) *stack = std::string(cut_scrubbed(text, limits.stack_bytes));
        }
        if (!message_cut && !stack_cut) return;
        // A window error with no stack and no earlier cut comes without `extra`.
        if (!extra) extra = &(event["extra"] = Json::object());
        Json& cut = (*extra)["cut"];
        if (!cut.is_object()) cut = Json::object();
        // A size noted by the first cut in `capture_ui_error` stays.
        if (message_cut && !cut.contains("message")) cut["message"] = message_size;
        if (stack_cut && !cut.contains("stack")) cut["stack"] = stack_size;
    }

    void debug_line(const std::string& line) const {
        if (debug) std::fprintf(stderr, "[ticktally crash] %s\n", line.c_str());
    }

    // Runs on the sender thread with `mutex` released. An event is tried once: a failed send or an
    // error status leaves a debug line and nothing more.
    void post(const Json& event) {
        HttpOptions options;
        // Also bounds how long `flush` and the destructor wait for each event.
        options.total_timeout = std::chrono::seconds(15);
        HttpClient client = http->client(options);
        HttpRequest request;
        request.method = "POST";
        // `dsn` is certain to be set here, since the sender is started only with one.
        request.url = dsn->envelope_url;
        request.headers.push_back({"X-Sentry-Auth", fmt::format("Sentry sentry_version=7, sentry_client=ticktally/{}, "
                                                                "sentry_key={}", TT_VERSION, dsn->public_key)});
        request.content_type = "application/x-sentry-envelope";
        request.body = build_envelope(event, *dsn, now_ms());
        auto response = client.send(request);
        if (!response) debug_line("sending failed: " + response.error().message);
        else debug_line(fmt::format("event {} sent: {}", event.value("event_id", std::string()), response->status));
    }

    // Holds the lock except while an event is scrubbed and posted, so slow network calls never
    // block a capture.
    void run() {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return stopping || !queue.empty(); });
            // The wait ends with an empty queue only when stopping, so everything queued is still
            // handled before the thread ends.
            if (queue.empty()) return;
            Pending pending = std::move(queue.front());
            queue.pop_front();
            sending = true;
            // Copied under the lock, because `set_scrub_hook` may replace it while the event is
            // being worked on.
            const auto hook = scrub_hook;
            lock.unlock();
            // An exception leaving the thread function would end the process. The event is given
            // up instead, and `sending` is still reset below.
            try {
                if (hook) hook();
                // The switch was already consulted in `submit`, so an event queued while reports
                // were on goes out even if they are switched off before its turn.
                Json event = scrub_event_fields(std::move(pending.event));
                if (pending.window) fit_ui_report(event, pending.message_size, pending.stack_size);
                post(event);
            } catch (...) {
            }
            lock.lock();
            sending = false;
            changed.notify_all();
        }
    }
};

// Keeps a pointer to `http`, which must outlive the reporter. The thread starts after the fields
// it reads are set, and it captures the `Impl`, whose address stays fixed.
CrashReporter::CrashReporter(const HttpTransport& http, std::optional<SentryDsn> dsn, std::string release, bool debug,
                             UiReportLimits limits)
    : impl_(std::make_unique<Impl>()) {
    impl_->limits = limits;
    impl_->http = &http;
    impl_->dsn = std::move(dsn);
    impl_->release = std::move(release);
    impl_->debug = debug;
    if (impl_->dsn) impl_->sender = std::thread([impl = impl_.get()] { impl->run(); });
    else impl_->debug_line("no DSN: reports go nowhere");
    g_active.store(this);
}

CrashReporter::~CrashReporter() {
    CrashReporter* self = this;
    // Clears the pointer only if it still names this reporter: if B was constructed after A,
    // destroying A leaves B active.
    g_active.compare_exchange_strong(self, nullptr);
    {
        // Set under the lock so the sender can't test its condition, miss the change and then
        // sleep through the notification.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    // Without a DSN no thread was started, and there is nothing to join.
    if (impl_->sender.joinable()) impl_->sender.join();
}

void CrashReporter::capture_message(const std::string& message, const std::string& level, Json extra, Json tags) {
    Json event = Json::object();
    event["level"] = level;
    event["message"] = {{"formatted", message}};
    if (extra.is_object() && !extra.empty()) event["extra"] = std::move(extra);
    if (tags.is_object() && !tags.empty()) event["tags"] = std::move(tags);
    capture_event(std::move(event));
}

// The other `Pending` members keep their defaults, so no window caps apply to this event.
void CrashReporter::capture_event(Json event) { impl_->submit({std::move(event)}); }

void CrashReporter::capture_ui_error(std::string_view message, const std::optional<std::string>& stack,
                                     std::int64_t now_ms) {
    // Tested before any work, and before `admit_ui_report`, so errors seen while reports are off
    // use up none of the limits.
    if (!crash_reports_enabled.load(std::memory_order_relaxed)) return;
    // Cut first, where white space ends a word: the rest of the work never sees more than the caps,
    // and no secret is cut into a part that the scrub would no longer know.
    const std::string_view kept_message = cut_report_text(message, impl_->limits.message_bytes);
    // Both kept texts are views into the caller's strings; they are copied when the event is
    // built.
    std::optional<std::string_view> kept_stack;
    if (stack) kept_stack = cut_report_text(*stack, impl_->limits.stack_bytes);
    if (!impl_->admit_ui_report(kept_message, kept_stack, now_ms)) {
        impl_->debug_line("window error dropped: reported too often or lately");
        return;
    }
    Json event = Json::object();
    event["level"] = "error";
    // May be empty: a message that is one word of 20000 bytes has no white space within the 16384
    // cap, so nothing is kept and "cut" records 20000.
    event["message"] = {{"formatted", std::string(kept_message)}};
    Json extra = Json::object();
    if (kept_stack) extra["stack"] = std::string(*kept_stack);
    Json cut = Json::object();
    if (kept_message.size() < message.size()) cut["message"] = message.size();
    if (kept_stack && kept_stack->size() < stack->size()) cut["stack"] = stack->size();
    if (!cut.empty()) extra["cut"] = std::move(cut);
    if (!extra.empty()) event["extra"] = std::move(extra);
    event["tags"] = {{"source", "window"}};
    // The full sizes go along so that `fit_ui_report` can state them if only the scrub pushes a
    // text over its cap.
    impl_->submit({std::move(event), true, message.size(), stack ? stack->size() : 0});
}

void CrashReporter::set_scrub_hook(std::function<void()> hook) {
    std::lock_guard lock(impl_->mutex);
    impl_->scrub_hook = std::move(hook);
}

void CrashReporter::flush() {
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait(lock, [&] { return impl_->queue.empty() && !impl_->sending; });
}

// The caller gets no ownership, and the pointer is good only as long as that reporter lives.
CrashReporter* active_crash_reporter() { return g_active.load(); }

// Both buffers are filled before the first `sigaction`, since the handler may run as soon as it is
// installed.
void install_crash_handlers(const std::filesystem::path& record, std::string_view release) {
    const std::string path = record.string();
    // A path that doesn't fit with its NUL leaves the handlers uninstalled, as a shortened path
    // would name another file.
    if (path.size() >= sizeof g_record_path) return;
    std::memcpy(g_record_path, path.c_str(), path.size() + 1);
    // Keeps at most 127 bytes, which may split a multi-byte character; `crash_record_event` drops
    // a release that is not valid UTF-8.
    const auto n = std::min(release.size(), sizeof g_release - 1);
    std::memcpy(g_release, release.data(), n);
    g_release[n] = '\0';

    // Its own stack, so a stack overflow is recorded too.
    stack_t stack{};
    stack.ss_sp = g_alt_stack;
    stack.ss_size = sizeof g_alt_stack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // SA_SIGINFO supplies the `si_code` that goes into the record, and SA_ONSTACK moves the
    // handler to the stack set above.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
}

bool write_crash_record(const std::filesystem::path& data_dir, int sig, std::int64_t time_ms,
                        std::string_view release) {
    const std::string path = (data_dir / kRecordFile).string();
    // O_EXCL: a record the process wrote itself stays.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // An existing record also ends here, so false does not mean that no record is there.
    if (fd < 0) return false;
    // The same lines as `on_fatal_signal` writes; `crash_record_event` reads both, so the three
    // have to change together.
    const std::string text = fmt::format("ticktally-crash 1\nsignal {}\ncode 0\ntime {}\nrelease {}\n", sig, time_ms,
                                         release);
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    // A write that broke off returns false but leaves the partial file in place.
    return rest.empty();
}

// Reads "key value" lines in any order after the fixed first line. Lines without a space and
// unknown keys are skipped, so a record cut short still counts if its signal line is there.
std::optional<Json> crash_record_event(std::string_view record) {
    std::istringstream in{std::string(record)};
    std::string line;
    if (!std::getline(in, line) || line != "ticktally-crash 1") return std::nullopt;
    long long sig = 0, code = 0, time = 0;
    std::string release;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        const auto key = line.substr(0, space), value = line.substr(space + 1);
        try {
            // `std::stoll` throws on text that is no number or is out of range, and one such value
            // rejects the whole record.
            if (key == "signal") sig = std::stoll(value);
            else if (key == "code") code = std::stoll(value);
            else if (key == "time") time = std::stoll(value);
            else if (key == "release") release = value;
        } catch (...) {
            return std::nullopt;
        }
    }
    // Also catches a record with no signal line, where `sig` is still 0, and makes the narrowing
    // to `int` lossless.
    if (sig <= 0 || sig > 64) return std::nullopt;
    const int s = static_cast<int>(sig);
    // Signal 11 with code 1 gives the type "SIGSEGV" and the value "Segmentation fault (signal 11,
    // code 1)".
    Json exception = {{"type", signal_name(s)},
                      {"value", fmt::format("{} (signal {}, code {})", signal_description(s), sig, code)},
                      {"mechanism",
                       {{"type", "signalhandler"},
                        {"handled", false},
                        {"meta", {{"signal", {{"number", sig}, {"code", code}, {"name", signal_name(s)}}}}}}}};
    Json event = Json::object();
    event["level"] = "fatal";
    event["exception"] = {{"values", Json::array({exception})}};
    // Without a time the field is left out, and `submit` stamps the event with the current time; a
    // missing release is likewise replaced by the running one.
    if (time > 0) event["timestamp"] = rfc3339(time);
    if (!release.empty() && is_valid_utf8(release)) event["release"] = release;
    event["tags"] = {{"source", "crash"}};
    return event;
}

std::unique_ptr<CrashReporter> init_crash_reporting(const HttpTransport& http, const std::string& version,
                                                    bool enabled, const std::filesystem::path& data_dir) {
    // Comes first because `submit` reads the switch when the old record is captured below.
    crash_reports_enabled.store(enabled);
    const std::string release = "ticktally@" + version;
    const char* debug_env = std::getenv("TICKTALLY_SENTRY_DEBUG");
    // Being set is what counts: the value "0" turns debug output on too.
    const bool debug = debug_env != nullptr && is_valid_utf8(debug_env);

    std::optional<SentryDsn> dsn;
    const char* env = std::getenv("TICKTALLY_SENTRY_DSN");
    // An empty variable counts as unset and falls back to the built-in DSN.
    const std::string dsn_text = env && *env ? env : TT_SENTRY_DSN;
    if (!dsn_text.empty()) {
        // A DSN that can't be parsed doesn't stop the start: the reporter then runs without a
        // sender and drops its events.
        if (auto parsed = parse_sentry_dsn(dsn_text)) dsn = std::move(*parsed);
        else if (debug) std::fprintf(stderr, "[ticktally crash] the DSN is not usable\n");
    }
    auto reporter = std::make_unique<CrashReporter>(http, std::move(dsn), release, debug);

    // A crash of the previous run: reported now, and only if reports are still on; gone either way.
    const auto record = data_dir / kRecordFile;
    std::error_code ec;
    if (std::filesystem::exists(record, ec)) {
        std::ifstream in(record, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        // Deleted before it is parsed, so an unreadable record doesn't come back at every start.
        std::filesystem::remove(record, ec);
        if (auto event = crash_record_event(text)) reporter->capture_event(std::move(*event));
    }
    // Last, because the handler truncates this same path: installed earlier, a crash during setup
    // could overwrite the old record before it was read.
    install_crash_handlers(record, release);
    return reporter;
}

}  // namespace tt
