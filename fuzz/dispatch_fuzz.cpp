// Feeds arbitrary invokes to the strict JSON reader, the argument reader and the dispatcher.
//
// Input: a command name, then a newline or NUL, then the arguments' JSON text (no separator: the
// whole input is the name and the arguments are empty). Every input is parsed, read as the
// arguments of every command in the table, and invoked by name against a real store. Besides the
// sanitizers it checks what the dispatcher promises: a handled invoke answers exactly once, a
// success answer is JSON text, and only registered names are handled. No input reaches the network:
// every outside address is a closed port on this machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ai/backends.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_login_item.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/memory_credentials.h"
#include "store/store.h"
#include "util/json.h"

namespace {

using namespace tt;

class InlineRuntime final : public AsyncRuntime {
public:
    void spawn(std::function<void()> task) override { task(); }
};

[[noreturn]] void fail(const char* what, std::string_view name, std::string_view detail) {
    std::fprintf(stderr, "dispatch_fuzz: %s (command `%.*s`): %.*s\n", what, static_cast<int>(name.size()),
                 name.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// A loopback port that refuses every connection: a socket bound to it that never listens, held for the
// life of the process so no other program can take the port.
int closed_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("cannot make a socket", "", std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("cannot bind a loopback port", "", std::strerror(errno));
    return ntohs(address.sin_port);
}

// Every outside address of the app, and every other host through the proxy variables the HTTP client
// honours, points at the closed port: no input reaches a real host, and none waits on an offline
// machine's name lookups.
void close_the_outside_world() {
    const int port = closed_loopback_port();
    const std::string closed = fmt::format("http://127.0.0.1:{}", port);
    const std::string_view services[] = {"TICKTALLY_TEAM_URL",          "TICKTALLY_ANTHROPIC_URL",
                                         "TICKTALLY_DESCRIBE_URL",      "TICKTALLY_XERO_IDENTITY_URL",
                                         "TICKTALLY_XERO_API_URL",      "TICKTALLY_XERO_LOGIN_URL",
                                         "TICKTALLY_FEEDBACK_URL",      "TICKTALLY_UPDATE_URL",
                                         "TICKTALLY_SITE_URL",          "TICKTALLY_TEAM_ADMIN_URL"};
    for (const std::string_view name : services) ::setenv(std::string(name).c_str(), closed.c_str(), 1);
    ::setenv("TICKTALLY_SENTRY_DSN", fmt::format("http://fuzz@127.0.0.1:{}/1", port).c_str(), 1);
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::setenv(proxy, closed.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
}

// One store and one dispatcher for the whole process, in a folder removed again at exit.
struct Harness {
    Harness() {
        close_the_outside_world();
        std::string pattern = (std::filesystem::temp_directory_path() / "tt-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) fail("cannot make a temporary folder", "", pattern);
        dir = pattern;
        auto opened = open_store(dir / "ticktally.sqlite");
        if (!opened) fail("cannot open the store", "", opened.error().message);
        store = std::move(*opened);
        context.store = store.get();
        context.clock = &clock;
        context.credentials = &credentials;
        context.login_item = &login_item;
        context.shell = &shell;
        register_all_commands(dispatcher);
        // Commands that wait for the user to finish a sign-in in a browser would wait here for minutes,
        // on the real callback port: their stand-in answers at once and binds nothing. Their arguments
        // are still read by the dispatcher first.
        for (const std::string_view name : kSignInCommands) {
            if (!dispatcher.is_registered(name)) continue;
            dispatcher.add(name, [](AppContext&, const Args&) -> CommandResult {
                return std::unexpected(std::string("no browser under the fuzzer"));
            });
        }
    }

    static constexpr std::string_view kSignInCommands[] = {"xero_connect", "team_join_xero"};
    ~Harness() {
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path dir;
    FakeClock clock;
    FakeShell shell;
    FakeLoginItem login_item;
    MemoryCredentialStore credentials;
    std::unique_ptr<Store> store;
    AppContext context;
    InlineRuntime runtime;
    Dispatcher dispatcher{context, runtime};
};

Harness& harness() {
    static Harness h;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find_first_of(std::string_view("\n\0", 2));
    const std::string_view name = input.substr(0, cut);
    const std::string_view args = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    if (auto parsed = parse_json(args)) {
        // The value readers must answer a value or a message for any value, never fault.
        (void)read_string(*parsed);
        (void)read_i64(*parsed);
        (void)read_u32(*parsed);
        (void)read_bool(*parsed);
        (void)read_i64_list(*parsed);
        (void)read_i64_list_list(*parsed);
        (void)read_string_list(*parsed);
        (void)describe_unexpected(*parsed);
        for (const auto& member : parsed->members) (void)find_member(*parsed, member.first);
    }

    for (const CommandSpec& spec : command_table()) (void)read_args(spec, args);

    Harness& h = harness();
    int answers = 0;
    Answer last{false, ""};
    const bool handled = h.dispatcher.invoke_handler(name, args, [&](Answer a) {
        ++answers;
        last = std::move(a);
    });
    if (!handled) {
        if (answers != 0) fail("an unhandled invoke answered", name, last.body);
        if (h.dispatcher.is_registered(name)) fail("a registered command was not handled", name, "");
        return 0;
    }
    if (!h.dispatcher.is_registered(name)) fail("an unregistered name was handled", name, "");
    if (answers != 1) fail("a handled invoke did not answer exactly once", name, std::to_string(answers));
    if (last.ok && !parse_json(last.body)) fail("a success answer is not JSON text", name, last.body);
    return 0;
}
