#pragma once
// The desktop's calendars through Evolution Data Server: the registry's calendar sources with their
// accounts, and the occurrences of their events (recurrences expanded by EDS).
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/system_calendars.h"

namespace tt {

class EdsCalendars final : public SystemCalendars {
public:
    EdsCalendars();
    ~EdsCalendars() override;
    EdsCalendars(const EdsCalendars&) = delete;
    EdsCalendars& operator=(const EdsCalendars&) = delete;

    // Granted when the registry answers on the session bus; denied otherwise.
    CalendarAccess access() override;
    // There is no prompt: the access as it stands.
    bool request_access() override;
    std::vector<SystemCalendar> calendars() override;
    std::vector<SystemEvent> events(std::int64_t from, std::int64_t to) override;

private:
    struct Registry;
    // The registry client, made on first use and kept; a failed attempt is retried on the next call.
    std::shared_ptr<Registry> registry();
    std::mutex mutex_;
    std::shared_ptr<Registry> registry_;
    // Opened calendars by source id, kept: opening one starts its backend, which takes a while.
    struct Client;
    std::mutex clients_mutex_;
    std::map<std::string, std::shared_ptr<Client>> clients_;
};

}  // namespace tt
