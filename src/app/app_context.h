#pragma once
// The application context: the fixed record the desktop needs before the event loop starts (identity,
// version, the declared popover window, the security policy and the embedded front end). It is built
// once, on a thread of its own with a generous stack, and handed whole to the desktop.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/assets.h"
#include "platform/desktop.h"

namespace tt {

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
};

struct AppContextRecord {
    std::string product_name;
    std::string identifier;
    std::string description;
    std::string version_text;
    SemanticVersion version;
    WindowOptions main_window;  // the popover, created hidden at start
    std::string content_security_policy;
    std::span<const EmbeddedAsset> assets;
};

// Assembles the record; fails only on a version text that is not major.minor.patch.
std::expected<AppContextRecord, std::string> build_app_context();

// Runs build_app_context on a thread with an 8 MiB stack and waits for it. Both failures end the
// process with status 101: no such thread can be made, or the build failed.
AppContextRecord build_app_context_on_own_thread();

}  // namespace tt
