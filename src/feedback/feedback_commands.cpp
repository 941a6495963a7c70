// The feedback view's two commands: the board's post types, and sending one post.
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "feedback/feedback_client.h"

namespace tt {

void register_feedback_commands(Dispatcher& d) {
    d.add("feedback_types", [](AppContext&, const Args&) -> CommandResult {
        auto types = fetch_feedback_types();
        if (!types) return std::unexpected(types.error());
        Json out = Json::array();
        // Keeps the board's order; an empty list gives an empty array, not an error.
        for (const auto& t : *types) out.push_back(Json{{"slug", t.slug}, {"name", t.name}});
        return ok_json(out);
    });
    d.add("send_feedback", [](AppContext&, const Args& a) -> CommandResult {
        // Filled by position, so the order must match FeedbackPost's fields: title and details are
        // both strings, and swapping them would still compile. Trimming and length checks are left
        // to build_feedback_post.
        FeedbackPost post{a.opt_str("kind"), a.str("title"), a.str("details"), a.opt_str("email")};
        if (auto sent = send_feedback(post); !sent) return std::unexpected(sent.error());
        return ok_null();
    });
}

}  // namespace tt
