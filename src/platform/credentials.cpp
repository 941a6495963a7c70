#include "platform/credentials.h"

namespace tt {

CredentialError no_entry_error() {
    return {CredentialError::Kind::NoEntry, "No matching credential found"};
}
CredentialError bad_encoding_error() {
    return {CredentialError::Kind::BadEncoding, "Password data is not valid UTF-8"};
}
CredentialError no_storage_error() {
    return {CredentialError::Kind::NoStorage, "No default store has been set, so cannot search or create entries"};
}
CredentialError platform_failure(std::string_view system_message) {
    return {CredentialError::Kind::PlatformFailure,
            "Couldn't access platform storage: " + std::string(system_message)};
}

std::expected<KeychainEntry, CredentialError> keychain_entry(CredentialStore* store, std::string_view account) {
    if (!store) return std::unexpected(no_storage_error());
    return KeychainEntry(*store, std::string(account));
}

}  // namespace tt
