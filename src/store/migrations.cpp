// The schema, built from an empty file by numbered steps. A step is applied whole or not at all, and
// `user_version` always names the last step that committed. Steps are never edited once shipped:
// files out in the world were built by them.
#include <array>
#include <string>

#include <fmt/format.h>

#include "store/store.h"

namespace tt {

namespace {

constexpr const char* kStep1 = R"sql(
CREATE TABLE connection (
  tenant_id TEXT PRIMARY KEY,
  org_name TEXT NOT NULL,
  xero_user_id TEXT,
  expires_at INTEGER
);
CREATE TABLE project (
  project_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  contact_name TEXT,
  status TEXT NOT NULL
);
CREATE TABLE task (
  task_id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES project (project_id) ON DELETE CASCADE,
  name TEXT NOT NULL
);
CREATE INDEX task_project_id ON task (project_id);
CREATE TABLE timer (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  project_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  started_at INTEGER NOT NULL
);
CREATE TABLE entry (
  local_id INTEGER PRIMARY KEY AUTOINCREMENT,
  source TEXT NOT NULL CHECK (source IN ('manual', 'auto')),
  project_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  date TEXT NOT NULL,
  duration_minutes INTEGER NOT NULL CHECK (duration_minutes >= 0),
  sync_status TEXT NOT NULL CHECK (sync_status IN ('draft', 'pending', 'synced', 'failed')),
  xero_time_entry_id TEXT,
  last_error TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX entry_sync_status ON entry (sync_status);
CREATE INDEX entry_date ON entry (date);
)sql";

// Project and task become optional: time tracked before a task is picked must still be saved.
// Rebuilding `entry` would drop its AUTOINCREMENT high-water mark with the old table, and a deleted
// local id could then be handed out again; the mark is carried over to the new table.
constexpr const char* kStep2 = R"sql(
ALTER TABLE connection ADD COLUMN user_name TEXT;
ALTER TABLE connection ADD COLUMN email TEXT;
ALTER TABLE connection ADD COLUMN last_synced_at INTEGER;
ALTER TABLE task ADD COLUMN charge_type TEXT;
ALTER TABLE task ADD COLUMN status TEXT;

CREATE TABLE timer_new (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  project_id TEXT,
  task_id TEXT,
  description TEXT NOT NULL DEFAULT '',
  started_at INTEGER NOT NULL
);
INSERT INTO timer_new (id, project_id, task_id, description, started_at)
  SELECT id, project_id, task_id, description, started_at FROM timer;
DROP TABLE timer;
ALTER TABLE timer_new RENAME TO timer;

CREATE TABLE entry_new (
  local_id INTEGER PRIMARY KEY AUTOINCREMENT,
  source TEXT NOT NULL CHECK (source IN ('manual', 'auto')),
  project_id TEXT,
  task_id TEXT,
  description TEXT NOT NULL DEFAULT '',
  date TEXT NOT NULL,
  started_at INTEGER,
  duration_seconds INTEGER NOT NULL CHECK (duration_seconds >= 0),
  sync_status TEXT NOT NULL CHECK (sync_status IN ('draft', 'pending', 'synced', 'failed')),
  xero_time_entry_id TEXT,
  last_error TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
INSERT INTO entry_new (local_id, source, project_id, task_id, description, date, started_at,
                       duration_seconds, sync_status, xero_time_entry_id, last_error, created_at, updated_at)
  SELECT local_id, source, project_id, task_id, description, date, NULL,
         duration_minutes * 60, sync_status, xero_time_entry_id, last_error, created_at, updated_at
  FROM entry;
INSERT INTO sqlite_sequence (name, seq)
  SELECT 'entry_new', 0 WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'entry_new');
UPDATE sqlite_sequence
  SET seq = MAX(seq, COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'entry'), 0))
  WHERE name = 'entry_new';
DROP TABLE entry;
ALTER TABLE entry_new RENAME TO entry;
CREATE INDEX entry_sync_status ON entry (sync_status);
CREATE INDEX entry_date ON entry (date);
)sql";

constexpr const char* kStep3 = R"sql(
CREATE TABLE setting (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE organisation (
  tenant_id TEXT PRIMARY KEY,
  name TEXT NOT NULL
);
ALTER TABLE entry ADD COLUMN push_attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE entry ADD COLUMN next_push_at INTEGER;
CREATE INDEX entry_next_push_at ON entry (next_push_at);
)sql";

constexpr const char* kStep4 = R"sql(
ALTER TABLE entry ADD COLUMN original_started_at INTEGER;
ALTER TABLE entry ADD COLUMN original_duration_seconds INTEGER;
ALTER TABLE entry ADD COLUMN xero_project_id TEXT;
UPDATE entry SET xero_project_id = project_id WHERE xero_time_entry_id IS NOT NULL;
ALTER TABLE timer ADD COLUMN idle_from INTEGER;
ALTER TABLE timer ADD COLUMN idle_to INTEGER;
)sql";

constexpr const char* kStep5 = R"sql(
ALTER TABLE entry ADD COLUMN deleted_at INTEGER;
)sql";

constexpr const char* kStep6 = R"sql(
CREATE TABLE activity (
  id INTEGER PRIMARY KEY,
  app_name TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL
);
CREATE INDEX activity_started_at ON activity (started_at);
CREATE TABLE rule (
  id INTEGER PRIMARY KEY,
  field TEXT NOT NULL,
  pattern TEXT NOT NULL,
  project_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE repo (
  path TEXT PRIMARY KEY,
  name TEXT NOT NULL
);
CREATE TABLE draft (
  id INTEGER PRIMARY KEY,
  date TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  description TEXT NOT NULL,
  sources TEXT NOT NULL,
  project_id TEXT,
  task_id TEXT,
  rule TEXT,
  state TEXT NOT NULL DEFAULT 'open',
  entry_id INTEGER,
  commits TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX draft_date ON draft (date);
)sql";

constexpr const char* kStep7 = R"sql(
ALTER TABLE draft ADD COLUMN kind TEXT NOT NULL DEFAULT 'activity';
)sql";

constexpr const char* kStep8 = R"sql(
ALTER TABLE draft ADD COLUMN edited INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr const char* kStep9 = R"sql(
CREATE TABLE team (
  team_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  status TEXT NOT NULL,
  member_name TEXT NOT NULL,
  email TEXT,
  matched INTEGER NOT NULL,
  checked_at INTEGER NOT NULL
);
)sql";

// Changes nothing: it keeps the version count equal to the number of steps.
constexpr const char* kStep10 = "";

// How many of an entry's requests to Xero have an outcome known to have happened or not: the series
// of its idempotency key, so a retry after a lost answer repeats the key and a new request gets a new one.
constexpr const char* kStep11 = R"sql(
ALTER TABLE entry ADD COLUMN push_series INTEGER NOT NULL DEFAULT 0;
)sql";

// The sampler reads the newest stretch on every tick, the prune and the seen-apps list select by end:
// without this index each of them reads the whole table.
constexpr const char* kStep12 = R"sql(
CREATE INDEX activity_ended_at ON activity (ended_at);
)sql";

// The running timer's identity, apart from its start, which an away period's resolution moves: a window's
// Clock off names the timer it shows by it. The last identity handed out is kept as a setting, so a timer
// started after this one never takes it again; a timer that runs across this step gets the first.
constexpr const char* kStep13 = R"sql(
ALTER TABLE timer ADD COLUMN serial INTEGER;
UPDATE timer SET serial = 1;
INSERT OR REPLACE INTO setting (key, value) SELECT 'timer_serial', '1' FROM timer;
)sql";

constexpr std::array<const char*, kSchemaVersion> kSteps = {kStep1, kStep2,  kStep3,  kStep4,  kStep5,  kStep6, kStep7,
                                                             kStep8, kStep9, kStep10, kStep11, kStep12, kStep13};

}  // namespace

void migrate(const Db& db, std::uint32_t up_to) {
    const std::uint32_t current = read_schema_version(db);
    // A file written by a later version opens unchanged.
    for (std::uint32_t step = current + 1; step <= up_to && step <= kSchemaVersion; ++step) {
        db.exec("BEGIN IMMEDIATE");
        try {
            db.exec(kSteps[step - 1]);
            db.exec(fmt::format("PRAGMA user_version = {}", step));
            db.exec("COMMIT");
        } catch (const SqlError&) {
            sqlite3_exec(db.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

}  // namespace tt
