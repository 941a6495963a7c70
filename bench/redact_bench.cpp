// The crash-report scrub, which runs on the reporter's thread for the window's errors: a one-word
// message of home-folder paths at 56,000 and 140,000 characters, a window error as it comes with its
// stack, a 64 KiB report of short words (the most words a report's stack may hold) and one of the
// shapes secrets are written in.
#include <benchmark/benchmark.h>

#include <string>

#include "crash/redact.h"

namespace tt {
namespace {

const ReportIdentity kAnn{"/home/annsmith", "annsmith"};

void scrub_repeatedly(benchmark::State& state, const std::string& text) {
    std::string out;
    for (auto _ : state) {
        out = scrub_report_text(text, kAnn);
        benchmark::DoNotOptimize(out);
    }
    state.counters["chars"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ScrubRepeatedHome(benchmark::State& state) {
    std::string text;
    while (text.size() + 7 <= static_cast<std::size_t>(state.range(0))) text += "/home/x";
    scrub_repeatedly(state, text);
}
BENCHMARK(BM_ScrubRepeatedHome)->Arg(56'000)->Arg(140'000)->Unit(benchmark::kMillisecond);

// A rejected token exchange as the window reports it: the message, then a stack of 40 frames from the
// bundle, with the request's address and body, an address and an escaped path among them.
std::string mixed_message() {
    std::string text =
        "TypeError: Cannot read properties of undefined (reading 'tenantId') after POST "
        "https://identity.xero.com/connect/token failed with 400: {'error': 'invalid_grant'} for body "
        "grant_type=authorization_code&code=Zx81bQ7mPq2LrT4v&redirect_uri=http%3A%2F%2Flocalhost%3A47615%2Fcallback"
        "&code_verifier=Q7w9E2r4T6y8u0i2o4p6a8s0d2f4g6h8 while signed in as ann.smith&#64;example.com, "
        "Authorization: Basic YW5uOmh1bnRlcjI=\n";
    for (int i = 0; i < 40; ++i) {
        text += "    at Object.handle" + std::to_string(i) +
                " (app://localhost/assets/index-4f9a2c1e.js:" + std::to_string(1200 + i * 37) + ":" +
                std::to_string(10 + i) + ")\n";
        if (i % 10 == 0) text += "    at file%3A%2F%2F%2Fhome%2Fannsmith%2F.local%2Flib%2Fticktally%2Fui.js:12:4\n";
    }
    return text;
}

void BM_ScrubMixedMessage(benchmark::State& state) {
    const std::string text = mixed_message();
    scrub_repeatedly(state, text);
}
BENCHMARK(BM_ScrubMixedMessage)->Unit(benchmark::kMicrosecond);

// Words of one to six letters with a digit or a punctuation mark now and then, as a long log line or a
// minified bundle's text reads: every word is a piece of its own for the rules.
void BM_ScrubShortWords(benchmark::State& state) {
    static constexpr std::string_view kWords[] = {"a", "of", "the", "init", "x1", "(ok)", "load", "to,", "it", "value:",
                                                  "b", "map", "id", "then", "err", "on;"};
    std::string text;
    for (std::size_t i = 0; text.size() < static_cast<std::size_t>(state.range(0)); ++i) {
        text += kWords[(i * 7) % std::size(kWords)];
        text += i % 13 == 12 ? '\n' : ' ';
    }
    text.resize(static_cast<std::size_t>(state.range(0)));
    scrub_repeatedly(state, text);
}
BENCHMARK(BM_ScrubShortWords)->Arg(64 * 1024)->Arg(140'000)->Unit(benchmark::kMillisecond);

// A 64 KiB report made of what the name rules and the shapes read: names of secrets in every writing
// (quoted, escaped, as members, on the lines below), values that hold brackets and quotes, stray quotes,
// card numbers and numbers that are none, escapes and cloud keys, over and over.
void BM_ScrubSecretShapes(benchmark::State& state) {
    static constexpr std::string_view kParts[] = {
        "login failed for {token: 'tk9fQ2xLm4'} ",
        "{\"username\":\"ann\",\"password\":73915046} ",
        "27\" monitor {\\'password\\': \\'Zx4Cv6Bn\\'} ",
        "DB_PASSWORD=Xk7#92mQp;(x)[y]{z} ",
        "\n  password: |\n    Hx8qL2mZw\n  api_key:\n    ak9Qw2Er7\n",
        "paid 4111 1111 1111 1111 at 1700000000000 ",
        "AKIAIOSFODNN7EXAMPLE,wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY ",
        "otp = 918273 session: s3ss10nAbQ key: F5 state: running ",
        "input_tokens=812 output_tokens=96 onmessage@blob:app://localhost/a.js:3:15 ",
        "((([[[ password=a( {{ \"\" '' `` %22 \\\" ",
    };
    std::string text;
    for (std::size_t i = 0; text.size() < static_cast<std::size_t>(state.range(0)); ++i) text += kParts[i % std::size(kParts)];
    text.resize(static_cast<std::size_t>(state.range(0)));
    scrub_repeatedly(state, text);
}
BENCHMARK(BM_ScrubSecretShapes)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tt

BENCHMARK_MAIN();
