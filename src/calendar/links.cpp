#include "calendar/links.h"

#include <map>
#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include "calendar/ics.h"
#include "net/http.h"
#include "store/tracking_settings.h"
#include "util/json.h"
#include "util/trim.h"

namespace tt {

namespace {

std::optional<std::vector<Link>> read_links(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || parsed->kind != JValue::Kind::Array) return std::nullopt;
    std::vector<Link> links;
    links.reserve(parsed->items.size());
    for (const JValue& item : parsed->items) {
        if (!item.is_object()) return std::nullopt;
        Link link;
        for (auto [key, field] : {std::pair{"id", &link.id}, {"name", &link.name}, {"url", &link.url}}) {
            auto member = find_member(item, key);
            if (!member || !*member) return std::nullopt;
            auto text_value = read_string(**member);
            if (!text_value) return std::nullopt;
            *field = std::move(*text_value);
        }
        links.push_back(std::move(link));
    }
    return links;
}

struct CachedFeed {
    std::int64_t fetched_at = 0;
    std::string body;
};

// One map for the process: held only for a lookup or an insert, never across a download.
std::mutex feed_cache_mutex;
std::map<std::string, CachedFeed, std::less<>> feed_cache;

// curl's texts name the host at most, but a text must never carry the address itself.
std::string without_address(std::string message, std::string_view url) {
    if (url.empty()) return message;
    for (auto at = message.find(url); at != std::string::npos; at = message.find(url, at))
        message.replace(at, url.size(), "the calendar's address");
    return message;
}

// The scheme as a URL parser would read it (letters, digits, "+", "-", "." after a first letter,
// ended by ":"), lower-cased; none when the text has no scheme.
std::optional<std::string> url_scheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && (i == 0 || !other)) return std::nullopt;
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return scheme;
}

struct ParsedUrl {
    bool parsed = false;
    std::string host;
};

ParsedUrl parse_url(std::string_view text, bool any_scheme) {
    ParsedUrl out;
    CURLU* handle = curl_url();
    if (!handle) return out;
    const std::string owned(text);
    unsigned flags = any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0;
#ifdef CURLU_PUNYCODE
    flags |= CURLU_PUNYCODE;
#endif
    if (curl_url_set(handle, CURLUPART_URL, owned.c_str(), flags) == CURLUE_OK) {
        out.parsed = true;
        char* host = nullptr;
        if (curl_url_get(handle, CURLUPART_HOST, &host, flags & ~static_cast<unsigned>(CURLU_NON_SUPPORT_SCHEME)) ==
                CURLUE_OK &&
            host) {
            out.host = host;
            curl_free(host);
            for (char& c : out.host)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    curl_url_cleanup(handle);
    return out;
}

}  // namespace

std::string links_json(const std::vector<Link>& links) {
    Json array = Json::array();
    for (const Link& l : links) array.push_back(Json{{"id", l.id}, {"name", l.name}, {"url", l.url}});
    return dump_json(array);
}

std::expected<std::vector<Link>, std::string> load_calendar_links(CredentialStore* credentials) {
    auto entry = keychain_entry(credentials, kCalendarLinksAccount);
    if (!entry) return std::unexpected(entry.error().message);
    auto text = entry->get_password();
    if (!text) {
        if (text.error().kind == CredentialError::Kind::NoEntry) return std::vector<Link>{};
        return std::unexpected(text.error().message);
    }
    return read_links(*text).value_or(std::vector<Link>{});
}

std::expected<void, std::string> save_calendar_links(CredentialStore* credentials, const std::vector<Link>& links) {
    auto entry = keychain_entry(credentials, kCalendarLinksAccount);
    if (!entry) return std::unexpected(entry.error().message);
    if (links.empty()) {
        auto removed = entry->delete_credential();
        if (!removed && removed.error().kind != CredentialError::Kind::NoEntry)
            return std::unexpected(removed.error().message);
        return {};
    }
    auto written = entry->set_password(links_json(links));
    if (!written) return std::unexpected(written.error().message);
    return {};
}

std::string url_host(std::string_view url) { return parse_url(url, true).host; }

void clear_feed_cache() {
    std::lock_guard lock(feed_cache_mutex);
    feed_cache.clear();
}

std::expected<std::string, std::string> fetch_calendar_feed(std::string_view url, std::int64_t now_ms,
                                                            bool bypass_cache) {
    if (!bypass_cache) {
        std::lock_guard lock(feed_cache_mutex);
        if (auto it = feed_cache.find(url); it != feed_cache.end()) {
            // A copy from the future (the clock went back) counts as fresh.
            if (now_ms - it->second.fetched_at < kFeedCacheMs) return it->second.body;
        }
    }

    HttpOptions options;
    options.allow_plain_http = true;
    options.max_redirects = 10;
    options.total_timeout = std::chrono::milliseconds(20'000);
    options.max_body_bytes = kMaxFeedBytes;
    HttpClient client(options);
    HttpRequest request;
    request.method = "GET";
    request.url = std::string(url);
    request.headers.push_back({"Accept", "text/calendar"});
    auto response = client.send(request);
    if (!response) {
        if (response.error().body_too_large) return std::unexpected(std::string("it's too big to read"));
        std::string message = without_address(response.error().message, url);
        if (response.error().after_headers) return std::unexpected(std::move(message));
        return std::unexpected(fmt::format("couldn't reach it ({})", message));
    }
    if (response->status < 200 || response->status > 299)
        return std::unexpected(fmt::format("it answered {}", status_text(response->status)));
    std::string body = lossy_utf8(response->body);
    {
        std::lock_guard lock(feed_cache_mutex);
        feed_cache.insert_or_assign(std::string(url), CachedFeed{now_ms, body});
    }
    return body;
}

std::string calendar_link_url(std::string_view entered) {
    std::string url(trim_white_space(entered));
    if (url.size() >= 9 && url.starts_with("webcal://")) url = "https://" + url.substr(9);
    return url;
}

std::expected<std::string, std::string> add_calendar_link(CredentialStore* credentials, std::string_view argument,
                                                          std::int64_t now_ms) {
    const std::string url = calendar_link_url(argument);

    const auto scheme = url_scheme(url);
    if (!scheme) return std::unexpected(std::string("That doesn't look like a link."));
    if (*scheme != "https" && *scheme != "http")
        return std::unexpected(std::string("Calendar links start with https:// or webcal://."));
    const ParsedUrl parsed = parse_url(url, false);
    if (!parsed.parsed || parsed.host.empty()) return std::unexpected(std::string("That doesn't look like a link."));

    auto body = fetch_calendar_feed(url, now_ms, true);
    if (!body) return std::unexpected(body.error());
    auto calendar = parse_ics(*body);
    if (!calendar) return std::unexpected(calendar.error());

    auto links = load_calendar_links(credentials);
    if (!links) return std::unexpected(links.error());
    for (const Link& l : *links)
        if (l.url == url) return std::unexpected(std::string("That calendar is already added."));

    std::string name;
    if (calendar->name && !trim_white_space(*calendar->name).empty()) name = *calendar->name;
    else name = url_host(url);
    links->push_back(Link{fmt::format("link-{}", now_ms), name, url});
    if (auto saved = save_calendar_links(credentials, *links); !saved) return std::unexpected(saved.error());
    return name;
}

std::expected<void, std::string> remove_calendar_link(CredentialStore* credentials, Store& store,
                                                      const std::string& id) {
    auto links = load_calendar_links(credentials);
    if (!links) return std::unexpected(links.error());
    std::erase_if(*links, [&](const Link& link) { return link.id == id; });
    if (auto saved = save_calendar_links(credentials, *links); !saved) return std::unexpected(saved.error());

    TrackingSettings settings = load_tracking_settings(store);
    std::erase(settings.skip_calendars, id);
    if (auto saved = save_tracking_settings(store, settings); !saved)
        return std::unexpected(sql_error_text(saved.error()));
    return {};
}

}  // namespace tt
