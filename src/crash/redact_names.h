#pragma once
// Names of secrets: whether the name a value is written after ("password", "X-Auth-Key",
// "session[password]", "oauth_verifier", "PHPSESSID") says that the value is a secret, judged by the
// words the name is made of.
#include <string_view>

namespace tt::redact {

enum class NameKind {
    other,
    // One plain word ("code", "token", "key"): its value is a secret in "name=value" and as a quoted key
    // ("'code': ..."), not in prose ("exit code: 1", "key: F5").
    weak,
    // A name that says what its value is ("access_token", "clientSecret", "password"): also after
    // "name: " and "name = ".
    strong,
    // The value is a scheme and its credentials, to the end of the header's value.
    authorization,
    // The value is a list of cookies, to the end of the header's value.
    cookie,
};

// The name's words are found by its joining ("_", "-", "[", "]", ".", camelCase), in any case; a word
// of secrets ("pass", "pwd", "secret", "token", "key", "auth", "session", "credential", "otp",
// "verifier", "signature") makes it a secret's name, unless the name ends in a word that describes the
// secret rather than holds it ("token_type", "keyCode", "session_timeout"). "code" is a secret only
// where it signs in or verifies ("verification_code", "device_code", "otp_code"), not as a status or
// an error's code. Words are whole: "keyboard", "passed", "author" name no secret.
NameKind classify_name(std::string_view name);

}  // namespace tt::redact
