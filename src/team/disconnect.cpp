#include "team/disconnect.h"

#include <fmt/format.h>

#include "net/http.h"
#include "platform/credentials.h"
#include "util/log.h"
#include "store/settings.h"
#include "store/xero_cache.h"
#include "team/join.h"
#include "team/team_client.h"
#include "xero/tokens.h"
#include "xero/xero_api.h"

namespace tt {

namespace {

// Deletes one keychain item; a missing item is fine.
std::expected<void, std::string> delete_keychain_item(CredentialStore* credentials, std::string_view account) {
    auto entry = keychain_entry(credentials, account);
    if (!entry) return std::unexpected(entry.error().message);
    auto removed = entry->delete_credential();
    if (!removed && removed.error().kind != CredentialError::Kind::NoEntry)
        return std::unexpected(removed.error().message);
    return {};
}

std::expected<void, std::string> wipe_cache(Store& store) {
    if (auto wiped = wipe_xero_data(store); !wiped) return std::unexpected(wiped.error().message);
    if (auto emptied = replace_organisations(store, {}); !emptied) return std::unexpected(emptied.error().message);
    return {};
}

}  // namespace

namespace {

std::expected<void, std::string> leave_team(Store& store, CredentialStore* credentials, const HttpTransport& http,
                                            const ServiceAddress& team_service) {
    if (auto client = open_team_client(credentials, http, team_service)) {
        auto left = send_team_request(*client, "POST", "/v1/leave");
        if (!left) append_log_line(fmt::format("team: leave call failed: {}", left.error().text()));
    }
    if (auto deleted = delete_keychain_item(credentials, kTeamMemberAccount); !deleted)
        return std::unexpected(deleted.error());
    auto team = load_team(store);
    if (!team) return std::unexpected(team.error().message);
    if (*team) {
        if (auto saved = set_team_left(store, LeftTeam{(*team)->team_id, (*team)->name}); !saved)
            return std::unexpected(saved.error().message);
    }
    if (auto deleted = store.with([](Db& db) { db.run("DELETE FROM team"); }); !deleted)
        return std::unexpected(deleted.error().message);
    return wipe_cache(store);
}

std::expected<void, std::string> disconnect_own_connection(Store& store, CredentialStore* credentials,
                                                          const HttpTransport& http, const ServiceAddress& identity) {
    if (auto saved = set_team_left(store, std::nullopt); !saved) return std::unexpected(saved.error().message);

    // A refresh in flight finishes first, and none starts until the item is gone: otherwise the grant
    // it saves would outlive the disconnect, unrevoked.
    auto no_refresh_meanwhile = lock_xero_tokens();
    // An item that cannot be read has nothing to revoke; it is deleted like a readable one, so that a
    // damaged item never keeps the user from disconnecting.
    std::optional<std::string> notice;
    auto tokens = load_xero_tokens(credentials);
    if (!tokens) {
        notice = fmt::format(
            "Disconnected here, but the stored Xero sign-in couldn't be read ({}), so Xero wasn't told. "
            "Remove Ticktally under Connected apps in Xero.",
            tokens.error());
    } else if (*tokens) {
        notice = disconnect_notice(revoke_refresh_token(http, identity, (*tokens)->refresh_token));
    }

    if (auto deleted = delete_keychain_item(credentials, kXeroTokensAccount); !deleted)
        return std::unexpected(deleted.error());
    no_refresh_meanwhile.unlock();
    if (auto wiped = wipe_cache(store); !wiped) return std::unexpected(wiped.error());
    if (notice) return std::unexpected(*notice);
    return {};
}

}  // namespace

std::optional<std::string> disconnect_notice(const std::optional<std::string>& revocation_error) {
    if (!revocation_error) return std::nullopt;
    return fmt::format("Disconnected here, but Xero couldn't be told ({}). Remove Ticktally under Connected apps in Xero.",
                       *revocation_error);
}

std::expected<void, std::string> disconnect_xero(Store& store, CredentialStore* credentials, const HttpTransport& http,
                                                 const ServiceAddresses& services, const ClockOff& clock_off) {
    // Clock off first, so that no tracked time is lost with the connection.
    if (auto stopped = clock_off(); !stopped) return std::unexpected(stopped.error());

    auto team = load_team(store);
    if (!team) return std::unexpected(team.error().message);
    if (*team) return leave_team(store, credentials, http, services.team);
    return disconnect_own_connection(store, credentials, http, services.xero_identity);
}

}  // namespace tt
