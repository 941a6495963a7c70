#include "queue/push.h"

#include <array>
#include <cmath>
#include <mutex>

#include <date/date.h>
#include <fmt/format.h>

#include "store/push_schedule.h"
#include "store/local_days.h"
#include "queue/entry_delete.h"
#include "team/team_client.h"
#include "xero/sign_in.h"
#include "util/digest.h"
#include "xero/xero_api.h"

namespace tt {

namespace {

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: instants whose text keeps its four-digit year.
constexpr std::int64_t kFirstWritableSecond = -62'167'219'200;
constexpr std::int64_t kLastWritableSecond = 253'402'300'799;

std::string utc_text(std::int64_t epoch_seconds) {
    const date::sys_seconds instant{std::chrono::seconds{epoch_seconds}};
    const auto day = date::floor<date::days>(instant);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss time{instant - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

constexpr std::string_view kInstallIdKey = "install_id";

// The outcome of one create or update request.
struct Sent {
    std::optional<std::string> time_entry_id;  // set on success
    std::string error;
    // False when the service may have made the time entry although its answer could not be read:
    // trying again on its own could file the time twice.
    bool retry = true;
    // Whether the request is known to have happened or not (an answer, or a refusal before any work):
    // the next request then gets a new idempotency key. Lost answers and server faults keep the key.
    bool known = true;
    // Xero answered a create with a time entry other than the one sent: the answer of an earlier try
    // with the same key, sent before the entry was edited.
    bool stale = false;
};

Sent sent_ok(std::string id, bool stale = false) {
    return Sent{std::move(id), {}, true, true, stale};
}
Sent sent_failed(std::string error, bool retry = true, bool known = true) {
    return Sent{std::nullopt, std::move(error), retry, known, false};
}

// A refusal (4xx) means the request was not carried out; a timeout (408), no answer at all and a
// server fault (5xx) leave it open.
bool known_not_done(const XeroError& error) {
    return error.status && *error.status >= 400 && *error.status <= 499 && *error.status != 408;
}

// Whether a create's answer describes another time entry than `body`, as far as it tells.
bool answer_differs(std::string_view reply, const Json& body) {
    auto parsed = parse_json(reply);
    if (!parsed || !parsed->is_object()) return false;
    for (const char* name : {"description", "taskId"}) {
        auto member = find_member(*parsed, name);
        if (member && *member && (*member)->kind == JValue::Kind::String && (*member)->s != body[name].get<std::string>())
            return true;
    }
    auto duration = find_member(*parsed, "duration");
    if (duration && *duration) {
        auto minutes = read_i64(**duration);
        if (minutes && *minutes != body["duration"].get<std::int64_t>()) return true;
    }
    return false;
}

// The "timeEntryId" of a create's reply; the reader's message when it has none.
std::expected<std::string, std::string> read_created_id(std::string_view reply, std::string_view record) {
    auto parsed = parse_json(reply);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_object()) return std::unexpected(invalid_type(*parsed, fmt::format("struct {}", record)));
    auto member = find_member(*parsed, "timeEntryId");
    if (!member) return std::unexpected(member.error());
    if (!*member) return std::unexpected(std::string("missing field `timeEntryId`"));
    auto id = read_string(**member);
    if (!id) return std::unexpected(id.error());
    // An empty id would later address the project's whole time list.
    if (id->empty()) return std::unexpected(std::string("invalid value: empty string, expected a time entry id"));
    return *id;
}

struct Request {
    bool create;
    std::string project_id;                    // the project in the address
    std::optional<std::string> time_entry_id;  // the update's target
};

Sent send_direct(XeroRoute& route, const Request& r, Json body, std::string idempotency_key, const Clock& clock,
                 std::stop_token stop) {
    auto address = r.create ? time_entries_url(route.api, r.project_id)
                            : time_entry_url(route.api, r.project_id, *r.time_entry_id);
    if (!address) return sent_failed(address.error());
    const Json sent_body = body;
    XeroRequest request{r.create ? "POST" : "PUT", route.tokens.access_token, *address, route.tenant_id,
                        std::move(body), 0, std::move(idempotency_key)};
    auto reply = send_xero_request(clock, route.client, std::move(request), stop);
    if (!reply) return sent_failed(reply.error().message, true, known_not_done(reply.error()));
    if (!r.create) return sent_ok(*r.time_entry_id);
    auto id = read_created_id(*reply, "CreatedTimeEntry");
    if (!id) return sent_failed(id.error(), false, false);
    return sent_ok(*id, answer_differs(*reply, sent_body));
}

Sent send_team(TeamRoute& route, const Request& r, const Json& body) {
    const std::string path =
        r.create ? team_time_path(r.project_id) : team_time_entry_path(r.project_id, *r.time_entry_id);
    auto reply = send_team_request(route.client, r.create ? "POST" : "PUT", path, body);
    if (!reply) return sent_failed(reply.error().message);
    if (!r.create) return sent_ok(*r.time_entry_id);
    auto id = read_created_id(*reply, "Created");
    if (!id) return sent_failed(fmt::format("{}{}", kTeamUnexpectedReplyPrefix, id.error()), false);
    return sent_ok(*id);
}

enum class Recorded { Synced, KeptPending, Hidden };

// Marks the entry synced when it still holds what was sent. An edit made while the request was out
// must not be lost: the entry then keeps the Xero id (so the edit goes out as an update of the same
// time entry), stays pending and is due again in two minutes. An entry hidden meanwhile keeps the
// link for now, so the caller can delete the time entry again.
// Every success moves the entry's key series on: its next request is a new one. `stale` (Xero holds
// other content than the entry now has) keeps the entry pending like an edit made meanwhile.
StoreResult<Recorded> record_success(Store& store, const Entry& sent, const std::string& time_entry_id,
                                     const std::string& project_in_address, std::int64_t now, bool stale) {
    return store.transaction([&](Db& db) {
        auto hidden = db.prepare("SELECT deleted_at IS NOT NULL FROM entry WHERE local_id = ?1");
        hidden.bind_all(sent.local_id);
        if (hidden.step() && hidden.boolean(0)) {
            db.run("UPDATE entry SET sync_status = 'synced', xero_time_entry_id = ?1, xero_project_id = ?2,"
                   " last_error = NULL, next_push_at = NULL, updated_at = ?3, push_series = push_series + 1"
                   " WHERE local_id = ?4",
                   time_entry_id, project_in_address, now, sent.local_id);
            return Recorded::Hidden;
        }
        const int unchanged = stale ? 0 : db.run(
            "UPDATE entry SET sync_status = 'synced', xero_time_entry_id = ?1,"
            " xero_project_id = project_id, last_error = NULL,"
            " next_push_at = NULL, updated_at = ?2, push_series = push_series + 1"
            " WHERE local_id = ?3 AND project_id IS ?4 AND task_id IS ?5 AND description IS ?6"
            " AND date IS ?7 AND started_at IS ?8 AND duration_seconds IS ?9",
            time_entry_id, now, sent.local_id, sent.project_id, sent.task_id, sent.description, sent.date,
            sent.started_at, sent.duration_seconds);
        if (unchanged > 0) return Recorded::Synced;
        const std::int64_t due = now > INT64_MAX - kAutoPushDelayMs ? INT64_MAX : now + kAutoPushDelayMs;
        db.run("UPDATE entry SET sync_status = 'pending', xero_time_entry_id = ?1, xero_project_id = ?2,"
               " last_error = NULL, next_push_at = ?3, updated_at = ?4, push_series = push_series + 1"
               " WHERE local_id = ?5 AND sync_status != 'synced'",
               time_entry_id, project_in_address, due, now, sent.local_id);
        return Recorded::KeptPending;
    });
}

StoreResult<int> record_failure(Store& store, const Entry& sent, const std::string& error, bool retry, bool known,
                                std::int64_t now) {
    std::optional<std::int64_t> next;
    if (retry) {
        const std::int64_t delay = push_retry_delay_ms(sent.push_attempts);
        next = now > INT64_MAX - delay ? INT64_MAX : now + delay;
    }
    return store.with([&](Db& db) {
        return db.run("UPDATE entry SET sync_status = 'failed', last_error = ?1, updated_at = ?2,"
                      " push_attempts = push_attempts + 1, next_push_at = ?3, push_series = push_series + ?5"
                      " WHERE local_id = ?4 AND sync_status != 'synced'",
                      error, now, next, sent.local_id, known ? 1 : 0);
    });
}

StoreResult<std::int64_t> push_series(Store& store, std::int64_t local_id) {
    return store.with([&](Db& db) {
        auto stmt = db.prepare("SELECT push_series FROM entry WHERE local_id = ?1");
        stmt.bind_all(local_id);
        return stmt.step() ? stmt.i64(0) : std::int64_t{0};
    });
}

}  // namespace

StoreResult<std::string> install_id(Store& store) {
    return store.transaction([&](Db& db) {
        db.run("INSERT OR IGNORE INTO setting (key, value) VALUES (?1, ?2)", kInstallIdKey, random_token());
        auto stmt = db.prepare("SELECT value FROM setting WHERE key = ?1");
        stmt.bind_all(kInstallIdKey);
        stmt.step();
        return stmt.text(0);
    });
}

std::string push_idempotency_key(std::string_view install, std::int64_t local_id, std::int64_t series,
                                 const std::optional<Json>& update_body) {
    std::string key = fmt::format("{}-{}-{}", install, local_id, series);
    if (update_body) key += "-" + sha256_hex(dump_json(*update_body), 16);
    // An install id edited by hand must not make Xero refuse every push.
    if (key.size() > kMaxIdempotencyKeyLength) key = sha256_hex(key, 64);
    return key;
}

std::string serialize_push_summary(const PushSummary& summary) {
    Json failed = Json::array();
    for (const auto& f : summary.failed) failed.push_back(Json{{"localId", f.local_id}, {"error", f.error}});
    return dump_json(Json{{"pushed", summary.pushed}, {"failed", std::move(failed)}});
}

std::int64_t push_minutes(std::int64_t duration_seconds, const std::optional<std::int64_t>& rounding_minutes) {
    double minutes = 0;
    if (rounding_minutes && *rounding_minutes > 0) {
        const std::int64_t step = *rounding_minutes;
        // A step too large for seconds rounds every duration to zero steps, hence to one step.
        const double step_seconds = step > INT64_MAX / 60 ? static_cast<double>(step) * 60.0
                                                           : static_cast<double>(step * 60);
        minutes = std::round(static_cast<double>(duration_seconds) / step_seconds) * static_cast<double>(step);
        minutes = std::max(minutes, static_cast<double>(step));
    } else {
        minutes = std::max(std::round(static_cast<double>(duration_seconds) / 60.0), 1.0);
    }
    return static_cast<std::int64_t>(std::min(minutes, static_cast<double>(kMaxPushMinutes)));
}

std::string date_utc(const Entry& entry) {
    if (entry.started_at) {
        std::int64_t seconds = *entry.started_at / 1000;
        if (*entry.started_at % 1000 < 0) --seconds;
        if (seconds >= kFirstWritableSecond && seconds <= kLastWritableSecond) return utc_text(seconds);
    }
    if (auto day = parse_day(entry.date)) return day_string(*day) + "T12:00:00Z";
    return "1970-01-01T00:00:00Z";
}

std::int64_t push_retry_delay_ms(std::int64_t attempts) {
    const std::int64_t shift = std::min<std::int64_t>(std::max<std::int64_t>(attempts, 0), 20);
    return std::min(kFirstRetryMs << shift, kMaxRetryMs);
}

Json build_xero_time_entry_body(const std::string& date_utc_text, const std::string& description,
                                std::int64_t minutes, const std::string& task_id, const std::string& user_id) {
    return Json{{"dateUtc", date_utc_text},
                {"description", description},
                {"duration", minutes},
                {"taskId", task_id},
                {"userId", user_id}};
}

Json build_team_time_entry_body(const std::string& date_utc_text, const std::string& description,
                                std::int64_t minutes, const std::string& task_id) {
    return Json{{"dateUtc", date_utc_text}, {"description", description}, {"duration", minutes}, {"taskId", task_id}};
}

std::expected<void, std::string> delete_remote_time_entry(XeroSession& session, const std::string& project_id,
                                                          const std::string& time_entry_id, const Clock& clock,
                                                          std::stop_token stop) {
    constexpr int kNotFound = 404;
    if (XeroRoute* direct = session.xero()) {
        auto address = time_entry_url(direct->api, project_id, time_entry_id);
        if (!address) return std::unexpected(address.error());
        XeroRequest request{"DELETE", direct->tokens.access_token, *address, direct->tenant_id, std::nullopt, 0};
        auto reply = send_xero_request(clock, direct->client, std::move(request), stop);
        // The status decides, never the text: it quotes the server's body.
        if (!reply && !reply.error().is_status(kNotFound)) return std::unexpected(reply.error().message);
        return {};
    }
    TeamRoute& team = *session.team();
    auto reply = send_team_request(team.client, "DELETE", team_time_entry_path(project_id, time_entry_id));
    if (!reply && reply.error().status != kNotFound) return std::unexpected(reply.error().message);
    return {};
}

std::expected<PushSummary, std::string> push_entry_batch(const std::optional<std::int64_t>& rounding_minutes,
                                                         Store& store, std::span<const std::int64_t> ids,
                                                         XeroSession& session,
                                                         const std::optional<std::string>& xero_user_id,
                                                         const Clock& clock, std::stop_token stop) {
    std::lock_guard batch(push_lock());
    PushSummary summary;
    std::optional<std::string> install;  // read once, when the first request to Xero needs it
    for (const std::int64_t local_id : ids) {
        // Read just before sending: the entry may have been edited, pushed or hidden since the ids were chosen.
        auto loaded = load_entry(store, local_id);
        if (!loaded) return std::unexpected(loaded.error().message);
        if (!*loaded) continue;
        const Entry& entry = **loaded;
        if (entry.deleted_at || entry.sync_status == "synced") continue;

        std::optional<std::string_view> refusal;
        if (!entry.project_id || !entry.task_id) {
            refusal = kPickTaskText;
        } else if (!xero_user_id) {
            refusal = kStaffMatchText;
        }
        if (refusal) {
            auto cleared = store.with([&](Db& db) {
                db.run("UPDATE entry SET next_push_at = NULL WHERE local_id = ?1", local_id);
            });
            if (!cleared) return std::unexpected(cleared.error().message);
            summary.failed.push_back(FailedPush{local_id, std::string(*refusal)});
            continue;
        }

        Request request;
        request.create = !entry.xero_time_entry_id;
        request.project_id = request.create ? *entry.project_id : entry.xero_project_id.value_or(*entry.project_id);
        request.time_entry_id = entry.xero_time_entry_id;
        const std::string when = date_utc(entry);
        const std::int64_t minutes = push_minutes(entry.duration_seconds, rounding_minutes);

        Sent sent;
        if (XeroRoute* direct = session.xero()) {
            if (!install) {
                auto id = install_id(store);
                if (!id) return std::unexpected(id.error().message);
                install = std::move(*id);
            }
            auto series = push_series(store, local_id);
            if (!series) return std::unexpected(series.error().message);
            Json body = build_xero_time_entry_body(when, entry.description, minutes, *entry.task_id, *xero_user_id);
            std::string key = push_idempotency_key(*install, local_id, *series,
                                                   request.create ? std::nullopt : std::optional<Json>(body));
            sent = send_direct(*direct, request, std::move(body), std::move(key), clock, stop);
        } else {
            sent = send_team(*session.team(), request,
                             build_team_time_entry_body(when, entry.description, minutes, *entry.task_id));
        }

        if (sent.time_entry_id) {
            auto recorded =
                record_success(store, entry, *sent.time_entry_id, request.project_id, clock.now_ms(), sent.stale);
            if (!recorded) return std::unexpected(recorded.error().message);
            if (*recorded == Recorded::Hidden && request.create) {
                // Hidden while it was being filed (a lock-free delete of a never-pushed entry): take it
                // out of Xero again, so the deleted time is not billed.
                auto deleted = delete_remote_time_entry(session, request.project_id, *sent.time_entry_id, clock, stop);
                if (!deleted) {
                    // Not pushed as far as the user is concerned: the time they deleted is still in Xero.
                    summary.failed.push_back(FailedPush{local_id, fmt::format(kDeletedButKeptInXero, deleted.error())});
                    continue;
                }
                auto reset = reset_entry_sync(store, local_id, clock.now_ms());
                if (!reset) return std::unexpected(reset.error().message);
                continue;
            }
            summary.pushed.push_back(local_id);
        } else {
            auto recorded = record_failure(store, entry, sent.error, sent.retry, sent.known, clock.now_ms());
            if (!recorded) return std::unexpected(recorded.error().message);
            summary.failed.push_back(FailedPush{local_id, std::move(sent.error)});
        }
    }
    return summary;
}

}  // namespace tt
