#pragma once
// Makes a free text (an error message, a stack trace, a file path) fit to leave the user's machine:
// quoted text is elided, the user's folder is cut out of home-folder paths, and words that look like
// e-mail addresses, API keys, bearer tokens or other long tokens, the values of secrets' names
// ("client_secret=...", "'code': '...'", "X-Auth-Key: ...", "--password ..."), the user-info of URLs,
// the credentials of Authorization and Cookie headers, private keys, JSON Web Tokens, cloud access
// keys and card numbers become "[redacted]". Each family of rules lives in a file of its own (crash/redact_*.h). The rules judge the text with its escapes decoded (what a person
// reads is what gets judged), but the text that comes out is the one that went in with only the found
// spans replaced: escapes, formats and everything else that is no secret stay as they were written.
// Stack frames keep their function names and positions. The work is linear in the length of the text.
#include <string>
#include <string_view>

namespace tt {

// Who the user is on this machine: their home folder and login name are cut out of reports wherever
// they stand, also outside the usual home-folder places.
struct ReportIdentity {
    std::string home;   // absolute, without a trailing slash; empty or "/" is ignored
    std::string login;  // empty is ignored
};

// $HOME and the login name of this process's user, read once.
const ReportIdentity& current_report_identity();

// The scrub with this user's identity (current_report_identity).
std::string scrub_report_text(std::string_view text);
// The scrub as a pure function of its inputs.
std::string scrub_report_text(std::string_view text, const ReportIdentity& who);

// The longest start of the text of at most `max_bytes` bytes that ends after white space: the word a
// cut would split goes whole, so no secret arrives as a part that no rule knows any more. A text that
// fits is whole; a first word longer than the cap leaves nothing.
std::string_view cut_report_text(std::string_view text, std::size_t max_bytes);

// The text with its escapes decoded, over and over until none is left, as the scrub reads it:
// percent-escapes (also of UTF-8 sequences), "%uXXXX", "\uXXXX", "\u{X…}", "\xXX", "\/", numeric
// references (also without their ";") and named ones, and compatibility forms of ASCII characters
// (fullwidth "＠", mathematical letters, superscript digits). Escapes of control characters stay as
// they are; bytes that are no UTF-8 pass unchanged.
std::string decode_report_escapes(std::string_view text);

// One piece of a text: a word and the white space that ends it.
std::string redact_sensitive(std::string_view piece, const ReportIdentity& who);

// ASCII letters and digits and "-_=+/.".
bool is_token_char(char32_t c);

}  // namespace tt
