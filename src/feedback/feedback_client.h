#pragma once
// The client of the maker's feedback board: the kinds of post it takes, and sending one post. Every
// failure is one message for the user; nothing is logged or retried.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/services.h"
#include "util/json.h"

namespace tt {

struct PostType {
    std::string slug;
    std::string name;
};

struct FeedbackPost {
    std::optional<std::string> kind;
    std::string title;
    std::string details;
    std::optional<std::string> email;
};

// The message for an answer status outside 200-299.
std::string feedback_status_message(int status);

// The JSON object sent for a post, after its checks; the first failed check's message otherwise.
std::expected<Json, std::string> build_feedback_post(const FeedbackPost& post);

// GET /api/board-config at the board's address: its post types in its order. An address that is not
// usable is the board being out of reach.
std::expected<std::vector<PostType>, std::string> fetch_feedback_types(const HttpTransport& http,
                                                                      const ServiceAddress& board);
// Checks the post, then POST /api/posts.
std::expected<void, std::string> send_feedback(const HttpTransport& http, const ServiceAddress& board,
                                               const FeedbackPost& post);

}  // namespace tt
