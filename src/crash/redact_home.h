#pragma once
// Who the user is, cut out of one word: home-folder paths ("/home/ann/x", "C:\\Users\\Ann Smith\\x", the
// user's own home folder wherever it stands) and the login name where it stands apart.
#include <optional>
#include <string_view>

#include "crash/redact_text.h"

namespace tt::redact {

struct Cut {
    Traced word;
    // The last cut was a "users" folder whose name ran to the end of the word: the name may go on
    // after a space ("C:\Users\Ann Smith\...").
    bool open_name = false;
};

// Every home-folder path of the word cut down to "~/" (or "~\\"), and the user's own home folder
// (`lower_home`, ASCII letters lowered) to "~"; none when the word holds no such path.
std::optional<Cut> cut_home_folders(TracedView w, std::string_view lower_home);

// Every place where the login name (`lower_login`) stands apart from other letters and digits
// ("ann_backup", "root-laptop", "/ann/", "ANN") becomes "[redacted]", but not inside a longer name
// ("annual"). None: it stands nowhere.
std::optional<Traced> cut_login(TracedView w, std::string_view lower_login);

}  // namespace tt::redact
