#include "crash/redact_secrets.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "crash/redact_names.h"
#include "util/ascii.h"

namespace tt::redact {

namespace {

// The characters of a name: "session[password]" is one.
bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '-' || c == '[' || c == ']'; }

// The characters of base64url, which JSON Web Tokens are written in.
bool is_base64url_char(char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '-'; }

// The prefixes of cloud access key ids (long-term and temporary keys, and the ids of other entities
// that are written the same way).
bool is_access_key_prefix(std::string_view four) {
    constexpr std::string_view kPrefixes[] = {"AKIA", "ASIA", "ABIA", "ACCA", "AGPA", "AIDA", "AIPA", "ANPA", "ANVA",
                                              "AROA", "APKA"};
    return std::ranges::find(kPrefixes, four) != std::end(kPrefixes);
}

// Programs whose "-pSECRET" is the password written against the option.
bool takes_attached_password(std::string_view program) {
    constexpr std::string_view kPrograms[] = {"mysql", "mysqldump", "mysqladmin", "mysqlimport", "mysqlshow",
                                              "mysqlcheck", "mysqlpump", "mariadb", "mariadb-dump", "mariadb-admin"};
    return std::ranges::any_of(kPrograms, [&](std::string_view p) { return ascii_iequal(program, p); });
}

// The characters that may end a value written after its name, besides white space; whether one does
// depends on where it stands (see value_end).
bool ends_value(char c) {
    switch (c) {
    case '&': case '#': case ',': case ';': case '\'': case '"': case '`':
    case '(': case ')': case '[': case ']': case '{': case '}': case '<': case '>': return true;
    default: return false;
    }
}

// The delimiters the walk keeps open: brackets, and quotes written plain or escaped with a backslash.
enum Delimiter : unsigned char { kParen, kSquare, kCurly, kAngle, kDouble, kSingle, kGrave, kEscapedDouble, kEscapedSingle };
constexpr std::size_t kDelimiters = 9;

std::optional<Delimiter> opener(char c) {
    switch (c) {
    case '(': return kParen;
    case '[': return kSquare;
    case '{': return kCurly;
    case '<': return kAngle;
    default: return std::nullopt;
    }
}
std::optional<Delimiter> closer(char c) {
    switch (c) {
    case ')': return kParen;
    case ']': return kSquare;
    case '}': return kCurly;
    case '>': return kAngle;
    default: return std::nullopt;
    }
}
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// A value written after a name such as "key" or "token" in prose ("key: F5", "state: running", "exit
// code: 1") is a secret only when it looks like one: a run of six or more that holds a digit, or capitals
// in a row beside small letters as in base64 ("dXNlcjpwYXNz"), which an identifier ("maxRetries") has not.
bool looks_like_secret(std::string_view value) {
    if (value.size() < 6) return false;
    bool digit = false, lower = false, upper_run = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        digit |= is_digit(c);
        lower |= c >= 'a' && c <= 'z';
        if (c >= 'A' && c <= 'Z' && i + 1 < value.size() && value[i + 1] >= 'A' && value[i + 1] <= 'Z') upper_run = true;
    }
    return digit || (lower && upper_run);
}

// A payment card's number by the Luhn check.
bool passes_luhn(std::string_view digits) {
    int sum = 0;
    bool twice = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = *it - '0';
        if (twice && (d *= 2) > 9) d -= 9;
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// The schemes of the Authorization header: a lone one at the end of its line has its credentials on
// the next line; any other lone word is the credentials themselves.
bool is_auth_scheme(std::string_view word) {
    constexpr std::string_view kSchemes[] = {"basic",     "bearer", "digest", "negotiate", "ntlm",  "token",
                                             "hoba",      "mutual", "oauth",  "dpop",      "gnap",  "privatetoken",
                                             "scram-sha-1", "scram-sha-256", "vapid", "aws4-hmac-sha256"};
    return std::ranges::any_of(kSchemes, [&](std::string_view s) { return ascii_iequal(word, s); });
}

// Finds the spans of a text that hold secrets, on the decoded view: the value after a secret's name (to
// the end of its parameter, its quoted string or its header, whatever escapes or spaces it holds), the
// user-info of a URL, a command line's "-u user:password", "--password X" and "-pX", the credentials of
// an Authorization or Cookie header, also when they stand on the line after the header's name, and by
// their shape wherever they stand: private keys, JSON Web Tokens, cloud access keys and card numbers. A
// value ends where it ends as written: an escaped "&", "#" or ";" is part of it, and so is a bracket
// that closes none opened before its name. Every span is found by one walk over the text: each rule
// moves the walk past what it looked at, and the brackets and quotes open where the walk stands are
// kept as it goes, each character looked at once, so the work is linear.
class SecretScan {
public:
    explicit SecretScan(TracedView t) : t_(t), s_(t.text) {}

    // The text with the secrets' spans replaced; none when it holds none.
    std::optional<Traced> run() {
        if (spans().empty()) return std::nullopt;
        Traced out;
        out.reserve(t_.size());
        std::size_t copied = 0;
        for (const auto& [b, e] : spans_) {
            out.copy(t_, copied, b);
            out.put(kRedacted, t_, b, e);
            copied = e;
        }
        out.copy(t_, copied, t_.size());
        return out;
    }

private:
    TracedView t_;
    std::string_view s_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
    std::size_t line_end_cache_ = 0;
    std::size_t line_end_from_ = std::string_view::npos;
    std::size_t stop_cache_ = 0;
    std::size_t stop_from_ = std::string_view::npos;
    // The end of the line that runs a program taking "-pSECRET", or 0.
    std::size_t password_program_line_end_ = 0;
    // The brackets and quotes open where the walk stands, innermost last, and how many of each kind.
    std::vector<Delimiter> open_;
    std::array<std::size_t, kDelimiters> open_count_{};
    std::size_t tracked_ = 0;  // the delimiters are tracked up to here

    // The delimiters written before `to` opened or closed, each character looked at once.
    void track_to(std::size_t to) {
        for (; tracked_ < to && tracked_ < s_.size(); ++tracked_) track(tracked_);
    }
    void push(Delimiter d) {
        open_.push_back(d);
        ++open_count_[d];
    }
    // Closes the innermost `d` and whatever was left open inside it.
    void close(Delimiter d) {
        while (open_count_[d] > 0) {
            const Delimiter top = open_.back();
            open_.pop_back();
            --open_count_[top];
            if (top == d) break;
        }
    }
    bool is_open(Delimiter d) const { return open_count_[d] > 0; }
    std::size_t backslashes_before(std::size_t at) const {
        std::size_t n = 0;
        while (at > n && s_[at - n - 1] == '\\') ++n;
        return n;
    }
    // The kind of the quote at `at`: escaped when an odd number of backslashes stands before it.
    Delimiter quote_kind(std::size_t at) const {
        const bool escaped = backslashes_before(at) % 2 == 1;
        if (s_[at] == '"') return escaped ? kEscapedDouble : kDouble;
        if (s_[at] == '\'') return escaped ? kEscapedSingle : kSingle;
        return kGrave;
    }
    bool word_char_at(std::size_t at) const { return at < s_.size() && (is_letter(s_[at]) || is_digit(s_[at])); }
    void track(std::size_t at) {
        const char c = s_[at];
        if (c == '\n' || c == '\r') {
            // A quote never runs over a line: one left open (an inch mark) ends with its line.
            while (is_open(kDouble) || is_open(kSingle) || is_open(kGrave) || is_open(kEscapedDouble) ||
                   is_open(kEscapedSingle))
                close(open_.back());
            return;
        }
        if (!written_at(at)) return;
        if (const auto open = opener(c)) {
            if (c != '<' || (at + 1 < s_.size() && (is_letter(s_[at + 1]) || s_[at + 1] == '/'))) push(*open);
        } else if (const auto shut = closer(c)) {
            if (is_open(*shut)) close(*shut);
        } else if (is_quote(c)) {
            const Delimiter d = quote_kind(at);
            if (d == kSingle || d == kEscapedSingle) {
                // An apostrophe inside a word ("don't") opens and closes nothing.
                const std::size_t before = at - backslashes_before(at);
                if (is_open(d) && !word_char_at(at + 1)) close(d);
                else if (before == 0 || !word_char_at(before - 1)) push(d);
            } else if (is_open(d)) {
                close(d);
            } else {
                push(d);
            }
        }
    }

    bool space_at(std::size_t at) const { return at < s_.size() && (s_[at] == ' ' || s_[at] == '\t'); }
    bool break_at(std::size_t at) const {
        if (at >= s_.size()) return false;
        const auto [c, end] = next_char(s_, at);
        return is_line_break(c);
    }
    // Written white space: an escaped space ("%20", "&nbsp;") belongs to the word it stands in.
    bool white_at(std::size_t at) const {
        if (at >= s_.size()) return false;
        const auto [c, end] = next_char(s_, at);
        return is_white_space(c) && t_.written(at, end);
    }
    // A "," or ";" that ends a value: before white space, the end of the line, another "name=" or
    // "name:", or a character that ends values. Others stand inside the value ("apiKeys=k1,k2",
    // "Xk7;92mQp").
    bool ends_list_item(std::size_t comma) const {
        const std::size_t next = comma + 1;
        return next >= s_.size() || white_at(next) || break_at(next) || next_parameter_at(next) ||
               next_member_at(next) || ends_value(s_[next]);
    }
    bool next_member_at(std::size_t at) const {
        std::size_t e = at;
        while (e < s_.size() && is_name_char(s_[e])) ++e;
        return e > at && e < s_.size() && s_[e] == ':' && s_.substr(e, 3) != "://";
    }
    // A written ASCII character: not decoded from an escape.
    bool written_at(std::size_t at) const { return t_.written(at, at + 1); }
    std::size_t skip_spaces(std::size_t at) const {
        while (space_at(at)) ++at;
        return at;
    }

    // The end of the line that `at` stands in (before its line break).
    std::size_t line_end(std::size_t at) {
        if (line_end_from_ != std::string_view::npos && line_end_from_ <= at && at <= line_end_cache_)
            return line_end_cache_;
        std::size_t e = at;
        while (e < s_.size() && !break_at(e)) e = next_char(s_, e).end;
        line_end_from_ = at;
        return line_end_cache_ = e;
    }
    // The first character at or after `at` that ends a value, or the end of the line.
    std::size_t next_stop(std::size_t at) {
        if (stop_from_ != std::string_view::npos && stop_from_ <= at && at <= stop_cache_) return stop_cache_;
        std::size_t e = at;
        const std::size_t le = line_end(at);
        while (e < le && !(ends_value(s_[e]) && written_at(e) && ((s_[e] != ',' && s_[e] != ';') || ends_list_item(e))))
            ++e;
        stop_from_ = at;
        return stop_cache_ = e;
    }
    // [b, e) without white space at its end.
    std::size_t trim_end(std::size_t b, std::size_t e) const {
        while (e > b) {
            std::size_t p = e - 1;
            while (p > b && (static_cast<unsigned char>(s_[p]) & 0xC0) == 0x80) --p;
            if (!is_white_space(next_char(s_, p).c)) break;
            e = p;
        }
        return e;
    }
    // The content of the line after the one that `at` stands in, without white space around it.
    std::pair<std::size_t, std::size_t> next_line(std::size_t at) {
        std::size_t b = line_end(at);
        if (b >= s_.size()) return {b, b};
        if (s_[b] == '\r' && b + 1 < s_.size() && s_[b + 1] == '\n') ++b;
        b = skip_spaces(next_char(s_, b).end);
        const std::size_t e = line_end(b);
        return {b, trim_end(b, e)};
    }

    void add(std::size_t b, std::size_t e) {
        if (e <= b || s_.substr(b).starts_with(kRedacted)) return;
        spans_.emplace_back(b, e);
    }

    const std::vector<std::pair<std::size_t, std::size_t>>& spans() {
        std::size_t at = 0;
        while (at < s_.size()) {
            const char c = s_[at];
            const bool word_start = at == 0 || !is_base64url_char(s_[at - 1]);
            std::size_t next = 0;
            // A command's end: what follows runs another program.
            if ((c == ';' || c == '|' || c == '&') && (at == 0 || white_at(at - 1))) password_program_line_end_ = 0;
            if (c == ':' && s_.substr(at, 3) == "://") {
                next = user_info(at);
            } else if (c == '-' && s_.substr(at).starts_with(kPemBegin)) {
                next = private_key(at);
            } else if (c == 'e' && word_start) {
                next = web_token(at);
            } else if (c == 'A' && word_start) {
                next = access_key(at);
            } else if (c >= '2' && c <= '6' && (at == 0 || !(is_base64url_char(s_[at - 1]) || s_[at - 1] == '.'))) {
                next = card_number(at);
            } else if (c == '-' && (at == 0 || white_at(at - 1)) && user_option_at(at)) {
                next = user_option(at);
            } else if (c == '-' && (at == 0 || white_at(at - 1)) && attached_password_at(at)) {
                next = attached_password(at);
            }
            if (next == 0 && is_name_char(c) && (at == 0 || !is_name_char(s_[at - 1]))) next = name_at(at);
            at = next > at ? next : at + 1;
        }
        return spans_;
    }

    static constexpr std::string_view kPemBegin = "-----BEGIN ";

    // "-----BEGIN … PRIVATE KEY-----" to its "-----END … PRIVATE KEY-----", or to the end of the text
    // when the end line is not there: every line of the key goes, the two marker lines stay. A key
    // written with "\n" escapes on one line goes as one span. Other blocks (certificates, public keys)
    // are no secret. Answers where the walk goes on, or 0 when this is no private key.
    std::size_t private_key(std::size_t at) {
        const std::size_t label = at + kPemBegin.size();
        const std::size_t le = line_end(label);
        const std::size_t label_end = s_.substr(0, le).find("-----", label);
        if (label_end == std::string_view::npos) return 0;
        if (s_.substr(label, label_end - label).find("PRIVATE KEY") == std::string_view::npos) return 0;
        const std::size_t body = label_end + 5;
        std::size_t body_end = s_.find("-----END ", body);
        std::size_t end = s_.size();
        if (body_end == std::string_view::npos) body_end = s_.size();
        else if (const auto close = s_.find("-----", body_end + 9); close != std::string_view::npos) end = close + 5;
        else end = body_end + 9;
        for (std::size_t b = body; b < body_end;) {
            std::size_t e = b;
            while (e < body_end && !break_at(e)) e = next_char(s_, e).end;
            std::size_t first = b;
            while (first < e && is_white_space(next_char(s_, first).c)) first = next_char(s_, first).end;
            add(first, trim_end(first, e));
            b = e < body_end ? next_char(s_, e).end : e;
        }
        return end;
    }

    // A JSON Web Token by its shape: a header and a payload that are JSON objects in base64url ("eyJ…",
    // which is "{\"" encoded), then the signature and, for an encrypted token, more parts, each after a
    // ".". Wherever it stands: after any name, in a list, in an address's path, beside other scripts.
    std::size_t web_token(std::size_t at) {
        constexpr std::size_t kShortestPart = 10;
        auto part = [&](std::size_t b) {
            std::size_t e = b;
            while (e < s_.size() && is_base64url_char(s_[e])) ++e;
            return e;
        };
        if (!s_.substr(at).starts_with("eyJ")) return 0;
        const std::size_t header_end = part(at);
        if (header_end - at < kShortestPart || header_end >= s_.size() || s_[header_end] != '.') return 0;
        const std::size_t payload = header_end + 1;
        if (!s_.substr(payload).starts_with("eyJ")) return 0;
        const std::size_t payload_end = part(payload);
        if (payload_end - payload < kShortestPart || payload_end >= s_.size() || s_[payload_end] != '.') return 0;
        std::size_t end = part(payload_end + 1);
        while (end + 1 < s_.size() && s_[end] == '.' && is_base64url_char(s_[end + 1])) end = part(end + 1);
        add(at, end);
        return end;
    }

    // A cloud access key id ("AKIA" and 16 capitals or digits), with the secret key written after it
    // ("AKIA…:secret"), as tools print the pair.
    std::size_t access_key(std::size_t at) {
        constexpr std::size_t kIdLength = 20;
        if (at + kIdLength > s_.size() || !is_access_key_prefix(s_.substr(at, 4))) return 0;
        for (std::size_t k = at + 4; k < at + kIdLength; ++k)
            if (!(is_digit(s_[k]) || (s_[k] >= 'A' && s_[k] <= 'Z'))) return 0;
        std::size_t end = at + kIdLength;
        if (end < s_.size() && is_base64url_char(s_[end])) return 0;
        // The secret key after it: after ":" as tools print the pair, or after "," "|" "/" ";" or a tab
        // (a credentials file's row, a pair, a path) when it has a secret key's 40 characters.
        constexpr std::size_t kSecretLength = 40;
        if (end + 1 < s_.size() && (s_[end] == ':' || s_[end] == ',' || s_[end] == '|' || s_[end] == '/' ||
                                    s_[end] == ';' || s_[end] == '\t')) {
            std::size_t e = end + 1;
            while (e < s_.size() && (is_letter(s_[e]) || is_digit(s_[e]) || s_[e] == '/' || s_[e] == '+' || s_[e] == '='))
                ++e;
            if (s_[end] == ':' ? e - end > 16 : e - end - 1 == kSecretLength) end = e;
        }
        add(at, end);
        return end;
    }

    // A payment card's number: 13 to 19 digits that pass the Luhn check, written whole or in groups of
    // three to six digits joined by single spaces or dashes, one kind of joint throughout, beginning with
    // a digit that card numbers begin with (2 to 6: a count of milliseconds since 1970 begins with 1).
    // Groups that follow a card's number are no part of it: the longest run of groups that is one goes.
    std::size_t card_number(std::size_t at) {
        constexpr std::size_t kFewest = 13, kMost = 19;
        char digits[kMost + 1];
        std::size_t count = 0, e = at, groups = 0, found = 0;
        char joint = 0;
        bool grouped = true;  // every group so far has three to six digits
        while (true) {
            const std::size_t group_begin = e;
            while (e < s_.size() && is_digit(s_[e]) && count <= kMost) digits[count++] = s_[e++];
            if (count > kMost || (e < s_.size() && is_digit(s_[e]))) break;
            const std::size_t group = e - group_begin;
            ++groups;
            grouped &= group >= 3 && group <= 6;
            const bool ends_word = e >= s_.size() || !(is_letter(s_[e]) || s_[e] == '_' ||
                                                        (s_[e] == '.' && e + 1 < s_.size() && is_digit(s_[e + 1])));
            if (count >= kFewest && ends_word && (groups == 1 || grouped) &&
                passes_luhn(std::string_view(digits, count)))
                found = e;
            if (!(e + 1 < s_.size() && (s_[e] == ' ' || s_[e] == '-') && is_digit(s_[e + 1]) &&
                  (joint == 0 || joint == s_[e])))
                break;
            joint = s_[e++];
        }
        if (found == 0) return 0;
        add(at, found);
        return found;
    }

    // "-pSECRET" on a line that runs a program whose "-p" takes the password attached ("mysql -u root
    // -phunter2"): a program of its own can mean anything by "-p".
    bool attached_password_at(std::size_t at) {
        if (s_.substr(at, 2) != "-p" || at + 2 >= s_.size() || white_at(at + 2) || !is_name_char(s_[at + 2]))
            return false;
        return at < password_program_line_end_;
    }
    std::size_t attached_password(std::size_t at) {
        std::size_t e = at + 2;
        while (e < s_.size() && !white_at(e) && !break_at(e)) e = next_char(s_, e).end;
        add(at + 2, e);
        return e;
    }

    // "scheme://user:password@host": the user-info goes, the host stays.
    std::size_t user_info(std::size_t colon) {
        std::size_t scheme = colon;
        while (scheme > 0 && (is_letter(s_[scheme - 1]) || is_digit(s_[scheme - 1]) || s_[scheme - 1] == '+' ||
                              s_[scheme - 1] == '.' || s_[scheme - 1] == '-'))
            --scheme;
        const std::size_t begin = colon + 3;
        if (scheme == colon || !is_letter(s_[scheme])) return begin;
        std::size_t end = begin, at_sign = std::string_view::npos;
        while (end < s_.size() && !((s_[end] == '/' || s_[end] == '?' || s_[end] == '#') && written_at(end)) &&
               !white_at(end) && !break_at(end)) {
            if (s_[end] == '@') at_sign = end;
            ++end;
        }
        if (at_sign == std::string_view::npos) return begin;
        add(begin, at_sign);
        return at_sign + 1;
    }

    std::size_t option_end(std::size_t at) const {
        while (at < s_.size() && is_name_char(s_[at])) ++at;
        return at;
    }
    bool user_option_at(std::size_t at) const {
        const std::string_view option = s_.substr(at, option_end(at) - at);
        return option == "-u" || option == "-U" || option == "--user" || option == "--proxy-user";
    }

    // "curl -u ann:hunter2", "--user=ann:hunter2", "--proxy-user ann:pw": the user and password go.
    std::size_t user_option(std::size_t at) {
        const std::size_t end = option_end(at);
        const std::size_t value = end < s_.size() && s_[end] == '=' ? end + 1 : skip_spaces(end);
        if (value == end) return end;
        std::size_t value_end = value;
        bool colon = false;
        while (value_end < s_.size() && !white_at(value_end) && !break_at(value_end)) colon |= s_[value_end++] == ':';
        if (colon) add(value, value_end);
        return std::max(value_end, end);
    }

    static constexpr std::string_view kLeftDouble = "\xE2\x80\x9C", kRightDouble = "\xE2\x80\x9D";
    static constexpr std::string_view kLeftSingle = "\xE2\x80\x98", kRightSingle = "\xE2\x80\x99";

    // How a name stands: between quotes ("'password'", "\"token\"", "\'otp\'", typographic ones) or
    // bracketed in them ("params['password']"), where its writing begins and where its separator may
    // begin.
    struct Written {
        std::size_t open;   // the name's first character, or its opening quote (and backslashes)
        std::size_t after;  // after the name, its closing quote and its bracket
        bool quoted;
    };
    Written written_name(std::size_t begin, std::size_t end) const {
        // Typographic quotes, as a word processor or a chat turns the ASCII ones.
        for (const auto& [left, right] : {std::pair{kLeftDouble, kRightDouble}, std::pair{kLeftSingle, kRightSingle}})
            if (s_.substr(0, begin).ends_with(left) && s_.substr(end).starts_with(right))
                return {begin - left.size(), end + right.size(), true};
        if (begin == 0 || !is_quote(s_[begin - 1]) || !written_at(begin - 1)) return {begin, end, false};
        const char q = s_[begin - 1];
        const std::size_t level = backslashes_before(begin - 1);
        std::size_t close = end;
        while (close < s_.size() && s_[close] == '\\') ++close;
        if (close >= s_.size() || s_[close] != q || close - end != level) return {begin, end, false};
        const std::size_t open = begin - 1 - level;
        std::size_t after = close + 1;
        if (open > 0 && s_[open - 1] == '[' && after < s_.size() && s_[after] == ']') ++after;
        return {open, after, true};
    }

    // Whether the name at `open` stands at the start of its line ("  password:", "- api_key:"), and how
    // far it is indented.
    std::optional<std::size_t> line_start_indent(std::size_t open) const {
        std::size_t b = open;
        if (b >= 2 && s_[b - 1] == ' ' && s_[b - 2] == '-') b -= 2;
        while (b > 0 && (s_[b - 1] == ' ' || s_[b - 1] == '\t')) --b;
        if (b > 0 && !is_line_break(static_cast<unsigned char>(s_[b - 1]))) return std::nullopt;
        return open - b;
    }

    // A name of an object's member: after "{", or after "," inside braces.
    bool member_name(std::size_t open) const {
        std::size_t b = open;
        while (b > 0 && (s_[b - 1] == ' ' || s_[b - 1] == '\t')) --b;
        if (b == 0) return false;
        return s_[b - 1] == '{' || (s_[b - 1] == ',' && !open_.empty() && open_.back() == kCurly);
    }

    // A name: when it says that a secret follows and a separator follows it, the value goes. The
    // separator is "=", ":" or "=>", with or without spaces around it; the value is quoted (to its
    // closing quote, escapes and all), bare (to white space, or to a character that ends it), or on
    // the lines below a "name:" that ends its line.
    std::size_t name_at(std::size_t begin) {
        std::size_t end = begin;
        while (end < s_.size() && is_name_char(s_[end])) ++end;
        const std::string_view name = s_.substr(begin, end - begin);
        if (takes_attached_password(name)) password_program_line_end_ = line_end(begin);
        const NameKind kind = classify_name(name);
        // The walk goes on inside a name that is none: a token may begin after its "[".
        if (kind == NameKind::other) return begin + 1;
        // A command line's option and its value: "--password hunter2".
        if (name.starts_with('-') && (begin == 0 || white_at(begin - 1)) && space_at(end)) {
            const std::size_t value = skip_spaces(end);
            if (value < s_.size() && s_[value] != '-' && !white_at(value) && !break_at(value)) {
                std::size_t e = value;
                while (e < s_.size() && !white_at(e) && !break_at(e)) e = next_char(s_, e).end;
                add(value, e);
                return e;
            }
        }
        const Written w = written_name(begin, end);
        track_to(w.open);
        const bool member = member_name(w.open);
        const char before = w.open > 0 ? s_[w.open - 1] : '\0';
        const bool query = before == '?' || before == '&' || before == '#';
        const std::size_t sep = skip_spaces(w.after);
        if (sep >= s_.size()) return end;
        const char sc = s_[sep];
        if (sc != '=' && sc != ':') return end;
        // "a == b", "net::ERR", "token://": no separator.
        if (s_.substr(sep, 2) == "==" || s_.substr(sep, 2) == "::" || s_.substr(sep, 3) == "://") return end;
        std::size_t value = sep + 1;
        if (sc == '=' && value < s_.size() && s_[value] == '>') ++value;
        const bool tight = sc == '=' && sep == w.after && !space_at(value);
        value = skip_spaces(value);
        track_to(value);
        if (kind == NameKind::authorization || kind == NameKind::cookie) return header_value(value, kind);
        if (value >= s_.size()) return value;
        // A private key as a value, also in quotes: whole, to its end line.
        const std::size_t key = is_quote(s_[value]) ? value + 1 : value;
        if (s_.substr(key).starts_with(kPemBegin))
            if (const std::size_t after = private_key(key)) return after;
        if (const auto open = quote_open(value)) return quoted_value(*open, kind);
        // "password: |" or "api_key:" at the end of its line: the value is on the lines below.
        if (sc == ':' && kind == NameKind::strong && block_start(value))
            if (const auto indent = line_start_indent(w.open)) return lines_below(value, *indent);
        const std::size_t e = bare_value(value, query);
        // A plain word's value in prose ("key: F5") stays unless it looks like a secret; the walk goes on
        // after it either way, so no part of the text is read for more than one name.
        if (kind != NameKind::weak || tight || w.quoted || member || looks_like_secret(s_.substr(value, e - value)))
            add(value, e);
        return e;
    }

    // A quote that opens a value at `at`: the position of its quote character and how many backslashes
    // escape it.
    struct QuoteOpen {
        std::size_t quote, level;
    };
    std::optional<QuoteOpen> quote_open(std::size_t at) const {
        std::size_t q = at;
        while (q < s_.size() && s_[q] == '\\') ++q;
        if (q >= s_.size() || !is_quote(s_[q]) || !written_at(q)) return std::nullopt;
        return QuoteOpen{q, q - at};
    }

    // A quoted value: to the same quote escaped as the opening one (a quote escaped once more is part of
    // it), or to the end of its line when it has none.
    std::size_t quoted_value(QuoteOpen q, NameKind kind) {
        const char quote = s_[q.quote];
        const std::size_t b = q.quote + 1;
        const std::size_t le = line_end(b);
        std::size_t close = b, slashes = 0, end = le, close_begin = le;
        for (; close < le; ++close) {
            if (s_[close] == '\\') {
                ++slashes;
                continue;
            }
            if (s_[close] == quote && written_at(close) &&
                (slashes == q.level || (q.level == 0 && slashes % 2 == 0))) {
                close_begin = close - q.level;
                end = close + 1;
                break;
            }
            slashes = 0;
        }
        if (kind == NameKind::authorization) credentials(b, trim_end(b, close_begin), false);
        else add(b, close_begin);
        return end;
    }

    // Whether the value of "name:" begins on the next line: nothing but a block's sign ("|", ">-") is
    // left on the name's line.
    bool block_start(std::size_t at) {
        const std::size_t le = line_end(at);
        std::size_t e = at;
        if (e < le && (s_[e] == '|' || s_[e] == '>')) {
            ++e;
            while (e < le && (s_[e] == '-' || s_[e] == '+' || is_digit(s_[e]))) ++e;
        }
        return trim_end(e, le) == e;
    }

    // The lines below a name that are indented deeper than it: each line's text goes.
    std::size_t lines_below(std::size_t at, std::size_t indent) {
        std::size_t last = at, e = line_end(at);
        while (e < s_.size()) {
            std::size_t b = next_char(s_, e).end;
            if (s_[e] == '\r' && b < s_.size() && s_[b] == '\n') ++b;
            const std::size_t first = skip_spaces(b);
            const std::size_t le = line_end(first);
            e = le;
            if (first == le) continue;
            if (first - b <= indent) break;
            add(first, trim_end(first, le));
            last = le;
        }
        return last;
    }

    // Where a value that begins at `b` ends, on its line: at a character that closes a bracket or a
    // quote opened before it (not one opened inside it), at written white space and at a quote when it
    // is `bare`, and where a bare value's list item or parameter ends.
    std::size_t value_end(std::size_t b, bool bare, bool query) {
        std::array<std::size_t, 4> inside{};
        const std::size_t le = line_end(b);
        std::size_t e = b;
        while (e < le) {
            const auto [c, next] = next_char(s_, e);
            if (bare && is_white_space(c) && t_.written(e, next)) break;
            if (c < 0x80 && written_at(e) && ends_at(e, inside, bare, query)) break;
            e = next;
        }
        return e;
    }
    bool ends_at(std::size_t e, std::array<std::size_t, 4>& inside, bool bare, bool query) const {
        const char c = s_[e];
        if (const auto d = opener(c)) {
            ++inside[*d];
            return false;
        }
        if (const auto d = closer(c)) {
            if (inside[*d] > 0) {
                --inside[*d];
                return false;
            }
            return is_open(*d);
        }
        const std::size_t q = c == '\\' ? e + 1 : e;
        if (q < s_.size() && is_quote(s_[q])) {
            const Delimiter d = quote_kind(q);
            // A bare value ends at a double quote or a backquote; an apostrophe ends it only when it
            // closes one that was open before it.
            if (bare && (d == kDouble || d == kGrave || d == kEscapedDouble)) return true;
            return is_open(d);
        }
        if (!bare) return false;
        switch (c) {
        case '&': return true;
        case ',': case ';': return ends_list_item(e);
        case '#': return query;
        default: return false;
        }
    }

    // A bare value: to written white space or the character that ends it; a form's value that holds
    // spaces goes on to the "&" that begins the next parameter.
    std::size_t bare_value(std::size_t b, bool query) {
        std::size_t end = value_end(b, true, query);
        if (white_at(end)) {
            const std::size_t stop = next_stop(end);
            if (stop < s_.size() && s_[stop] == '&' && next_parameter_at(stop + 1)) end = stop;
        }
        return end;
    }

    bool next_parameter_at(std::size_t at) const {
        std::size_t e = at;
        while (e < s_.size() && is_name_char(s_[e])) ++e;
        return e > at && e < s_.size() && s_[e] == '=';
    }

    // An Authorization or Cookie header's value: to the end of its line (or to what closes a bracket or a
    // quote opened before its name), or on the next line when its own line holds nothing (or only the
    // scheme).
    std::size_t header_value(std::size_t b, NameKind kind) {
        if (const auto open = quote_open(b)) return quoted_value(*open, kind);
        const std::size_t e = trim_end(b, value_end(b, false, false));
        if (kind == NameKind::cookie) {
            if (e > b) {
                add(b, e);
                return e;
            }
            const auto [nb, ne] = next_line(b);
            add(nb, ne);
            return std::max(e, ne);
        }
        return credentials(b, e, true);
    }

    // A scheme and its credentials in [b, e): the scheme stays, the credentials go.
    std::size_t credentials(std::size_t b, std::size_t e, bool may_go_on) {
        if (b >= e) {
            if (!may_go_on) return e;
            auto [nb, ne] = next_line(b);
            if (ne > nb) add(nb, ne);
            return std::max(e, ne);
        }
        std::size_t scheme_end = b;
        while (scheme_end < e && (is_name_char(s_[scheme_end]))) ++scheme_end;
        if (scheme_end == e) {
            // A lone word: a scheme whose credentials follow on the next line, or the credentials.
            if (may_go_on && is_auth_scheme(s_.substr(b, e - b))) {
                auto [nb, ne] = next_line(b);
                if (ne > nb) add(nb, ne);
                return std::max(e, ne);
            }
            add(b, e);
            return e;
        }
        if (scheme_end > b && is_letter(s_[b]) && (s_[scheme_end] == ' ' || s_[scheme_end] == '\t' ||
                                                   s_[scheme_end] == ':' || s_[scheme_end] == '=')) {
            const std::size_t creds = skip_spaces(scheme_end + (s_[scheme_end] == ':' || s_[scheme_end] == '=' ? 1 : 0));
            add(creds, e);
        } else {
            add(b, e);
        }
        return e;
    }
};

}  // namespace

std::optional<Traced> scan_secrets(TracedView t) { return SecretScan(t).run(); }

}  // namespace tt::redact
