#include "xero/callback_page.h"

#include <array>
#include <chrono>
#include <map>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "net/http.h"
#include "store/local_days.h"

namespace tt {

namespace {

// The fonts and the icon are inlined as Base64 data generated at build time from the front end's packages;
// a build without them (no front end) falls back to the browser's own faces.
#if TT_CALLBACK_PAGE_ASSETS
#include "callback_page_assets.h"
#else
constexpr std::string_view kFontPixel = "";
constexpr std::string_view kFontSans = "";
constexpr std::string_view kFontSansBold = "";
constexpr std::string_view kFontMono = "";
constexpr std::string_view kIcon = "";
#endif

constexpr std::string_view kHelpCentreUrl = "https://central.xero.com/s/article/Add-Xero-Projects";
constexpr std::string_view kAppVersion = TT_VERSION;

constexpr std::string_view kTemplate = R"html(<!DOCTYPE html>
<html lang="en-AU">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="dark">
<title>{{PAGE_TITLE}} · Ticktally</title>
<style>
@font-face { font-family: "Silkscreen"; src: url(data:font/woff2;base64,{{FONT_PIXEL}}) format("woff2"); }
@font-face { font-family: "IBM Plex Sans"; font-weight: 400; src: url(data:font/woff2;base64,{{FONT_SANS}}) format("woff2"); }
@font-face { font-family: "IBM Plex Sans"; font-weight: 600; src: url(data:font/woff2;base64,{{FONT_SANS_BOLD}}) format("woff2"); }
@font-face { font-family: "IBM Plex Mono"; font-weight: 400; src: url(data:font/woff2;base64,{{FONT_MONO}}) format("woff2"); }
:root { --ink: #172427; --ink-deep: #0a1112; --bone: #ede6d6; --fog: #c9d6d4; --muted: #9db2b0; --cream: #f1d59e;
  --cream-dark: #e6c485; --cream-light: #fbebc8; --card-ink: #1e1b16; --card-body: #3b342a; --brown: #5e5444;
  --tan: #b98a4e; --teal: #2f6b70; --teal-ink: #2f4a4d; --red: #d2422f; --rust: #8a3a22; }
body.ok { --accent: var(--teal); --kicker: var(--teal-ink); --shadow: var(--ink-deep); --tilt: -8deg; }
body.failed { --accent: var(--red); --kicker: var(--rust); --shadow: var(--red); --tilt: 8deg; }
body.ok .only-failed, body.failed .only-ok, [hidden] { display: none !important; }
body { margin: 0; background: var(--ink); color: var(--bone); font: 16px/1.5 "IBM Plex Sans", sans-serif; }
.pixel, h1, .kicker, .stamp { font-family: "Silkscreen", monospace; }
.brand { display: flex; align-items: center; gap: 10px; padding: 20px 24px; letter-spacing: 0.08em; }
.column { max-width: 560px; margin: 24px auto; padding: 0 16px; }
.card { position: relative; background: var(--cream); color: var(--card-ink); border: 3px solid var(--ink-deep);
  box-shadow: 10px 10px 0 var(--shadow); padding: 24px; }
.holes { display: flex; gap: 8px; margin-bottom: 16px; }
.holes span { width: 12px; height: 18px; border: 2px solid var(--tan); box-sizing: border-box; }
.holes span.ticked { background: var(--ink); }
.meta { display: flex; align-items: center; gap: 8px; }
.meta .square { width: 10px; height: 10px; background: var(--accent); }
.kicker { color: var(--kicker); }
.when { margin-left: auto; font-family: "IBM Plex Mono", monospace; text-align: right; }
.lead { color: var(--card-body); }
.tip, .next { border: 2px dashed var(--brown); padding: 12px; margin: 16px 0; }
.actions { display: flex; gap: 12px; justify-content: space-between; }
details pre { white-space: pre-wrap; font-family: "IBM Plex Mono", monospace; }
.stamp { position: absolute; top: -18px; right: -18px; color: var(--accent); border: 4px solid var(--accent);
  padding: 4px 10px; transform: rotate(var(--tilt)); animation: stamp 0.36s steps(3) 0.3s both; }
@keyframes stamp { from { transform: rotate(var(--tilt)) scale(1.6); opacity: 0; } to { transform: rotate(var(--tilt)) scale(1); opacity: 1; } }
@media (prefers-reduced-motion: reduce) { .stamp { animation: none; } }
.footnote { color: var(--muted); font-size: 14px; }
@media (max-width: 640px) { .card { padding: 16px; box-shadow: 6px 6px 0 var(--shadow); }
  .holes span { width: 10px; height: 15px; } .stamp { top: -12px; right: -8px; } .actions { flex-direction: column; } }
</style>
</head>
<body class="{{STATUS}}">
<div class="brand pixel"><img src="data:image/png;base64,{{ICON}}" width="32" height="32" alt=""> TICKTALLY</div>
<main class="column">
<section class="card" aria-labelledby="title">
<div class="holes" aria-hidden="true">{{HOLES}}</div>
<div class="meta"><span class="square"></span><span class="kicker">{{KICKER}}</span><span class="when">{{WHEN}}</span></div>
<h1 id="title">{{TITLE}}</h1>
<p class="lead">{{BODY}}</p>
<div class="next only-ok"><span role="img" aria-label="Ticktally {{TRAY}} icon">&#9632;</span>
Next, click Ticktally in your {{TRAY}} or press <kbd>{{SHORTCUT}}</kbd> to clock on.</div>
<div class="tip only-failed" {{TIP_HIDDEN}}><span aria-hidden="true">&#9432;</span> {{TIP}}</div>
<p class="actions"><span><span class="only-failed">Head back to Ticktally to try again. </span>You can close this tab.</span>
<a class="only-failed" href="{{HELP_URL}}" {{HELP_HIDDEN}}>How to add Xero Projects</a></p>
<details class="only-failed"><summary>ERROR DETAILS &#9662;</summary>
<pre id="details">{{DETAILS}}</pre>
<button id="copy" type="button">Copy details</button></details>
<div class="stamp">{{STAMP}}</div>
</section>
<p class="footnote">{{FOOTNOTE}}</p>
</main>
<script>
try { history.replaceState(null, "", "/callback"); } catch (e) {}
document.getElementById("copy").addEventListener("click", function () {
  var button = this, text = document.getElementById("details").textContent;
  function done() { button.textContent = "Copied"; }
  function fallback() {
    var range = document.createRange(); range.selectNodeContents(document.getElementById("details"));
    var selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range);
    try { document.execCommand("copy"); } catch (e) {}
    done();
  }
  if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(text).then(done, fallback);
  else fallback();
});
</script>
</body>
</html>
)html";

struct KindTexts {
    std::string_view status, page_title, kicker, title, stamp;
};

KindTexts texts_of(CallbackPageKind kind) {
    switch (kind) {
        case CallbackPageKind::Connected:
            return {"ok", "Connected to Xero", "XERO CONNECTION", "You're connected.", "CONNECTED"};
        case CallbackPageKind::Joined:
            return {"ok", "Joined your team", "TEAM SIGN-IN", "You're on the team.", "JOINED"};
        case CallbackPageKind::Cancelled:
            return {"failed", "Couldn't connect to Xero", "CONNECTION CANCELLED", "Xero access wasn’t allowed.", "VOID"};
        case CallbackPageKind::LinkExpired:
            return {"failed", "Couldn't connect to Xero", "LINK EXPIRED", "This sign-in link has expired.", "VOID"};
        case CallbackPageKind::ProjectsNeeded:
            return {"failed", "Couldn't connect to Xero", "XERO PROJECTS NEEDED",
                    "This organisation doesn’t have Xero Projects.", "VOID"};
        case CallbackPageKind::PermissionNeeded:
            return {"failed", "Couldn't connect to Xero", "PERMISSION NEEDED", "Your Xero user can’t connect apps.",
                    "VOID"};
        case CallbackPageKind::Failed:
            break;
    }
    return {"failed", "Couldn't connect to Xero", "CONNECTION FAILED", "Something went wrong connecting to Xero.",
            "VOID"};
}

std::string holes(bool success) {
    constexpr std::array<int, 7> kOk{1, 2, 4, 7, 8, 11, 13};
    constexpr std::array<int, 6> kFailed{0, 3, 5, 6, 9, 12};
    std::string out;
    for (int i = 0; i < 14; ++i) {
        bool ticked = false;
        if (success) {
            for (int h : kOk) ticked = ticked || h == i;
        } else {
            for (int h : kFailed) ticked = ticked || h == i;
        }
        out += ticked ? R"(<span class="ticked"></span>)" : "<span></span>";
    }
    return out;
}

// The address parses when it is http(s):// with a host and nothing that cannot stand in an address.
bool address_parses(std::string_view url) {
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    std::string_view rest;
    if (url.starts_with("https://"))
        rest = url.substr(8);
    else if (url.starts_with("http://"))
        rest = url.substr(7);
    else
        return false;
    const auto host = rest.substr(0, rest.find_first_of("/?#"));
    return !host.empty() && host.find_first_of("<>\"\\^`{|}") == std::string_view::npos;
}

std::string support_tip(std::string_view site, const std::string& details) {
    const std::string url = fmt::format("{}/support?topic={}&details={}", site, form_encode("xero"),
                                        form_encode(details));
    if (!address_parses(url)) return "If it keeps happening, copy the error details below and send them to us.";
    return fmt::format(
        R"(If it keeps happening, <a href="{}">contact support</a>. The error details below come with your message.)",
        html_escape(url));
}

// Replaces every {{NAME}} of the template in one pass: inserted text is never scanned again.
std::string fill(std::string_view tmpl, const std::map<std::string_view, std::string>& values) {
    std::string out;
    out.reserve(tmpl.size() + 4096);
    std::size_t pos = 0;
    while (pos < tmpl.size()) {
        const auto open = tmpl.find("{{", pos);
        if (open == std::string_view::npos) break;
        const auto close = tmpl.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        const auto name = tmpl.substr(open + 2, close - open - 2);
        const auto it = values.find(name);
        out.append(tmpl.substr(pos, open - pos));
        if (it != values.end()) {
            out += it->second;
        } else {
            out.append(tmpl.substr(open, close + 2 - open));
        }
        pos = close + 2;
    }
    out.append(tmpl.substr(pos));
    return out;
}

}  // namespace

LocalMoment local_moment_now(std::int64_t epoch_ms) {
    LocalMoment out{epoch_ms / 1000, 0};
    try {
        const auto info = local_zone()->get_info(date::sys_seconds{std::chrono::seconds{out.epoch_s}});
        out.utc_offset_s = static_cast<int>(info.offset.count());
    } catch (...) {
        out.utc_offset_s = 0;
    }
    return out;
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

date::local_seconds local_seconds_of(const LocalMoment& moment) {
    return date::local_seconds{std::chrono::seconds{moment.epoch_s + moment.utc_offset_s}};
}

// "5 Mar 2026 · 09:41": the day without a leading zero.
std::string short_when(const LocalMoment& moment) {
    const auto local = local_seconds_of(moment);
    const date::year_month_day ymd{date::floor<date::days>(local)};
    return fmt::format("{} {}", static_cast<unsigned>(ymd.day()), date::format("%b %Y · %H:%M", local));
}

}  // namespace

std::string rfc3339_local(const LocalMoment& moment) {
    const int offset = moment.utc_offset_s;
    const int magnitude = offset < 0 ? -offset : offset;
    return fmt::format("{}{}{:02d}:{:02d}", date::format("%Y-%m-%dT%H:%M:%S", local_seconds_of(moment)),
                       offset < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
}

std::string render_callback_page(const CallbackOutcome& outcome, bool team_sign_in, const LocalMoment& now,
                                 std::string_view site) {
    const auto* failure = std::get_if<CallbackFailure>(&outcome);
    const CallbackPageKind kind =
        failure ? failure->kind : (team_sign_in ? CallbackPageKind::Joined : CallbackPageKind::Connected);
    const KindTexts texts = texts_of(kind);

    std::string body;
    std::string tip;
    std::string footnote = "Nothing was saved or sent. Any time you've already tracked is safe on your computer.";
    std::string details;
    if (failure) {
        details = fmt::format("error: {}\nerror_description: {}\n", failure->error, failure->error_description);
        if (failure->organisation) details += fmt::format("organisation: {}\n", *failure->organisation);
        details += fmt::format("when: {}\napp: Ticktally {}", rfc3339_local(now), kAppVersion);
    }
    switch (kind) {
        case CallbackPageKind::Connected:
            body = fmt::format("Ticktally can now see the projects and tasks in <strong>{}</strong>. They're syncing to "
                               "{} now.",
                               html_escape(std::get<std::string>(outcome)), "this computer");
            footnote = "Ticktally reads your projects and tasks and writes time entries. Nothing else. You can "
                       "disconnect any time in Ticktally's settings or in Xero.";
            break;
        case CallbackPageKind::Joined:
            body = fmt::format("You've joined <strong>{}</strong>. Its projects and tasks are syncing to {} now.",
                               html_escape(std::get<std::string>(outcome)), "this computer");
            footnote = "Signing in only shared your name and email. Your team admin's Xero connection files your "
                       "time, under your name.";
            break;
        case CallbackPageKind::Cancelled:
            body = "It looks like you cancelled on Xero’s screen, so Ticktally didn’t get access. You can try again "
                   "whenever you’re ready.";
            break;
        case CallbackPageKind::LinkExpired:
            body = "Xero sign-in links only work once and only for a few minutes. Start again from Ticktally and "
                   "it’ll make a fresh one.";
            tip = "Seeing this after refreshing the page? That’s expected. Your earlier sign-in may already have "
                  "worked, so check Ticktally first.";
            break;
        case CallbackPageKind::ProjectsNeeded:
            body = fmt::format("Ticktally sends time to Xero Projects, and {} doesn’t have it turned on. Add Projects "
                               "to your Xero plan, or connect a different organisation.",
                               failure && failure->organisation ? html_escape(*failure->organisation)
                                                                : std::string("this organisation"));
            tip = "Xero accounting on its own isn’t enough. Projects is included in some Xero plans and available as "
                  "an add-on for others.";
            break;
        case CallbackPageKind::PermissionNeeded:
            body = "Xero only lets Standard, Advisor or Administrator users with the <b>Connected apps</b> permission "
                   "connect an app to an organisation. Ask one of your organisation’s Xero admins to tick Connected "
                   "apps on your user in Settings → Users, then try again.";
            tip = "Or connect a different organisation where you’re an admin. Every Xero login includes the Demo "
                  "Company, which is handy for trying Ticktally out.";
            break;
        case CallbackPageKind::Failed:
            body = "Xero signed you in, but Ticktally couldn’t finish connecting. Check your internet connection and "
                   "try again.";
            tip = support_tip(site, details);
            break;
    }

    const std::map<std::string_view, std::string> values{
        {"FONT_PIXEL", std::string(kFontPixel)},
        {"FONT_SANS", std::string(kFontSans)},
        {"FONT_SANS_BOLD", std::string(kFontSansBold)},
        {"FONT_MONO", std::string(kFontMono)},
        {"ICON", std::string(kIcon)},
        {"STATUS", std::string(texts.status)},
        {"PAGE_TITLE", std::string(texts.page_title)},
        {"HOLES", holes(failure == nullptr)},
        {"KICKER", std::string(texts.kicker)},
        {"WHEN", short_when(now)},
        {"TITLE", std::string(texts.title)},
        {"TRAY", "tray"},
        {"SHORTCUT", "Ctrl+Alt+Shift+P"},
        {"TIP_HIDDEN", tip.empty() ? "hidden" : ""},
        {"TIP", tip},
        {"HELP_URL", html_escape(kHelpCentreUrl)},
        {"HELP_HIDDEN", kind == CallbackPageKind::ProjectsNeeded ? "" : "hidden"},
        {"STAMP", std::string(texts.stamp)},
        {"FOOTNOTE", footnote},
        {"DETAILS", html_escape(details)},
        {"BODY", body},
    };
    return fill(kTemplate, values);
}

std::string callback_page_response(std::string_view page) {
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        page.size(), page);
}

}  // namespace tt
