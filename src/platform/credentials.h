#pragma once
// Secrets live in the desktop keychain, one item per account under the app's service name.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tt {

inline constexpr std::string_view kKeychainService = "hk.fernbrook.ticktally";

struct CredentialError {
    enum class Kind { NoEntry, BadEncoding, NoStorage, PlatformFailure };
    Kind kind;
    std::string message;  // the user-facing text
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The item's text; NoEntry when there is no such item.
    virtual std::expected<std::string, CredentialError> read(std::string_view account) = 0;
    // Creates the item or replaces its text.
    virtual std::expected<void, CredentialError> write(std::string_view account, std::string_view secret) = 0;
    // Deletes the item; NoEntry when there was none.
    virtual std::expected<void, CredentialError> remove(std::string_view account) = 0;
};

CredentialError no_entry_error();
CredentialError bad_encoding_error();
CredentialError no_storage_error();
CredentialError platform_failure(std::string_view system_message);

// One item of the keychain: (service, account).
class KeychainEntry {
public:
    KeychainEntry(CredentialStore& store, std::string account) : store_(&store), account_(std::move(account)) {}
    std::expected<std::string, CredentialError> get_password() const { return store_->read(account_); }
    std::expected<void, CredentialError> set_password(std::string_view secret) const {
        return store_->write(account_, secret);
    }
    std::expected<void, CredentialError> delete_credential() const { return store_->remove(account_); }
    const std::string& account() const { return account_; }

private:
    CredentialStore* store_;
    std::string account_;
};

// Opens the item of one account; fails with NoStorage when no credential store is available.
std::expected<KeychainEntry, CredentialError> keychain_entry(CredentialStore* store, std::string_view account);

}  // namespace tt
