#include "crash/redact.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "crash/redact_escapes.h"
#include "crash/redact_home.h"
#include "crash/redact_secrets.h"
#include "crash/redact_text.h"
#include "crash/redact_tokens.h"
#include "util/ascii.h"

// The scrub in order: the text's escapes decoded (redact_escapes), secrets found by where they stand
// and by their shape (redact_secrets), quotes elided, then word by word the home folders
// (redact_home), the token rules (redact_tokens) and the login name. What leaves is the written text
// with the found spans replaced.
namespace tt {

namespace {

using namespace redact;

// ---- Words -------------------------------------------------------------------------------------

struct Who {
    std::string home;   // lowered ASCII letters
    std::string login;  // lowered ASCII letters
    explicit Who(const ReportIdentity& who) : home(ascii_lower(who.home)), login(ascii_lower(who.login)) {}
};

// One word: its home folders cut, the token rules on it (a word with a home folder keeps its tokens,
// a stack frame its function name), real addresses in what the token rules leave, and the login name
// cut. `bearer` says whether this word is the token after "Bearer", and is set for the next word.
void redact_word_into(Traced& out, TracedView word, std::optional<Cut> cut, const Who& who, bool& bearer) {
    const auto [core_begin, core_end] = core_bounds(word.text);
    const std::string_view core = word.text.substr(core_begin, core_end - core_begin);
    std::optional<Traced> changed;
    auto current = [&] { return changed ? changed->view() : word; };
    auto apply = [&](std::optional<Traced> next) {
        if (next) changed = std::move(next);
    };
    if (cut) {
        changed = std::move(cut->word);
        apply(redact_addresses(current()));
    } else if (const auto sign = frame_sign(word.text)) {
        // The function name stays; the address after it is judged as a word of its own.
        const TracedView address = word.sub(*sign + 1, word.size());
        if (auto judged = redact_word(address, false)) {
            Traced whole;
            whole.copy(word, 0, *sign + 1);
            whole.copy(judged->view());
            changed = std::move(whole);
        }
        apply(redact_addresses(current()));
    } else {
        apply(redact_word(word, bearer));
    }
    // Punctuation alone between "Bearer" and its token leaves the token still to come.
    if (!core.empty()) bearer = is_bearer(core);
    apply(cut_login(current(), who.login));
    out.copy(current());
}

struct Piece {
    std::size_t begin, word_end, end;  // the word is [begin, word_end), its white space [word_end, end)
};

// Pieces end after written white space: an escaped space stays inside its word.
std::vector<Piece> split_pieces(TracedView t) {
    std::vector<Piece> pieces;
    std::size_t start = 0;
    for (std::size_t at = 0; at < t.size();) {
        const auto [c, end] = next_char(t.text, at);
        if (is_white_space(c) && t.written(at, end)) pieces.push_back({start, at, end}), start = end;
        at = end;
    }
    if (start < t.size()) pieces.push_back({start, t.size(), t.size()});
    return pieces;
}

// A word that may go on a folder name split by a space: letters, digits and ".-_'" up to a path
// separator (`ends` true) or up to the end of the word.
bool continues_name(std::string_view word, bool ends) {
    std::size_t at = 0;
    while (at < word.size()) {
        const auto [c, end] = next_char(word, at);
        if (c == '/' || c == '\\') return ends && at > 0;
        if (!(is_letter_or_digit(c) || c == '.' || c == '-' || c == '_' || c == '\'')) return false;
        at = end;
    }
    return !ends && at > 0;
}

Traced redact_words(TracedView t, const Who& who) {
    const auto pieces = split_pieces(t);
    Traced out;
    out.reserve(t.size() + t.size() / 8);
    bool bearer = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        std::size_t word_end = piece.word_end, end = piece.end;
        if (word_end == piece.begin) {
            out.copy(t, word_end, end);
            continue;
        }
        // Every folder marker and the home folder hold a path separator.
        const bool path = t.text.substr(piece.begin, word_end - piece.begin).find_first_of("/\\") != std::string_view::npos;
        auto cut = path ? cut_home_folders(t.sub(piece.begin, word_end), who.home) : std::nullopt;
        // "C:\Users\Ann Smith\AppData": the folder name goes on over spaces up to its separator.
        if (cut && cut->open_name) {
            for (std::size_t extra = 1; extra <= 2 && i + extra < pieces.size(); ++extra) {
                const Piece& last = pieces[i + extra];
                bool fits = continues_name(t.text.substr(last.begin, last.word_end - last.begin), true);
                for (std::size_t k = i; k < i + extra && fits; ++k) {
                    const Piece& p = pieces[k];
                    fits = t.text.substr(p.word_end, p.end - p.word_end) == " " &&
                           (k == i || continues_name(t.text.substr(p.begin, p.word_end - p.begin), false));
                }
                if (!fits) continue;
                word_end = last.word_end;
                end = last.end;
                i += extra;
                cut = cut_home_folders(t.sub(piece.begin, word_end), who.home);
                break;
            }
        }
        redact_word_into(out, t.sub(piece.begin, word_end), std::move(cut), who, bearer);
        out.copy(t, word_end, end);
    }
    return out;
}

std::string scrub(std::string_view text, const ReportIdentity& who, bool elide) {
    if (text.size() > kLongestText) return std::string(kRedacted);
    const Traced decoded = decode(text);
    // The secrets are found on the text as written (decoded), before the quotes are elided: a value
    // whose name is a secret's goes whatever quotes stand around it, and a stray quote (an inch mark)
    // hides no name.
    const std::optional<Traced> secrets = scan_secrets(decoded.view());
    const TracedView found = secrets ? secrets->view() : decoded.view();
    const std::optional<Traced> elided = elide ? elide_quotes(found) : std::nullopt;
    return as_written(text, redact_words(elided ? elided->view() : found, Who(who)));
}

ReportIdentity read_identity() {
    ReportIdentity who;
    if (const char* home = std::getenv("HOME")) who.home = home;
    while (who.home.size() > 1 && who.home.ends_with('/')) who.home.pop_back();
    if (who.home == "/" || !who.home.starts_with('/')) who.home.clear();
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        who.login = found->pw_name;
    else if (const char* user = std::getenv("USER"))
        who.login = user;
    return who;
}

}  // namespace

bool is_token_char(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '=' || c == '+' || c == '/' || c == '.';
}

const ReportIdentity& current_report_identity() {
    static const ReportIdentity who = read_identity();
    return who;
}

std::string_view cut_report_text(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The cut comes after the last white space that ends within the cap, so the character it ends is
    // whole. A character torn by the cap is no white space. A white space between two digits may stand
    // between the groups of a card number ("4111 1111 1111 1111"), which goes whole: the cut goes back
    // to the white space before it, unless that is further back than such a number is long.
    constexpr std::size_t kGroupedNumber = 24;  // 19 digits in groups of at least three, and the joints
    std::size_t keep = 0, keep_outside = 0;
    for (std::size_t at = 0; at < max_bytes;) {
        const auto [c, end] = next_char(text, at);
        if (end > max_bytes) break;
        if (is_white_space(c)) {
            keep = end;
            if (!(at > 0 && is_digit(text[at - 1]) && end < text.size() && is_digit(text[end]))) keep_outside = end;
        }
        at = end;
    }
    return text.substr(0, keep - keep_outside <= kGroupedNumber ? keep_outside : keep);
}

std::string decode_report_escapes(std::string_view text) { return decode(text).text; }

std::string redact_sensitive(std::string_view piece, const ReportIdentity& who) { return scrub(piece, who, false); }

std::string scrub_report_text(std::string_view text, const ReportIdentity& who) { return scrub(text, who, true); }

std::string scrub_report_text(std::string_view text) { return scrub_report_text(text, current_report_identity()); }

}  // namespace tt
