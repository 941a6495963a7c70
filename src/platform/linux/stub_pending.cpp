// Temporary: replaced by the real implementations.
#include "platform/linux/autostart_login_item.h"
#include "platform/linux/secret_service_credentials.h"

namespace tt {
AutostartLoginItem::AutostartLoginItem(std::filesystem::path executable) : executable_(std::move(executable)) {}
std::expected<void, std::string> AutostartLoginItem::set_enabled(bool) { return std::unexpected(std::string("todo")); }
std::expected<bool, std::string> AutostartLoginItem::is_enabled() { return false; }
std::expected<std::string, CredentialError> SecretServiceCredentialStore::read(std::string_view) { return std::unexpected(no_storage_error()); }
std::expected<void, CredentialError> SecretServiceCredentialStore::write(std::string_view, std::string_view) { return std::unexpected(no_storage_error()); }
std::expected<void, CredentialError> SecretServiceCredentialStore::remove(std::string_view) { return std::unexpected(no_storage_error()); }
}  // namespace tt
