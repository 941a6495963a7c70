#pragma once
// Subscribed iCalendar feeds: the list of links in the keychain, the download with its cache, and adding
// a link after checking that it really is a calendar.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credentials.h"
#include "store/store.h"

namespace tt {

inline constexpr std::string_view kCalendarLinksAccount = "calendar-links";

struct Link {
    std::string id;    // "link-{epoch ms of adding}"; also the calendar's id in skipCalendars and meetings
    std::string name;  // X-WR-CALNAME, else the host
    std::string url;   // as entered, trimmed, webcal:// turned into https://
    bool operator==(const Link&) const = default;
};

// The stored list; no item is an empty list, and so is an item that does not read as a list of links.
std::expected<std::vector<Link>, std::string> load_calendar_links(CredentialStore* credentials);
// Writes the list; an empty list deletes the item.
std::expected<void, std::string> save_calendar_links(CredentialStore* credentials, const std::vector<Link>& links);

// Removes the feed, then its id from the switched-off calendars. A failure of the second step leaves
// the feed removed, which the next status shows.
std::expected<void, std::string> remove_calendar_link(CredentialStore* credentials, Store& store,
                                                      const std::string& id);
// Compact JSON of the list, as it is kept.
std::string links_json(const std::vector<Link>& links);

// The host of a URL (lower-case, IPv6 in brackets), or an empty text.
std::string url_host(std::string_view url);

// The body of a feed, or a lower-case failure fragment ("couldn't reach it (...)", "it answered 404 Not
// Found", "it's too big to read", ...). Downloads of the last 15 minutes are served from a process-wide
// cache unless `bypass_cache`; every successful download refreshes it. The address never appears in a
// fragment: it often carries a private token.
std::expected<std::string, std::string> fetch_calendar_feed(std::string_view url, std::int64_t now_ms,
                                                            bool bypass_cache);
// Empties the download cache (tests).
void clear_feed_cache();

inline constexpr std::int64_t kFeedCacheMs = 900'000;
inline constexpr std::uint64_t kMaxFeedBytes = 20'971'520;

// A link as it is kept: trimmed, with a leading "webcal://" read as "https://".
std::string calendar_link_url(std::string_view entered);

// The add_calendar_link command: checks, downloads and parses the feed, then appends it to the list.
// Answers the new link's name.
std::expected<std::string, std::string> add_calendar_link(CredentialStore* credentials, std::string_view url,
                                                          std::int64_t now_ms);

}  // namespace tt
