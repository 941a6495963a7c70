#pragma once
// Release archives and minisign signatures made in the test: a fresh Ed25519 key from libsodium, tar
// archives from libarchive, and a feed on 127.0.0.1 that serves /latest.json and the archives.
#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/fake_server.h"

namespace tt::test {

inline std::string base64(const std::uint8_t* data, std::size_t size) {
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}
inline std::string base64(const std::string& text) {
    return base64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

class MinisignTestKey {
public:
    MinisignTestKey() {
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
        randombytes_buf(key_id_.data(), key_id_.size());
    }

    // The key line of a minisign public key file.
    std::string public_key_line() const {
        std::vector<std::uint8_t> raw{'E', 'd'};
        raw.insert(raw.end(), key_id_.begin(), key_id_.end());
        raw.insert(raw.end(), public_key_.begin(), public_key_.end());
        return base64(raw.data(), raw.size());
    }
    // The whole public key file in base64, as the build setting holds it.
    std::string public_key_file_base64() const {
        return base64("untrusted comment: minisign public key " + std::to_string(key_id_[0]) + "\n" +
                      public_key_line() + "\n");
    }

    // A .minisig file over `data`; `algorithm` "ED" is prehashed, "Ed" the legacy form.
    std::string sign(const std::string& data, const std::string& trusted_comment, const char* algorithm = "ED") const {
        std::array<std::uint8_t, 64> hash{};
        crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                           nullptr, 0);
        std::array<std::uint8_t, 64> signature{};
        if (std::string(algorithm) == "ED")
            crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret_key_.data());
        else
            crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                 data.size(), secret_key_.data());
        std::vector<std::uint8_t> sig_line{static_cast<std::uint8_t>(algorithm[0]), static_cast<std::uint8_t>(algorithm[1])};
        sig_line.insert(sig_line.end(), key_id_.begin(), key_id_.end());
        sig_line.insert(sig_line.end(), signature.begin(), signature.end());
        std::vector<std::uint8_t> global_input(signature.begin(), signature.end());
        global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
        std::array<std::uint8_t, 64> global{};
        crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), secret_key_.data());
        return "untrusted comment: signature from minisign secret key\n" + base64(sig_line.data(), sig_line.size()) +
               "\ntrusted comment: " + trusted_comment + "\n" + base64(global.data(), global.size()) + "\n";
    }

private:
    std::array<std::uint8_t, 32> public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};
    std::array<std::uint8_t, 8> key_id_{};
};

struct ArchiveEntry {
    std::string name;
    std::string content;              // regular files
    unsigned type = AE_IFREG;         // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR ...
    std::string link;                 // symbolic link target, or the hard link's target with `hard`
    bool hard = false;
    unsigned mode = 0644;

    static ArchiveEntry file(std::string name, std::string content, unsigned mode = 0644) {
        return {std::move(name), std::move(content), AE_IFREG, "", false, mode};
    }
    static ArchiveEntry program(std::string content) { return file("ticktally", std::move(content), 0755); }
    static ArchiveEntry dir(std::string name) { return {std::move(name), "", AE_IFDIR, "", false, 0755}; }
    static ArchiveEntry symlink(std::string name, std::string target) {
        return {std::move(name), "", AE_IFLNK, std::move(target), false, 0777};
    }
    static ArchiveEntry hardlink(std::string name, std::string target) {
        return {std::move(name), "", AE_IFREG, std::move(target), true, 0644};
    }
    static ArchiveEntry device(std::string name) { return {std::move(name), "", AE_IFCHR, "", false, 0644}; }
};

// A tar archive of `entries`, gzip- or zstd-compressed.
inline std::string make_tar(const std::vector<ArchiveEntry>& entries, bool zstd = false) {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    if (zstd) archive_write_add_filter_zstd(a);
    else archive_write_add_filter_gzip(a);
    std::vector<char> buffer(16 << 20);
    size_t used = 0;
    if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.mode);
        if (e.hard) archive_entry_set_hardlink(entry, e.link.c_str());
        else if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
        if (e.type == AE_IFREG && !e.hard) archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, 0x0103);
        archive_write_header(a, entry);
        if (e.type == AE_IFREG && !e.hard) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

// A stand-in release program: a shell script that writes its version to the file named by
// TT_STAND_IN_OUT.
inline std::string stand_in_program(const std::string& version) {
    return "#!/bin/sh\necho \"" + version + " $*\" > \"$TT_STAND_IN_OUT\"\n";
}

// The update feed: /latest.json and the files put up by the test, each answered as set.
class FakeUpdateFeed {
public:
    FakeUpdateFeed()
        : server_([this](const httplib::Request& request, httplib::Response& response) {
              std::lock_guard lock(mutex_);
              ++hits_[request.path];
              auto it = files_.find(request.path);
              if (request.method != "GET" || it == files_.end()) {
                  response.status = 404;
                  return;
              }
              response.status = it->second.status;
              if (!it->second.location.empty()) response.set_header("Location", it->second.location);
              response.set_content(it->second.body, "application/octet-stream");
          }) {}

    std::string base_url() const { return server_.base_url(); }
    void put(const std::string& path, std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        files_[path] = {status, std::move(body), ""};
    }
    // Answers `path` with a redirect to `location`, as release hosts do.
    void redirect(const std::string& path, const std::string& location, int status = 302) {
        std::lock_guard lock(mutex_);
        files_[path] = {status, "", location};
    }
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }

private:
    struct Answer {
        int status;
        std::string body;
        std::string location;
    };
    std::mutex mutex_;
    std::map<std::string, Answer> files_;
    std::map<std::string, int> hits_;
    FakeHttpServer server_;
};

}  // namespace tt::test
