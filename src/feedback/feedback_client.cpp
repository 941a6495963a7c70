/*
 * Turns a post into JSON or a board answer into a list of types, with the HTTP exchange between
 * them. Both public calls build an address with board_url and hand their request to board_request,
 * which adds the key, applies the time limit and turns a failed exchange or status into a message.
 * Text checks come before any address or network work. No state is kept between calls, and each
 * request gets its own client.
 */
#include "feedback/feedback_client.h"

#include <array>
#include <chrono>
#include <cstddef>

#include <fmt/format.h>

#include "net/http.h"
#include "util/trim.h"
#include "util/unicode.h"

namespace tt {

namespace {

constexpr std::string_view kUnreachable = "Couldn't reach the feedback board.";

// The board's key sits in the program scrambled, so it is not one of its plain strings; it is put
// together only for the request that needs it.
template <std::size_t N>
struct ScrambledKey {
    // N counts the literal's closing NUL, which is scrambled too; reveal stops one short of N to
    // leave it out.
    std::array<unsigned char, N> bytes{};
    // The product is cut to its low byte: for i = 9, 9 * 29 = 261 (0x105), and 0xA5 ^ 0x105 =
    // 0x1A0 becomes 0xA0. The constructor and reveal must use the same mask, since applying XOR
    // twice is what gives the text back.
    static constexpr unsigned char mask(std::size_t i) { return static_cast<unsigned char>(0xA5u ^ (i * 29u)); }
    consteval explicit ScrambledKey(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<unsigned char>(text[i]) ^ mask(i);
    }
    std::string reveal() const {
        std::string out;
        for (std::size_t i = 0; i + 1 < N; ++i) out.push_back(static_cast<char>(bytes[i] ^ mask(i)));
        return out;
    }
};
constexpr ScrambledKey kBoardKey(TT_FEEDBACK_API_KEY);

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts code points by skipping UTF-8 continuation bytes: "é" written as C3 A9 counts once, but
// as "e" plus a combining accent it counts twice.
std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += !is_continuation(c);
    return n;
}

std::string footer() {
#if defined(__x86_64__)
    constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
    constexpr const char* arch = "aarch64";
#else
    constexpr const char* arch = "unknown";
#endif
    return fmt::format("Ticktally {} \xC2\xB7 {} {}", TT_VERSION, "linux", arch);
}

std::expected<std::string, std::string> board_url(const ServiceAddress& base, std::string_view path) {
    if (!base) return std::unexpected(std::string(kUnreachable));
    return *base + std::string(path);
}

std::expected<HttpResponse, std::string> board_request(const HttpTransport& http, HttpRequest request,
                                                      std::chrono::seconds timeout) {
    // Added here so that neither caller handles the key; the plain text lives in temporaries and
    // in this request's headers.
    request.headers.push_back({"Authorization", "Bearer " + kBoardKey.reveal()});
    HttpOptions options;
    options.total_timeout = timeout;
    HttpClient client = http.client(options);
    auto response = client.send(request);
    // The transport's own error is dropped, so the user sees the same text as for an unusable
    // address.
    if (!response) return std::unexpected(std::string(kUnreachable));
    if (response->status < 200 || response->status > 299)
        return std::unexpected(feedback_status_message(response->status));
    return std::move(*response);
}

// All or nothing: one item without a readable slug and name fails the whole list, while an empty
// array gives an empty list.
std::expected<std::vector<PostType>, std::string> read_board_config(std::string_view body) {
    const std::string kDecoding = "error decoding response body";
    auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object()) return std::unexpected(kDecoding);
    auto list = find_member(*parsed, "postTypes");
    // The result and the pointer in it are both tested before the kind is read.
    if (!list || !*list || (*list)->kind != JValue::Kind::Array) return std::unexpected(kDecoding);
    std::vector<PostType> types;
    for (const auto& item : (*list)->items) {
        if (!item.is_object()) return std::unexpected(kDecoding);
        auto slug = find_member(item, "slug");
        auto name = find_member(item, "name");
        if (!slug || !name || !*slug || !*name) return std::unexpected(kDecoding);
        auto slug_text = read_string(**slug);
        auto name_text = read_string(**name);
        if (!slug_text || !name_text) return std::unexpected(kDecoding);
        types.push_back({std::move(*slug_text), std::move(*name_text)});
    }
    return types;
}

}  // namespace

std::string feedback_status_message(int status) {
    if (status == 401 || status == 403) return "The feedback board didn't accept Ticktally's key.";
    if (status == 429) return "That's a lot of feedback at once. Try again in a few minutes.";
    return "The feedback board couldn't take that. Try again later.";
}

std::expected<Json, std::string> build_feedback_post(const FeedbackPost& post) {
    const auto title = trim_white_space(post.title);
    if (title.empty()) return std::unexpected(std::string("Add a short title."));
    const auto details = trim_white_space(post.details);
    // Counted after trimming, so padding can't reach the minimum of 10.
    if (count_chars(details) < 10) return std::unexpected(std::string("Add a little more detail."));

    // Members in byte order of their keys.
    Json body = Json::object();
    // The cut comes before the footer is added, so long details never push the footer out; the
    // finished description can therefore exceed 4800.
    std::string description(cut_at_grapheme(details, 4800));
    description += "\n\n\xE2\x80\x94 " + footer();
    body["description"] = std::move(description);
    if (post.email) {
        const auto email = trim_white_space(*post.email);
        // A blank email counts as none given and the member is left out; otherwise an "@" anywhere
        // is enough to pass.
        if (!email.empty()) {
            if (email.find('@') == std::string_view::npos)
                return std::unexpected(std::string("That email doesn't look right."));
            body["email"] = std::string(cut_at_grapheme(email, 320));
        }
    }
    body["title"] = std::string(cut_at_grapheme(title, 200));
    // Unlike the other fields, the kind is not trimmed; only an absent or empty one is left out.
    if (post.kind && !post.kind->empty()) body["type"] = std::string(cut_at_grapheme(*post.kind, 64));
    return body;
}

std::expected<std::vector<PostType>, std::string> fetch_feedback_types(const HttpTransport& http,
                                                                      const ServiceAddress& board) {
    auto url = board_url(board, "/api/board-config");
    if (!url) return std::unexpected(url.error());
    HttpRequest request;
    request.url = std::move(*url);
    auto response = board_request(http, std::move(request), std::chrono::seconds(15));
    if (!response) return std::unexpected(response.error());
    return read_board_config(response->body);
}

std::expected<void, std::string> send_feedback(const HttpTransport& http, const ServiceAddress& board,
                                               const FeedbackPost& post) {
    // Checked before the address, so a missing title is reported even when the board has no usable
    // address.
    auto body = build_feedback_post(post);
    if (!body) return std::unexpected(body.error());
    auto url = board_url(board, "/api/posts");
    if (!url) return std::unexpected(url.error());
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(*url);
    request.body = dump_json(*body);
    request.content_type = "application/json";
    // Any status from 200 to 299 counts as sent; the answer's body is not read.
    auto response = board_request(http, std::move(request), std::chrono::seconds(20));
    if (!response) return std::unexpected(response.error());
    return {};
}

}  // namespace tt
