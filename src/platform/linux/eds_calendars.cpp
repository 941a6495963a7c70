/*
 * Reads calendars and event instances from Evolution Data Server through functions looked up at
 * run time. registry() loads the function table, connects and keeps the connection; access,
 * calendars and events all begin with it. events opens or reuses one client per enabled calendar
 * and has the library call add_instance for each instance, which fills the result list through an
 * InstanceSink. The registry and the clients are shared between calls, each behind its own mutex,
 * and shared_ptr keeps them alive while in use. Failures to load, connect or open a calendar are
 * logged and shorten the result instead of throwing.
 */
#include "platform/linux/eds_calendars.h"

#include <dlfcn.h>

#include <cmath>
#include <string>

#include <date/tz.h>
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include "util/log.h"
#include "store/local_days.h"

namespace tt {

namespace {

// Evolution Data Server's libraries are opened when a calendar is first asked for, not when the app
// starts: with the NSS and mail libraries they bring they cost a few MiB of every process that loads
// them, and calendars are off until the user turns them on. The headers still give every function's
// type, so a call through this table is checked like a direct one.
#define TT_EDS_FUNCTIONS(X)                                                                                  \
    X(e_cal_client_connect_sync)                                                                             \
    X(e_cal_client_generate_instances_sync)                                                                  \
    X(e_cal_client_set_default_timezone)                                                                     \
    X(e_client_get_backend_property_sync)                                                                    \
    X(e_source_get_display_name)                                                                             \
    X(e_source_get_parent)                                                                                   \
    X(e_source_get_uid)                                                                                      \
    X(e_source_registry_list_enabled)                                                                        \
    X(e_source_registry_new_sync)                                                                            \
    X(e_source_registry_ref_source)                                                                          \
    X(i_cal_component_get_description)                                                                       \
    X(i_cal_component_get_first_property)                                                                    \
    X(i_cal_component_get_location)                                                                          \
    X(i_cal_component_get_next_property)                                                                     \
    X(i_cal_component_get_status)                                                                            \
    X(i_cal_component_get_summary)                                                                           \
    X(i_cal_parameter_get_partstat)                                                                          \
    X(i_cal_property_get_attendee)                                                                           \
    X(i_cal_property_get_first_parameter)                                                                    \
    X(i_cal_property_get_transp)                                                                             \
    X(i_cal_property_get_url)                                                                                \
    X(i_cal_time_as_timet_with_zone)                                                                         \
    X(i_cal_time_get_timezone)                                                                               \
    X(i_cal_time_is_date)                                                                                    \
    X(i_cal_timezone_get_builtin_timezone)                                                                   \
    X(i_cal_timezone_get_utc_timezone)

// One pointer for each name in the list above, null until load_eds fills it. A function the code
// wants to call needs only its line in that list, which gives it both the pointer and the lookup.
struct EdsApi {
#define TT_EDS_POINTER(name) decltype(&::name) name = nullptr;
    TT_EDS_FUNCTIONS(TT_EDS_POINTER)
#undef TT_EDS_POINTER
};

// The table may be used only while `error` is empty; otherwise some or all of its pointers are
// null.
struct LoadedEds {
    EdsApi api;
    std::string error;  // empty when every function was found
};

LoadedEds load_eds() {
    LoadedEds out;
    // The calendar client library brings the source registry's and libical-glib's with it; a symbol is
    // looked up through all three.
    void* library = dlopen(TT_ECAL_SONAME, RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves the library's undefined functions while it opens, so a broken installation
    // shows up here as a reason and not as a crash in a later call.
    if (!library) {
        // dlerror clears its message when read, so it is asked once, and it may be null. The
        // fallback joins string literals, so the soname macro has to be one.
        const char* why = dlerror();
        out.error = why ? why : TT_ECAL_SONAME " could not be opened";
        return out;
    }
#define TT_EDS_RESOLVE(name)                                                                                   \
    out.api.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                               \
    if (!out.api.name && out.error.empty()) out.error = TT_ECAL_SONAME " has no " #name;
    // Every name is looked up even after one is missing, but the first missing one is the reason
    // that is kept.
    TT_EDS_FUNCTIONS(TT_EDS_RESOLVE)
#undef TT_EDS_RESOLVE
    return out;  // the library stays loaded for the rest of the run
}

// The table once loaded, or null with the reason in `error`.
const EdsApi* eds_api(std::string& error) {
    // Loaded once, on the first call, and other threads wait for it to finish. A failure is kept
    // as well: later calls give the same reason and do not try again during this run.
    static const LoadedEds loaded = load_eds();
    if (!loaded.error.empty()) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace

// Takes over the one reference the connect call returned and drops it at the end, so `r` must not
// be null. A copy would drop it twice. `eds` refers to the static table, which outlives any
// registry.
struct EdsCalendars::Registry {
    const EdsApi& eds;
    ESourceRegistry* registry = nullptr;
    Registry(const EdsApi& api, ESourceRegistry* r) : eds(api), registry(r) {}
    ~Registry() { g_object_unref(registry); }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
};

// Owns one reference to a connected client in the same way; the last holder of the shared_ptr lets
// it go.
struct EdsCalendars::Client {
    EClient* client = nullptr;
    explicit Client(EClient* c) : client(c) {}
    ~Client() { g_object_unref(client); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
};

namespace {

// How long a calendar's backend may take to come up before that calendar is left out of this read.
constexpr guint32 kConnectSeconds = 5;

// The C getters may return null for an absent value, and building a std::string from null is
// undefined.
std::string text_of(const gchar* text) { return text ? std::string(text) : std::string(); }

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 letters pass through unharmed.
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string without_mailto(std::string address) {
    // A text shorter than seven characters just fails the comparison. "MAILTO:Ann" becomes "Ann":
    // the prefix matches in any case, and the rest keeps its own, so callers lower it themselves.
    if (lower_ascii(address.substr(0, 7)) == "mailto:") address.erase(0, 7);
    return address;
}

// What add_instance needs, passed through the library as a plain pointer. Its pointers borrow from
// events' local variables, so it must not be used after the generating call returns.
struct InstanceSink {
    const EdsApi* eds;
    std::vector<SystemEvent>* out;
    const std::string* calendar_id;
    const std::string* calendar_name;
    std::string user_address;  // lower case; empty when the calendar names none
    ICalTimezone* local_zone;
};

std::int64_t instant_ms(const EdsApi& eds, ICalTime* t, ICalTimezone* fallback) {
    // A time with a zone of its own is read in that zone, and only one without is read in the
    // fallback. The seconds are widened to 64 bits before the multiplication, so the milliseconds
    // cannot overflow a narrower time_t.
    ICalTimezone* zone = eds.i_cal_time_get_timezone(t);
    return static_cast<std::int64_t>(eds.i_cal_time_as_timet_with_zone(t, zone ? zone : fallback)) * 1000;
}

// Expects `user_address` in lower case and without the mailto prefix, as events prepares it.
// Without an address nobody can be matched, so nothing counts as declined.
bool declined_by(const EdsApi& eds, ICalComponent* comp, const std::string& user_address) {
    if (user_address.empty()) return false;
    bool declined = false;
    // The component keeps the position of this walk, so another first/next walk over the same
    // component must not run inside the loop. Each property returned is a reference that has to be
    // dropped before the next one is fetched.
    for (ICalProperty* p = eds.i_cal_component_get_first_property(comp, I_CAL_ATTENDEE_PROPERTY); p;) {
        if (!declined && lower_ascii(without_mailto(text_of(eds.i_cal_property_get_attendee(p)))) == user_address) {
            // An attendee without this parameter has given no answer and does not count as
            // declined. If the address is listed more than once, one refusal is enough.
            if (ICalParameter* partstat = eds.i_cal_property_get_first_parameter(p, I_CAL_PARTSTAT_PARAMETER)) {
                declined = eds.i_cal_parameter_get_partstat(partstat) == I_CAL_PARTSTAT_DECLINED;
                g_object_unref(partstat);
            }
        }
        g_object_unref(p);
        p = eds.i_cal_component_get_next_property(comp, I_CAL_ATTENDEE_PROPERTY);
    }
    return declined;
}

// Called once for each instance, so a weekly meeting arrives as several events, each with its own
// start and end.
gboolean add_instance(ICalComponent* comp, ICalTime* start, ICalTime* end, gpointer data, GCancellable*, GError**) {
    auto* sink = static_cast<InstanceSink*>(data);
    const EdsApi& eds = *sink->eds;
    SystemEvent e;
    e.calendar_id = *sink->calendar_id;
    e.calendar_name = *sink->calendar_name;
    e.title = text_of(eds.i_cal_component_get_summary(comp));
    // An event is all-day when its start is a date without a time of day; its instants are still
    // worked out like any others.
    e.all_day = eds.i_cal_time_is_date(start);
    e.started_at = instant_ms(eds, start, sink->local_zone);
    e.ended_at = instant_ms(eds, end, sink->local_zone);
    e.cancelled = eds.i_cal_component_get_status(comp) == I_CAL_STATUS_CANCELLED;
    // An event without this property keeps the default `free` of SystemEvent. Both transparent
    // values mean that the time is not blocked.
    if (ICalProperty* transp = eds.i_cal_component_get_first_property(comp, I_CAL_TRANSP_PROPERTY)) {
        const ICalPropertyTransp value = eds.i_cal_property_get_transp(transp);
        e.free = value == I_CAL_TRANSP_TRANSPARENT || value == I_CAL_TRANSP_TRANSPARENTNOCONFLICT;
        g_object_unref(transp);
    }
    if (const gchar* location = eds.i_cal_component_get_location(comp)) e.location = location;
    if (ICalProperty* url = eds.i_cal_component_get_first_property(comp, I_CAL_URL_PROPERTY)) {
        // Copied before the property is released, since the text belongs to it.
        if (const gchar* text = eds.i_cal_property_get_url(url)) e.url = text;
        g_object_unref(url);
    }
    if (const gchar* description = eds.i_cal_component_get_description(comp)) e.notes = description;
    e.declined_by_user = declined_by(eds, comp, sink->user_address);
    sink->out->push_back(std::move(e));
    // TRUE asks for the next instance; FALSE would end the walk and lose the rest of this
    // calendar.
    return TRUE;
}

}  // namespace

EdsCalendars::EdsCalendars() = default;
EdsCalendars::~EdsCalendars() = default;

std::shared_ptr<EdsCalendars::Registry> EdsCalendars::registry() {
    // Held through the connection too, so callers arriving together wait for one registry and do
    // not each open their own.
    std::lock_guard lock(mutex_);
    if (registry_) return registry_;
    std::string unloaded;
    const EdsApi* api = eds_api(unloaded);
    if (!api) {
        append_log_line("calendars: the calendar libraries could not be loaded: " + unloaded);
        return nullptr;
    }
    GError* error = nullptr;
    ESourceRegistry* r = api->e_source_registry_new_sync(nullptr, &error);
    if (!r) {
        // Nothing is stored on this path, so the next call tries to connect again, unlike a failed
        // load of the libraries, which is final for the run.
        append_log_line(std::string("calendars: the calendar registry did not answer: ") +
                        (error ? error->message : "unknown error"));
        g_clear_error(&error);
        return nullptr;
    }
    registry_ = std::make_shared<Registry>(*api, r);
    return registry_;
}

// Denied stands for any failure to get a registry, such as missing libraries or a service that
// does not answer, not just a refusal.
CalendarAccess EdsCalendars::access() { return registry() ? CalendarAccess::Granted : CalendarAccess::Denied; }

// Shows no prompt; it only tries the registry once more, which can succeed if the service has come
// up since.
bool EdsCalendars::request_access() { return access() == CalendarAccess::Granted; }

std::vector<SystemCalendar> EdsCalendars::calendars() {
    std::vector<SystemCalendar> out;
    auto reg = registry();
    if (!reg) return out;
    const EdsApi& eds = reg->eds;
    GList* sources = eds.e_source_registry_list_enabled(reg->registry, E_SOURCE_EXTENSION_CALENDAR);
    for (GList* l = sources; l; l = l->next) {
        auto* source = static_cast<ESource*>(l->data);
        SystemCalendar c{text_of(eds.e_source_get_uid(source)), text_of(eds.e_source_get_display_name(source)), ""};
        // The account is the display name of the parent source. It stays empty when there is no
        // parent id or the registry does not know that id.
        if (const gchar* parent_uid = eds.e_source_get_parent(source); parent_uid && *parent_uid) {
            if (ESource* parent = eds.e_source_registry_ref_source(reg->registry, parent_uid)) {
                c.account = text_of(eds.e_source_get_display_name(parent));
                g_object_unref(parent);
            }
        }
        out.push_back(std::move(c));
    }
    // The list and one reference to each source in it belong to the caller, and this frees both.
    g_list_free_full(sources, g_object_unref);
    return out;
}

std::vector<SystemEvent> EdsCalendars::events(std::int64_t from, std::int64_t to) {
    std::vector<SystemEvent> out;
    auto reg = registry();
    // An empty or reversed range gives no events and opens no calendar.
    if (!reg || to <= from) return out;
    const EdsApi& eds = reg->eds;
    ICalTimezone* local = eds.i_cal_timezone_get_builtin_timezone(local_zone()->name().c_str());
    // A local zone name the library does not know falls back to UTC, so times without a zone still
    // get a defined instant.
    if (!local) local = eds.i_cal_timezone_get_utc_timezone();
    // The library takes whole seconds, so the range is widened outwards: 1500 to 2500 ms becomes 1
    // to 3 s. floor also rounds times before 1970 down (-1500 ms to -2 s), where integer division
    // would cut to -1 and narrow the range.
    const auto start = static_cast<time_t>(std::floor(static_cast<double>(from) / 1000.0));
    const auto end = static_cast<time_t>(std::ceil(static_cast<double>(to) / 1000.0));

    GList* sources = eds.e_source_registry_list_enabled(reg->registry, E_SOURCE_EXTENSION_CALENDAR);
    for (GList* l = sources; l; l = l->next) {
        auto* source = static_cast<ESource*>(l->data);
        const std::string id = text_of(eds.e_source_get_uid(source));
        const std::string name = text_of(eds.e_source_get_display_name(source));
        std::shared_ptr<Client> opened;
        {
            // Locked only for the lookup and later the insert, never while connecting, so a slow
            // calendar does not hold up other threads. Two of them may then connect to the same
            // calendar; the later insert wins, and `opened` keeps the other client alive until its
            // thread is done with it.
            std::lock_guard lock(clients_mutex_);
            if (auto it = clients_.find(id); it != clients_.end()) opened = it->second;
        }
        if (!opened) {
            GError* error = nullptr;
            EClient* made = eds.e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, kConnectSeconds,
                                                          nullptr, &error);
            if (!made) {
                append_log_line("calendars: \u201c" + name + "\u201d could not be opened: " +
                                (error ? error->message : "unknown error"));
                g_clear_error(&error);
                // Only this calendar is left out. No client is stored for it, so the next read
                // tries it again.
                continue;
            }
            opened = std::make_shared<Client>(made);
            std::lock_guard lock(clients_mutex_);
            clients_.insert_or_assign(id, opened);
        }
        EClient* client = opened->client;
        // What the connect call made is a calendar client (an ECalClient is an EClient first).
        auto* calendar = reinterpret_cast<ECalClient*>(client);
        // Set on reused clients too, because the local zone is looked up anew on every call and
        // may have changed since the client was made.
        eds.e_cal_client_set_default_timezone(calendar, local);
        gchar* address = nullptr;
        // Errors are ignored on purpose of the result: `address` then stays null, the sink's
        // address is empty, and no event is marked as declined.
        eds.e_client_get_backend_property_sync(client, E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &address, nullptr,
                                               nullptr);
        InstanceSink sink{&eds, &out, &id, &name, lower_ascii(without_mailto(text_of(address))), local};
        g_free(address);
        // Runs add_instance for all instances before it returns, which is why the sink may point
        // at `id`, `name` and `out`.
        eds.e_cal_client_generate_instances_sync(calendar, start, end, nullptr, add_instance, &sink);
    }
    g_list_free_full(sources, g_object_unref);
    // Instances of several calendars, each in its own order: the caller sorts.
    std::erase_if(out, [&](const SystemEvent& e) { return !(e.started_at < to && e.ended_at > from); });
    // What remains overlaps the range in exact milliseconds. For 2000 to 5000, an event ending at
    // 2000 or starting at 5000 is out, and one from 4000 to 9000 is in with its full times, not
    // cut to the range.
    return out;
}

}  // namespace tt
