#include "app/app_context.h"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "util/paths.h"
#include "shell/windows.h"

namespace tt {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

std::expected<SemanticVersion, std::string> parse_version(std::string_view text) {
    SemanticVersion v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        if (ec != std::errc() || next == p) return std::unexpected(fmt::format("not a version: \"{}\"", text));
        p = next;
        if (i < 2) {
            if (p == end || *p != '.') return std::unexpected(fmt::format("not a version: \"{}\"", text));
            ++p;
        }
    }
    if (p != end) return std::unexpected(fmt::format("not a version: \"{}\"", text));
    return v;
}

// What the thread hands back; the main thread reads it only after the join.
struct ContextSlot {
    std::optional<std::expected<AppContextRecord, std::string>> result;
};

void* build_context_thread_body(void* raw) {
    auto* slot = static_cast<ContextSlot*>(raw);
    try {
        slot->result = build_app_context();
    } catch (const std::exception& e) {
        slot->result = std::unexpected(std::string(e.what()));
    } catch (...) {
        slot->result = std::unexpected(std::string("unknown failure"));
    }
    return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
    std::fputs((message + "\n").c_str(), stderr);
    std::exit(101);
}

}  // namespace

std::expected<AppContextRecord, std::string> build_app_context() {
    AppContextRecord record;
    record.product_name = "Ticktally";
    record.identifier = kAppId;
    record.description = "Time tracking straight into Xero Projects";
    record.version_text = TT_VERSION;
    auto version = parse_version(record.version_text);
    if (!version) return std::unexpected(version.error());
    record.version = *version;

    record.main_window = popover_window_options();

    record.content_security_policy = std::string(kContentSecurityPolicy);
    record.assets = embedded_assets();
    return record;
}

AppContextRecord build_app_context_on_own_thread() {
    auto slot = std::make_unique<ContextSlot>();
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) fatal("unable to create thread with 8MiB stack");
    pthread_t thread{};
    const bool made = pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
                      pthread_create(&thread, &attr, build_context_thread_body, slot.get()) == 0;
    pthread_attr_destroy(&attr);
    if (!made) fatal("unable to create thread with 8MiB stack");
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!slot->result || !*slot->result)
        fatal(fmt::format("the generated application context failed during its creation: {}",
                          slot->result ? slot->result->error() : std::string("no result")));
    return std::move(**slot->result);
}

}  // namespace tt
