// The feedback view's two commands: the board's post types, and sending one post.
#include "commands/answer.h"
#include "commands/dispatcher.h"
#include "commands/register.h"
#include "feedback/feedback_client.h"

namespace tt {

void register_feedback_commands(Dispatcher& d) {
    // Registered without a need for the store, so `ctx.store` may be null in both handlers here.
    d.add("feedback_types", [](AppContext& ctx, const Args&) -> CommandResult {
        return answer(fetch_feedback_types(*ctx.http, ctx.services.feedback), [](const std::vector<PostType>& types) {
            // Starting from an array makes an empty list of types answer [] instead of null.
            Json out = Json::array();
            for (const auto& t : types) out.push_back(Json{{"slug", t.slug}, {"name", t.name}});
            return dump_json(out);
        });
    });
    d.add("send_feedback", [](AppContext& ctx, const Args& a) -> CommandResult {
        // Filled by position: title and details are both text, so swapping them would still
        // compile.
        FeedbackPost post{a.opt_str("kind"), a.str("title"), a.str("details"), a.opt_str("email")};
        return answer(send_feedback(*ctx.http, ctx.services.feedback, post));
    });
}

}  // namespace tt
