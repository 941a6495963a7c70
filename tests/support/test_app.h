#pragma once
// A store in a fresh temporary folder, a fake clock and shell, and a dispatcher with every built
// command: what most command tests start from.
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_login_item.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/memory_credentials.h"
#include "store/store.h"

namespace tt::test {

// A folder removed again when the test ends.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("tt-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs async commands on the calling thread, so a test sees the answer at once.
class InlineRuntime final : public AsyncRuntime {
public:
    void spawn(std::function<void()> task) override { task(); }
};

class TestApp {
public:
    TestApp() {
        auto opened = open_store(dir.path() / "ticktally.sqlite");
        if (!opened) throw std::runtime_error(opened.error().message);
        store = std::move(*opened);
        context.store = store.get();
        context.clock = &clock;
        context.credentials = &credentials;
        context.login_item = &login_item;
        context.shell = &shell;
        register_all_commands(dispatcher);
    }

    // The command's answer; a failure's message comes back with ok == false.
    Answer call(const std::string& name, const std::string& args = "{}") {
        // The app reads the service addresses once at start-up; a test points them at its fakes (and
        // moves them) through the environment at any time, so each call reads them as it finds them.
        context.services = read_service_addresses();
        Answer out{false, "no answer"};
        bool handled = dispatcher.invoke_handler(name, args, [&](Answer a) { out = std::move(a); });
        if (!handled) return Answer{false, not_found_message(name)};
        return out;
    }
    // The JSON answer of a command that must succeed.
    std::string ok(const std::string& name, const std::string& args = "{}") {
        auto a = call(name, args);
        EXPECT_TRUE(a.ok) << name << " " << args << ": " << a.body;
        return a.body;
    }
    // The message of a command that must fail.
    std::string error(const std::string& name, const std::string& args = "{}") {
        auto a = call(name, args);
        EXPECT_FALSE(a.ok) << name << " " << args << " answered " << a.body;
        return a.body;
    }

    TempDir dir;
    FakeClock clock;
    FakeShell shell;
    FakeLoginItem login_item;
    MemoryCredentialStore credentials;
    std::unique_ptr<Store> store;
    AppContext context;
    InlineRuntime runtime;
    Dispatcher dispatcher{context, runtime};
};

}  // namespace tt::test
