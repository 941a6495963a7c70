/*
 * Cuts a crash event, held as JSON, down by dropping whole sections and passing the text in known
 * places through scrub_report_text. scrub_crash_event first checks the shared
 * crash_reports_enabled switch and yields nothing when it is off; otherwise it hands the event to
 * scrub_event_fields, which does not look at the switch. The helpers edit the event in place and
 * skip a part whose JSON type is not the expected one. The work goes by named fields, so a
 * top-level field not named here is kept unchanged.
 */
#include "crash/crash_event.h"

#include "crash/redact.h"

namespace tt {

// Starts on and is changed by set_crash_reports once the new value is stored; atomic, so it can be
// read and written from different threads.
std::atomic<bool> crash_reports_enabled{true};

namespace {

void scrub_member(Json& object, const char* key) {
    if (!object.is_object()) return;
    // Looked up with find because operator[] would insert a null member when the key is missing.
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) *it = scrub_report_text(it->get<std::string>());
}

// Walks nested lists and objects and replaces only string values: in {"a": ["x", 3]} just "x" is
// rewritten, while keys, numbers, booleans and null stay.
void scrub_strings(Json& value) {
    if (value.is_string()) value = scrub_report_text(value.get<std::string>());
    else if (value.is_array() || value.is_object())
        for (auto& item : value) scrub_strings(item);
}

void scrub_stacktrace(Json& stacktrace) {
    if (!stacktrace.is_object()) return;
    // Done before the frames are checked, so the registers go even when there is no frame list.
    stacktrace.erase("registers");
    auto frames = stacktrace.find("frames");
    if (frames == stacktrace.end() || !frames->is_array()) return;
    for (auto& frame : *frames) {
        if (!frame.is_object()) continue;
        for (const char* key : {"abs_path", "filename", "package", "context_line"}) scrub_member(frame, key);
        for (const char* key : {"pre_context", "post_context"})
            if (frame.contains(key)) scrub_strings(frame[key]);
        // Local variables are emptied outright rather than scrubbed as text.
        if (frame.contains("vars")) frame["vars"] = Json::object();
    }
}

// `exception` as the protocol allows it: {"values": [...]} or the list itself.
Json* exception_values(Json& event) {
    // The pointer returned leads into the event itself, so edits through it change the event.
    auto it = event.find("exception");
    if (it == event.end()) return nullptr;
    if (it->is_array()) return &*it;
    if (it->is_object() && it->contains("values") && (*it)["values"].is_array()) return &(*it)["values"];
    return nullptr;
}

}  // namespace

std::optional<Json> scrub_crash_event(Json event) {
    // Relaxed order is enough because the flag stands alone and guards no other data.
    if (!crash_reports_enabled.load(std::memory_order_relaxed)) return std::nullopt;
    return scrub_event_fields(std::move(event));
}

Json scrub_event_fields(Json event) {
    if (!event.is_object()) return event;

    for (const char* key : {"server_name", "user", "request", "threads", "debug_meta", "modules"}) event.erase(key);
    // Emptied but kept in its {"values": []} shape, and not added to an event that had none.
    if (event.contains("breadcrumbs")) event["breadcrumbs"] = Json::object({{"values", Json::array()}});

    // The message may be plain text or an object with a template, its formatted text and its
    // parameters; the parameters are emptied.
    if (auto message = event.find("message"); message != event.end()) {
        if (message->is_string()) *message = scrub_report_text(message->get<std::string>());
        else if (message->is_object()) {
            scrub_member(*message, "formatted");
            scrub_member(*message, "message");
            if (message->contains("params")) (*message)["params"] = Json::array();
        }
    }
    if (auto logentry = event.find("logentry"); logentry != event.end() && logentry->is_object()) {
        scrub_member(*logentry, "message");
        scrub_member(*logentry, "formatted");
        if (logentry->contains("params")) (*logentry)["params"] = Json::array();
    }
    if (Json* values = exception_values(event)) {
        for (auto& exception : *values) {
            if (!exception.is_object()) continue;
            scrub_member(exception, "value");
            for (const char* key : {"stacktrace", "raw_stacktrace"})
                if (exception.contains(key)) scrub_stacktrace(exception[key]);
        }
    }
    if (event.contains("stacktrace")) scrub_stacktrace(event["stacktrace"]);
    // This section has no fixed shape, so its strings are scrubbed at any depth.
    if (event.contains("extra")) scrub_strings(event["extra"]);
    return event;
}

}  // namespace tt
