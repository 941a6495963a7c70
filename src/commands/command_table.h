#pragma once
// The command table: every command the front end can call, by name, kind and arguments.
#include <optional>
#include <span>
#include <string_view>

#include "platform/invoke.h"

namespace tt {

enum class CommandKind { Sync, Async, Inline };

enum class ArgType {
    String,
    OptString,
    Int,
    OptInt,
    Bool,
    IntList,
    IntListList,
    TrackingSettings,
    IdleChoice,
    RuleField,
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

// Managed state a command reads.
enum StateNeed : unsigned { kNoState = 0, kNeedsStore = 1, kNeedsUpdates = 2, kNeedsSampler = 4 };

// Whether a command may change what the windows show (the timer, entries, drafts, the connection, the
// settings): after it runs, every window is told to read its state again, so a window that did not run it
// does not go on showing, or acting on, what was there before.
enum class Effect { Reads, Changes };

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    unsigned needs;
    Effect effect;
    AnswerSize answer;
    std::span<const ArgSpec> args;  // in reading order
    int index;                       // position in the table
};

std::span<const CommandSpec> command_table();
// Exact, byte-for-byte match; no case folding or trimming.
const CommandSpec* find_command(std::string_view name);

}  // namespace tt
