#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include "platform/assets.h"

namespace tt {
namespace {

#if TT_FRONT_END_EMBEDDED

// The keys that a page or stylesheet at `base` names, written as table keys.
std::set<std::string> referenced_keys(const std::string& text, const std::regex& pattern, const std::string& base) {
    std::set<std::string> keys;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        std::string ref = (*it)[1].str();
        if (ref.starts_with("data:")) continue;  // inline fonts, allowed by the page policy
        if (const auto cut = ref.find_first_of("?#"); cut != std::string::npos) ref.resize(cut);
        if (ref.starts_with("./")) ref.erase(0, 2);
        keys.insert(ref.starts_with("/") ? ref : base + ref);
    }
    return keys;
}

TEST(EmbeddedAssets, TableIsSortedAndEveryEntryDecompressesToItsPlainSize) {
    const auto table = embedded_assets();
    ASSERT_FALSE(table.empty());
    // Lookups bisect: the keys must be strictly increasing.
    EXPECT_TRUE(std::ranges::adjacent_find(table, std::ranges::greater_equal{}, &EmbeddedAsset::path) ==
                table.end());
    for (const auto& asset : table) {
        SCOPED_TRACE(asset.path);
        EXPECT_TRUE(asset.path.starts_with("/"));
        EXPECT_FALSE(asset.brotli.empty());
        EXPECT_EQ(find_embedded_asset(asset.path), &asset);
        const auto plain = load_embedded_asset(asset.path);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(plain->size(), asset.plain_size);
    }
}

TEST(EmbeddedAssets, EveryFileThePageAndItsStylesheetsNameIsInTheTable) {
    const auto page = load_embedded_asset("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);

    const std::regex page_ref(R"re((?:src|href)="([^"]+)")re");
    const auto from_page = referenced_keys(*page, page_ref, "/");
    const auto count = [](const std::set<std::string>& keys, std::string_view ext) {
        return std::ranges::count_if(keys, [&](const std::string& k) { return k.ends_with(ext); });
    };
    EXPECT_EQ(count(from_page, ".js"), 1);
    EXPECT_GE(count(from_page, ".css"), 1);

    const std::regex css_ref(R"re(url\(\s*['"]?([^'")\s]+)['"]?\s*\))re");
    std::set<std::string> fonts;
    for (const auto& key : from_page) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(key.starts_with("/assets/"));
        EXPECT_NE(find_embedded_asset(key), nullptr);
        if (!key.ends_with(".css")) continue;
        const auto css = load_embedded_asset(key);
        ASSERT_TRUE(css.has_value());
        for (const auto& ref : referenced_keys(*css, css_ref, "/assets/")) {
            EXPECT_NE(find_embedded_asset(ref), nullptr) << ref;
            fonts.insert(ref);
        }
    }
    // Every family of the theme ships as files, in both formats.
    for (const char* family : {"/assets/ibm-plex-sans-", "/assets/ibm-plex-mono-", "/assets/silkscreen-",
                               "/assets/vt323-"}) {
        SCOPED_TRACE(family);
        const auto of_family = [&](std::string_view ext) {
            return std::ranges::count_if(
                fonts, [&](const std::string& k) { return k.starts_with(family) && k.ends_with(ext); });
        };
        EXPECT_GE(of_family(".woff2"), 1);
        EXPECT_GE(of_family(".woff"), 1);
    }
}

#endif

TEST(EmbeddedAssets, LookupIsByTheExactPathOnly) {
    for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/index.html?window=about",
                             "/index.html#top", "//index.html", "/assets", "/assets/", "/assets/missing.js"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(find_embedded_asset(path), nullptr);
        EXPECT_FALSE(load_embedded_asset(path).has_value());
    }
#if TT_FRONT_END_EMBEDDED
    EXPECT_NE(find_embedded_asset("/index.html"), nullptr);
#else
    EXPECT_TRUE(embedded_assets().empty());
#endif
}

TEST(EmbeddedAssets, ContentTypeFollowsTheExtension) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-abc123.js", "text/javascript"},
        {"/assets/index-abc123.css", "text/css"},
        {"/assets/app-icon.png", "image/png"},
        {"/assets/logo.svg", "image/svg+xml"},
        {"/assets/vt323-latin-400-normal.woff", "font/woff"},
        {"/assets/vt323-latin-400-normal.woff2", "font/woff2"},
        {"/manifest.json", "application/json"},
        {"/favicon.ico", "image/x-icon"},
        {"/assets/Photo.PNG", "image/png"},
        {"/archive.tar.gz", "application/octet-stream"},  // the last extension counts
        {"/assets.css/readme", "application/octet-stream"},  // a dot in a folder name is no extension
        {"/index.html?window=about", "application/octet-stream"},  // callers strip the query first
        {"/Makefile", "application/octet-stream"},
        {"/assets/font.", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(content_type_for(c.path), c.type);
    }
}

}  // namespace
}  // namespace tt
