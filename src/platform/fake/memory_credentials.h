#pragma once
// Keychain stand-in for unit tests: a map in memory.
#include <map>
#include <mutex>

#include "platform/credentials.h"

namespace tt {

class MemoryCredentialStore final : public CredentialStore {
public:
    std::expected<std::string, CredentialError> read(std::string_view account) override {
        std::lock_guard lock(mutex_);
        auto it = items_.find(std::string(account));
        if (it == items_.end()) return std::unexpected(no_entry_error());
        return it->second;
    }
    std::expected<void, CredentialError> write(std::string_view account, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        items_[std::string(account)] = std::string(secret);
        return {};
    }
    std::expected<void, CredentialError> remove(std::string_view account) override {
        std::lock_guard lock(mutex_);
        if (items_.erase(std::string(account)) == 0) return std::unexpected(no_entry_error());
        return {};
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

}  // namespace tt
