// Ticktally's entry point. For now it prepares the app data folder and the store, writes the first log
// line and exits; the desktop shell takes over from here once it exists.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "shell/log.h"
#include "shell/paths.h"
#include "store/store.h"
#include "util/clock.h"

int main(int, char**) {
    auto fail = [](const std::string& error) {
        std::fputs(fmt::format("Failed to setup app: {}\n", error).c_str(), stderr);
        return EXIT_FAILURE;
    };
    auto dir = tt::app_data_dir();
    if (!dir) return fail(dir.error());
    if (auto made = tt::ensure_private_dir(*dir); !made) return fail(made.error());
    auto store = tt::open_store(*dir / tt::kDatabaseFile);
    if (!store) return fail(store.error().message);
    tt::set_log_file_path(*dir / tt::kLogFile, tt::system_clock());
    tt::append_log_line("app started");
    return EXIT_SUCCESS;
}
