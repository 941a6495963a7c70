#include "crash/redact_secrets.h"

#include <algorithm>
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

// Where a value written after its name ends, besides white space: at a character that closes it in a
// query, a form, a header list or a literal.
bool ends_value(char c) {
    switch (c) {
    case '&': case '#': case ',': case ';': case '\'': case '"': case '`':
    case '(': case ')': case '[': case ']': case '{': case '}': case '<': case '>': return true;
    default: return false;
    }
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
// their shape wherever they stand: private keys, JSON Web Tokens and cloud access keys. A value ends
// where it ends as written: an escaped "&", "#" or ";" is part of it. Every span is found by one walk
// over the text: each rule moves the walk past what it looked at, so the work is linear.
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
    // A "," that ends a value: before white space, the end of the line or another "name=". Other
    // commas stand inside the value ("apiKeys=k1,k2").
    bool ends_list_item(std::size_t comma) const {
        const std::size_t next = comma + 1;
        return next >= s_.size() || white_at(next) || break_at(next) || next_parameter_at(next) ||
               (next < s_.size() && ends_value(s_[next]));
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
        while (e < le && !(ends_value(s_[e]) && written_at(e) && (s_[e] != ',' || ends_list_item(e)))) ++e;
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
        if (end + 1 < s_.size() && s_[end] == ':') {
            std::size_t e = end + 1;
            while (e < s_.size() && (is_letter(s_[e]) || is_digit(s_[e]) || s_[e] == '/' || s_[e] == '+' || s_[e] == '='))
                ++e;
            if (e - end > 16) end = e;
        }
        add(at, end);
        return end;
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

    // A name: when it says that a secret follows and a separator follows it, the value goes.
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
        const bool quoted = begin > 0 && s_[begin - 1] == '\'' && end < s_.size() && s_[end] == '\'';
        const bool loose = kind != NameKind::weak || quoted;  // may stand apart from its separator
        std::size_t sep = quoted ? end + 1 : end;
        if (loose) sep = skip_spaces(sep);
        if (sep >= s_.size()) return end;
        const char sc = s_[sep];
        if (sc != '=' && sc != ':') return end;
        if (kind == NameKind::weak && sc == ':' && !quoted) return end;
        std::size_t value = sep + 1;
        if (sc == '=' && value < s_.size() && s_[value] == '>') ++value;
        value = skip_spaces(value);
        if (kind == NameKind::authorization || kind == NameKind::cookie) return header_value(value, kind);
        if (value >= s_.size()) return value;
        // A private key as a value, also in quotes: whole, to its end line.
        const std::size_t key = s_[value] == '\'' ? value + 1 : value;
        if (s_.substr(key).starts_with(kPemBegin))
            if (const std::size_t after = private_key(key)) return after;
        if (s_[value] == '\'') return quoted_value(value, NameKind::strong);
        return plain_value(value);
    }

    // A value in single quotes: to its closing quote, or to the end of its line when it has none.
    std::size_t quoted_value(std::size_t open, NameKind kind) {
        const std::size_t b = open + 1;
        const std::size_t le = line_end(b);
        std::size_t close = b;
        while (close < le && s_[close] != '\'') ++close;
        if (kind == NameKind::authorization) credentials(b, trim_end(b, close), false);
        else add(b, close);
        return close < le ? close + 1 : close;
    }

    // A value as it stands in a query, a form or a line: to written white space or to the character
    // that ends it; a form's value that holds spaces goes on to the "&" that begins the next parameter.
    std::size_t plain_value(std::size_t b) {
        const std::size_t stop = next_stop(b);
        std::size_t end = b;
        while (end < stop && !white_at(end)) end = next_char(s_, end).end;
        if (end < stop && s_[stop] == '&' && next_parameter_at(stop + 1)) end = stop;
        add(b, end);
        return end;
    }

    bool next_parameter_at(std::size_t at) const {
        std::size_t e = at;
        while (e < s_.size() && is_name_char(s_[e])) ++e;
        return e > at && e < s_.size() && s_[e] == '=';
    }

    // An Authorization or Cookie header's value: to the end of its line, or on the next line when its
    // own line holds nothing (or only the scheme).
    std::size_t header_value(std::size_t b, NameKind kind) {
        if (b < s_.size() && s_[b] == '\'') return quoted_value(b, kind);
        const std::size_t e = trim_end(b, line_end(b));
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
