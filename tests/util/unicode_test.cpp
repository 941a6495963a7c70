#include <gtest/gtest.h>

#include <string>

#include "util/unicode.h"

namespace tt {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string kCoder = "\U0001F469\u200D\U0001F4BB";                     // 👩‍💻: woman, joiner, laptop
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";   // 👨‍👩‍👧: five characters
const std::string kNewZealand = "\U0001F1F3\U0001F1FF";                      // 🇳🇿: two regional letters
const std::string kAustralia = "\U0001F1E6\U0001F1FA";                       // 🇦🇺
const std::string kThumb = "\U0001F44D\U0001F3FD";                           // 👍🏽: with a skin tone

TEST(CutAtGrapheme, EndsWhereAReadersCharacterEnds) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t limit;
        std::string cut;
    } cases[] = {
        {"short enough", "Homepage", 80, "Homepage"},
        {"plain letters", "Homepage", 4, "Home"},
        {"nothing", "Homepage", 0, ""},
        {"empty", "", 3, ""},
        {"a joined emoji left out whole", "ab" + kCoder, 3, "ab"},
        {"a joined emoji left out whole, one short", "ab" + kCoder, 4, "ab"},
        {"a joined emoji kept whole", "ab" + kCoder + "c", 5, "ab" + kCoder},
        {"a first cluster longer than the limit", kFamily + "x", 4, ""},
        {"flags stay pairs", kNewZealand + kAustralia, 3, kNewZealand},
        {"flags stay pairs, one letter", kNewZealand, 1, ""},
        {"a skin tone stays with its hand", "ok " + kThumb, 4, "ok "},
        {"a combining accent stays with its letter", "Zoe\u0308 Ba\u0301ez", 3, "Zo"},
        {"an accent kept with its letter", "Zoe\u0308 Ba\u0301ez", 4, "Zoe\u0308"},
        {"a precomposed letter is one character", "Zo\u00eb!", 3, "Zo\u00eb"},
        {"Hangul jamo form one syllable", "\u1100\u1161\u11A8\u1100", 2, ""},
        {"a line end of CR LF stays whole", "ab\r\ncd", 3, "ab"},
        {"a joiner belongs to the letter before it", "ab\u200D", 2, "a"},
        // Invalid bytes are characters of their own: they cannot stretch the cut.
        {"invalid bytes", repeat("\x80", 10), 4, repeat("\x80", 4)},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_at_grapheme(c.text, c.limit), c.cut) << c.what;
}

// The bound in bytes: the longest start that fits and ends where a reader's character ends.
TEST(CutAtGrapheme, ABoundInBytesKeepsCharactersWhole) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t max_bytes;
        std::string cut;
    } cases[] = {
        {"short enough", "Homepage", 8, "Homepage"},
        {"plain letters", "Homepage", 4, "Home"},
        {"a skin tone of 8 bytes at the bound", "ok " + kThumb, 10, "ok "},
        {"a skin tone of 8 bytes within the bound", "ok " + kThumb + "!", 11, "ok " + kThumb},
        {"a two-byte letter at the bound", "Zo\u00eb", 3, "Zo"},
        {"an accent stays with its letter", "Zoe\u0308x", 4, "Zo"},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_at_grapheme_bytes(c.text, c.max_bytes), c.cut) << c.what;
    const std::string huge = "a" + repeat(kThumb, 1'000'000);
    EXPECT_EQ(cut_at_grapheme_bytes(huge, 16 * 1024), "a" + repeat(kThumb, 2'047));
}

TEST(CutAtGrapheme, AHugeTextIsCutFromItsStartAlone) {
    // A window title of a million joined emoji: only its start is looked at, and no emoji is split.
    const std::string title = "a" + repeat(kCoder, 1'000'000);
    EXPECT_EQ(cut_at_grapheme(title, 1'024), "a" + repeat(kCoder, 341));
    EXPECT_EQ(cut_at_grapheme(title, 1'023), "a" + repeat(kCoder, 340));
    // A cut is never longer than the same count of characters cut anywhere.
    const std::string broken = "ab\xE2\x82" + repeat("c", 10);
    EXPECT_LE(cut_at_grapheme(broken, 3).size(), first_chars(broken, 3).size());
    EXPECT_EQ(cut_at_grapheme(broken, 3), "ab");
}

}  // namespace
}  // namespace tt
