#include "update/updates.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "net/http.h"
#include "store/settings.h"
#include "util/log.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/update_keeper.h"

namespace tt {

namespace {

using namespace update_state;

constexpr std::int64_t kRecheckAfterMs = 86'400'000;
constexpr std::chrono::seconds kFirstCheckDelay{60};
constexpr std::chrono::seconds kCheckInterval{3600};
// Release hosts commonly answer with a redirect to where the file lies.
constexpr long kMaxRedirects = 5;

enum class UpdaterErrorKind { NoPlatform, Network, Signature, Other };

struct UpdaterError {
    UpdaterErrorKind kind;
    std::string text;
};

struct FoundUpdate {
    std::string version;
    ReleaseArtifact artifact;
};

struct Updater {
    UpdaterConfig config;
    MinisignPublicKey key;
    std::filesystem::path root;
};

std::expected<Updater, UpdaterError> obtain_updater(const UpdaterConfig& config) {
    if (!config.install_root)
        return std::unexpected(UpdaterError{UpdaterErrorKind::Other, "this program is not installed where it can update itself"});
    auto key = parse_minisign_public_key(config.public_key);
    if (!key) return std::unexpected(UpdaterError{UpdaterErrorKind::Other, "the update public key is unusable: " + key.error()});
    return Updater{config, *key, *config.install_root};
}

// Nothing to install, or the newer release for this platform.
std::expected<std::optional<FoundUpdate>, UpdaterError> check(const HttpTransport& http, const Updater& updater) {
    HttpOptions options;
    options.total_timeout = std::chrono::seconds(60);
    options.max_body_bytes = 1 << 20;
    options.max_redirects = kMaxRedirects;
    HttpClient client = http.client(options);
    HttpRequest request;
    request.url = updater.config.manifest_url;
    request.headers.push_back({"Accept", "application/json"});
    request.headers.push_back({"User-Agent", fmt::format("ticktally/{}", updater.config.current_version)});
    auto response = client.send(request);
    if (!response) return std::unexpected(UpdaterError{UpdaterErrorKind::Network, response.error().message});
    if (response->status < 200 || response->status > 299)
        return std::unexpected(UpdaterError{UpdaterErrorKind::Network,
            fmt::format("Could not fetch a valid release JSON from the remote: {}", status_text(response->status))});
    auto manifest = parse_release_manifest(response->body);
    if (!manifest)
        return std::unexpected(UpdaterError{UpdaterErrorKind::Network,
            "Could not fetch a valid release JSON from the remote: " + manifest.error()});
    const auto offered = parse_semver(manifest->version);
    const auto running = parse_semver(updater.config.current_version);
    if (!offered || !running)
        return std::unexpected(UpdaterError{UpdaterErrorKind::Other,
            fmt::format("`{}` is not a semantic version", offered ? updater.config.current_version : manifest->version)});
    const auto entry = manifest->platforms.find(kUpdatePlatform);
    if (entry == manifest->platforms.end())
        return std::unexpected(UpdaterError{UpdaterErrorKind::NoPlatform,
            fmt::format("the release manifest has no entry for the platform `{}`", kUpdatePlatform)});
    if (compare_semver(*offered, *running) != std::strong_ordering::greater) return std::optional<FoundUpdate>();
    // A version that failed to start here and was gone back from stays away until a newer one is out.
    if (is_marked(rolled_back_version(updater.root), manifest->version)) return std::optional<FoundUpdate>();
    return std::optional<FoundUpdate>(FoundUpdate{manifest->version, entry->second});
}

// A download's file in the versions folder, removed with its owner whatever becomes of the pass.
class DownloadFile {
public:
    explicit DownloadFile(std::filesystem::path path) : path_(std::move(path)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) open_error_ = std::strerror(errno);
    }
    ~DownloadFile() {
        close();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    const std::string& open_error() const { return open_error_; }
    const std::filesystem::path& path() const { return path_; }
    bool write(std::string_view piece) {
        while (!piece.empty()) {
            const ssize_t n = ::write(fd_, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool close() {
        if (fd_ < 0) return true;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::string open_error_;
};

// Downloads the archive into `file` as it arrives (never whole in memory), within the size limit; the
// archive counts once its signature holds for this key and names this version.
std::expected<void, UpdaterError> download(const HttpTransport& http, const Updater& updater, const FoundUpdate& update,
                                           DownloadFile& file) {
    if (!file.is_open())
        return std::unexpected(UpdaterError{UpdaterErrorKind::Other,
            fmt::format("cannot create {}: {}", file.path().string(), file.open_error())});
    HttpOptions options;
    options.total_timeout = std::chrono::minutes(30);
    options.max_body_bytes = updater.config.max_archive_bytes;
    options.max_redirects = kMaxRedirects;
    HttpClient client = http.client(options);
    HttpRequest request;
    request.url = update.artifact.url;
    request.headers.push_back({"Accept", "application/octet-stream"});
    MinisignHasher hasher;
    std::string write_failure;
    auto response = client.send(request, [&](std::string_view piece) {
        if (!file.write(piece)) {
            write_failure = fmt::format("cannot write {}: {}", file.path().string(), std::strerror(errno));
            return false;
        }
        hasher.update(piece);
        return true;
    });
    if (!write_failure.empty()) return std::unexpected(UpdaterError{UpdaterErrorKind::Other, write_failure});
    if (!response && response.error().body_too_large)
        return std::unexpected(UpdaterError{UpdaterErrorKind::Other,
            fmt::format("the release archive is over the size limit of {} MiB", updater.config.max_archive_bytes >> 20)});
    if (!response) return std::unexpected(UpdaterError{UpdaterErrorKind::Network, response.error().message});
    if (response->status < 200 || response->status > 299)
        return std::unexpected(UpdaterError{UpdaterErrorKind::Network,
            fmt::format("Download request failed with status: {}", status_text(response->status))});
    if (!file.close())
        return std::unexpected(UpdaterError{UpdaterErrorKind::Other,
            fmt::format("cannot write {}: {}", file.path().string(), std::strerror(errno))});
    auto comment = verify_minisign_hash(hasher.finish(), update.artifact.signature, updater.key);
    if (!comment) return std::unexpected(UpdaterError{UpdaterErrorKind::Signature, comment.error()});
    const auto signed_for = signed_version(*comment);
    if (!signed_for)
        return std::unexpected(UpdaterError{UpdaterErrorKind::Signature, "the signature names no version"});
    if (*signed_for != update.version)
        return std::unexpected(UpdaterError{UpdaterErrorKind::Signature,
            fmt::format("the signature is for version {}, not {}", *signed_for, update.version)});
    return {};
}

void emit_changed(Shell* shell) {
    if (!shell) return;
    try {
        shell->emit("update-changed", "null");
    } catch (...) {
    }
}

void report_update_error(Updates& updates, std::int64_t now, Shell* shell, const UpdaterError& error) {
    append_log_line(fmt::format("update: {}", error.text));
    switch (error.kind) {
    case UpdaterErrorKind::NoPlatform: return set_update_status(updates, shell, UpToDate{now});
    case UpdaterErrorKind::Network: return set_update_status(updates, shell, Failed{std::string(kUpdateUnreachable), now});
    case UpdaterErrorKind::Signature:
        return set_update_status(updates, shell, Failed{std::string(kUpdateBadSignature), now});
    case UpdaterErrorKind::Other: return set_update_status(updates, shell, Failed{std::string(kUpdateNotInstalled), now});
    }
}

// The test of the status and the move to `checking`, in one critical section.
bool begin_pass(Updates& updates, bool user_requested, std::int64_t now) {
    std::lock_guard lock(updates.mutex);
    auto result_is_old = [&](std::int64_t checked_at) { return user_requested || now - checked_at >= kRecheckAfterMs; };
    const bool start = std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Idle>) return true;
            else if constexpr (std::is_same_v<S, UpToDate> || std::is_same_v<S, Failed>) return result_is_old(s.checked_at_ms);
            else return false;
        },
        updates.status);
    if (start) updates.status = Checking{};
    return start;
}

}  // namespace

Json update_status_json(const UpdateStatus& status) {
    Json out = Json::object();
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Off>) out["state"] = "off";
            else if constexpr (std::is_same_v<S, Idle>) out["state"] = "idle";
            else if constexpr (std::is_same_v<S, Checking>) out["state"] = "checking";
            else if constexpr (std::is_same_v<S, UpToDate>) {
                out["state"] = "upToDate";
                out["checkedAtMs"] = s.checked_at_ms;
            } else if constexpr (std::is_same_v<S, Installing>) {
                out["state"] = "installing";
                out["version"] = s.version;
            } else if constexpr (std::is_same_v<S, Ready>) {
                out["state"] = "ready";
                out["version"] = s.version;
            } else {
                out["state"] = "failed";
                out["message"] = s.message;
                out["checkedAtMs"] = s.checked_at_ms;
            }
        },
        status);
    return out;
}

UpdaterConfig default_updater_config(const std::filesystem::path& executable, const ServiceAddress& feed) {
    UpdaterConfig config;
    if (feed) config.manifest_url = *feed + "/latest.json";
    config.public_key = TT_UPDATE_PUBLIC_KEY;
    config.current_version = TT_VERSION;
    config.install_root = installed_root_of(executable);
    return config;
}

bool updates_itself(const UpdaterConfig& config) {
    // Without a public key no release could be trusted.
    return TT_SELF_UPDATE && config.install_root.has_value() && !config.public_key.empty();
}

UpdateStatus lock_update_status(Updates& updates) {
    std::lock_guard lock(updates.mutex);
    return updates.status;
}

void set_update_status(Updates& updates, Shell* shell, UpdateStatus status) {
    {
        std::lock_guard lock(updates.mutex);
        updates.status = std::move(status);
    }
    emit_changed(shell);
}

void check_and_install_update(Updates& updates, const Clock& clock, const HttpTransport& http, Shell* shell,
                              bool user_requested) {
    if (!begin_pass(updates, user_requested, clock.now_ms())) return;
    emit_changed(shell);
    // A failure is told with the time it was found.
    const auto fail = [&](const UpdaterError& error) { report_update_error(updates, clock.now_ms(), shell, error); };

    auto updater = obtain_updater(updates.config);
    if (!updater) return fail(updater.error());
    auto found = check(http, *updater);
    if (!found) return fail(found.error());
    if (!*found) return set_update_status(updates, shell, UpToDate{clock.now_ms()});
    const FoundUpdate& update = **found;

    append_log_line(fmt::format("update: installing {}", update.version));
    set_update_status(updates, shell, Installing{update.version});
    auto archive_path = new_download_path(updater->root);
    if (!archive_path) return fail(UpdaterError{UpdaterErrorKind::Other, archive_path.error()});
    DownloadFile archive(*archive_path);
    if (auto downloaded = download(http, *updater, update, archive); !downloaded) return fail(downloaded.error());
    if (auto installed = install_release(updater->root, update.version, archive.path()); !installed)
        return fail(UpdaterError{UpdaterErrorKind::Other, installed.error()});
    set_update_status(updates, shell, Ready{update.version});
}

void run_update_checker(Updates& updates, const Clock& clock, const HttpTransport& http, Shell* shell,
                        std::stop_token stop) {
    if (!clock.sleep_for(kFirstCheckDelay, stop)) return;
    while (!stop.stop_requested()) {
        try {
            check_and_install_update(updates, clock, http, shell, false);
        } catch (const std::exception& e) {
            append_log_line(fmt::format("update: {}", e.what()));
        }
        if (!clock.sleep_for(kCheckInterval, stop)) return;
    }
}

bool restart_for_update(Updates& updates, Store* store) {
    if (!std::holds_alternative<Ready>(lock_update_status(updates))) return false;
    if (updates.workspace_open && updates.workspace_open()) {
        if (updates.save_workspace_bounds) updates.save_workspace_bounds();
        if (store) (void)set_setting(*store, "workspace_reopen", "true");
    }
    quit_requested.store(true);
    if (updates.restart_app) updates.restart_app();
    return true;
}

}  // namespace tt
