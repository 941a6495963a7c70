#include "xero/xero_api.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace tt {

namespace {

constexpr int kMaxRateLimitRetries = 2;
constexpr std::uint64_t kDefaultRetryAfterSeconds = 5;
constexpr std::uint64_t kMaxRetryAfterSeconds = 60;

XeroError http_failure(const XeroRequest& request, int status, std::string_view body) {
    return XeroError{fmt::format("{} {} failed ({}): {}", request.method, request.address, status_text(status), body),
                     status};
}

}  // namespace

std::expected<std::string, std::string> projects_base_url(const ServiceAddress& api) {
    if (!api) return api;
    return *api + "/projects.xro/2.0";
}

std::expected<std::string, std::string> connections_url(const ServiceAddress& api) {
    if (!api) return api;
    return *api + "/connections";
}

std::expected<std::string, std::string> time_entries_url(const ServiceAddress& api, std::string_view project_id) {
    auto base = projects_base_url(api);
    if (!base) return base;
    return fmt::format("{}/projects/{}/time", *base, percent_encode_path_segment(project_id));
}

std::expected<std::string, std::string> time_entry_url(const ServiceAddress& api, std::string_view project_id,
                                                       std::string_view time_entry_id) {
    auto base = projects_base_url(api);
    if (!base) return base;
    return fmt::format("{}/projects/{}/time/{}", *base, percent_encode_path_segment(project_id),
                       percent_encode_path_segment(time_entry_id));
}

std::uint64_t retry_after_seconds(std::optional<std::string_view> value) {
    if (!value || value->empty()) return kDefaultRetryAfterSeconds;
    for (char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        if (!(byte == '\t' || (byte >= 32 && byte <= 126))) return kDefaultRetryAfterSeconds;
    }
    std::string_view digits = *value;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return kDefaultRetryAfterSeconds;
    std::uint64_t seconds = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (ec != std::errc() || end != digits.data() + digits.size()) return kDefaultRetryAfterSeconds;
    return seconds;
}

std::expected<std::string, XeroError> send_xero_request(const Clock& clock, HttpClient& client, XeroRequest request,
                                                        std::stop_token stop) {
    for (;;) {
        HttpRequest http;
        http.method = request.method;
        http.url = request.address;
        http.headers.push_back({"Authorization", "Bearer " + request.access_token});
        if (request.tenant_id) http.headers.push_back({"xero-tenant-id", *request.tenant_id});
        if (request.idempotency_key) http.headers.push_back({"Idempotency-Key", *request.idempotency_key});
        if (request.body) {
            http.body = dump_json(*request.body);
            http.content_type = "application/json";
        }

        auto sent = client.send(http);
        if (!sent) return std::unexpected(XeroError{std::move(sent.error().message), std::nullopt});
        HttpResponse& reply = *sent;

        if (reply.status == 429 && request.retries < kMaxRateLimitRetries) {
            ++request.retries;
            const std::uint64_t wait_s = std::min(retry_after_seconds(reply.header("retry-after")), kMaxRetryAfterSeconds);
            if (wait_s > 0) {
                const bool waited = clock.sleep_for(std::chrono::seconds(static_cast<std::int64_t>(wait_s)), stop);
                // Quitting: report the rate limit instead of asking again.
                if (!waited) return std::unexpected(http_failure(request, reply.status, lossy_utf8(reply.body)));
            }
            continue;
        }
        if (reply.status >= 200 && reply.status <= 299) return lossy_utf8(reply.body);
        return std::unexpected(http_failure(request, reply.status, lossy_utf8(reply.body)));
    }
}

}  // namespace tt
