#include "platform/linux/secret_service_credentials.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include <fmt/format.h>

namespace tt {

namespace {

// Items are found by `service` and `account` alone, whatever schema name wrote them, so an item is
// also reachable with `secret-tool lookup service … account …`.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "hk.fernbrook.ticktally.Credential";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

// The lookup attributes of one item. The account is copied: a string_view need not end in NUL.
AttributesPtr item_attributes(const std::string& account) {
    return AttributesPtr(secret_attributes_build(credential_schema(), "service", std::string(kKeychainService).c_str(),
                                                 "account", account.c_str(), nullptr));
}

// The system's message only: a GError from libsecret never carries the secret itself.
CredentialError failure_from(GError* raw) {
    ErrorPtr error(raw);
    return platform_failure(error && error->message ? error->message : "unknown error");
}

// UTF-8 as text allows NUL, which g_utf8_validate counts as the end of the text: check the pieces between.
bool is_utf8(const char* data, gsize length) {
    gsize start = 0;
    while (start <= length) {
        gsize end = start;
        while (end < length && data[end] != '\0') ++end;
        if (end > start && !g_utf8_validate(data + start, static_cast<gssize>(end - start), nullptr)) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::expected<std::string, CredentialError> SecretServiceCredentialStore::read(std::string_view account) {
    const std::string name(account);
    AttributesPtr attributes = item_attributes(name);
    GError* error = nullptr;
    // The binary lookup gives the raw bytes, so a value that is not text is told apart from a missing item.
    ValuePtr value(secret_password_lookupv_binary_sync(credential_schema(), attributes.get(), nullptr, &error));
    if (error) return std::unexpected(failure_from(error));
    if (!value) return std::unexpected(no_entry_error());
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    if (!data && length == 0) return std::string();
    if (!is_utf8(data, length)) return std::unexpected(bad_encoding_error());
    return std::string(data, length);
}

std::expected<void, CredentialError> SecretServiceCredentialStore::write(std::string_view account,
                                                                          std::string_view secret) {
    const std::string name(account);
    AttributesPtr attributes = item_attributes(name);
    const std::string label = fmt::format("Ticktally ({})", name);
    // Stored with its length, so a secret holding NUL keeps every byte.
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* error = nullptr;
    // The Secret Service replaces an item with the same attributes instead of adding a second one.
    const gboolean stored = secret_password_storev_binary_sync(credential_schema(), attributes.get(),
                                                               SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                                               nullptr, &error);
    if (error) return std::unexpected(failure_from(error));
    if (!stored) return std::unexpected(platform_failure("the item was not stored"));
    return {};
}

std::expected<void, CredentialError> SecretServiceCredentialStore::remove(std::string_view account) {
    const std::string name(account);
    AttributesPtr attributes = item_attributes(name);
    GError* error = nullptr;
    const gboolean removed = secret_password_clearv_sync(credential_schema(), attributes.get(), nullptr, &error);
    if (error) return std::unexpected(failure_from(error));
    if (!removed) return std::unexpected(no_entry_error());
    return {};
}

}  // namespace tt
