#pragma once
// Keychain items in the desktop's Secret Service (gnome-keyring, KWallet) through libsecret: generic
// passwords with the attributes `service` and `account`. There is no plain-text fallback: without a
// Secret Service every call answers its error.
#include "platform/credentials.h"

namespace tt {

class SecretServiceCredentialStore final : public CredentialStore {
public:
    std::expected<std::string, CredentialError> read(std::string_view account) override;
    std::expected<void, CredentialError> write(std::string_view account, std::string_view secret) override;
    std::expected<void, CredentialError> remove(std::string_view account) override;
};

}  // namespace tt
