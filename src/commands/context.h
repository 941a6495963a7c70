#pragma once
// What every command can reach: the managed state and the platform seams. The app fills it at setup;
// tests and ttinvoke fill it with fakes where the desktop is not there.
#include <atomic>

#include "net/http.h"
#include "net/services.h"
#include "platform/credentials.h"
#include "platform/login_item.h"
#include "platform/system_calendars.h"
#include "platform/shell.h"
#include "store/store.h"
#include "util/clock.h"

namespace tt {

class AsyncRuntime;
struct Updates;
class SamplerState;
class IdleSource;
class WindowSource;

struct AppContext {
    // Managed state: a command that needs one that is not registered is refused by the dispatcher.
    Store* store = nullptr;
    Updates* updates = nullptr;
    SamplerState* sampler = nullptr;

    // The shared async runtime, for work started in the background (set by the dispatcher).
    AsyncRuntime* runtime = nullptr;

    const Clock* clock = &system_clock();
    // How requests leave the app, and where the remote services are (read once, when the context is made).
    const HttpTransport* http = &curl_transport();
    ServiceAddresses services = read_service_addresses();
    CredentialStore* credentials = nullptr;
    LoginItem* login_item = nullptr;
    Shell* shell = nullptr;
    // The machine's idle time and frontmost window, for the activity diagnostics.
    IdleSource* idle_source = nullptr;
    WindowSource* window_source = nullptr;
    // The desktop's calendars; none: no access.
    SystemCalendars* calendars = nullptr;
};

}  // namespace tt
