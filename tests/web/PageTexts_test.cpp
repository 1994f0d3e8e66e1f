// The page's words: every entry in all three languages, and the link's two
// states exactly as the window shows them (its catalogue's entries 6 and 7).

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "support/Files.h"
#include "texts/Catalogue.h"

namespace zorva {
namespace {

// Each language's entries as texts.js writes them: `  key: "text",`.
std::map<std::string, std::map<std::string, std::string>> pageWords() {
    // ZORVA_PAGE is the folder holding the page's texts.js.
    const std::string js = test::readBytes(ZORVA_PAGE "/texts.js");
    std::map<std::string, std::map<std::string, std::string>> words;
    // A block is a two-space-indented cs, en or de key; its lazy body ends at the first "\n  },".
    const std::regex block(R"(\n  (cs|en|de): \{\n([\s\S]*?)\n  \},)");
    // An entry is four spaces, a word key and a quoted text ending in a comma. Escapes inside the
    // quotes are kept as written, not unescaped.
    const std::regex entry(R"re(^    (\w+): "((?:[^"\\]|\\.)*)",$)re");
    for (std::sregex_iterator b(js.begin(), js.end(), block), end; b != end; ++b) {
        const std::string body = (*b)[2];
        std::size_t start = 0;
        // Every line of a body must match an entry, so a blank or malformed line fails the test.
        while (start < body.size()) {
            const std::size_t stop = std::min(body.find('\n', start), body.size());
            const std::string line = body.substr(start, stop - start);
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, entry)) << (*b)[1] << ": " << line;
            words[(*b)[1]][m[1]] = m[2];
            start = stop + 1;
        }
    }
    return words;
}

TEST(PageTexts, EveryEntryIsThereInEachLanguage) {
    const auto words = pageWords();
    ASSERT_EQ(words.size(), 3u);
    std::set<std::string> keys;
    for (const auto& [key, text] : words.at("en"))
        keys.insert(key);
    // The English keys are the reference set, and there must be more than 50 of them; every
    // language must have exactly these keys, each with a non-empty text.
    EXPECT_GT(keys.size(), 50u);
    for (const auto& [language, entries] : words) {
        std::set<std::string> theirs;
        for (const auto& [key, text] : entries) {
            theirs.insert(key);
            EXPECT_FALSE(text.empty()) << language << " " << key;
        }
        EXPECT_EQ(theirs, keys) << language;
    }
}

TEST(PageTexts, TheLinksStatesAreTheWindowsOwn) {
    const auto words = pageWords();
    Catalogue catalogue;
    // The catalogue is filled before any of its texts are read.
    catalogue.NaplnTexty();
    const char* languages[] = {"cs", "en", "de"};
    // Indices 0, 1 and 2 are paired with cs, en and de when asking the catalogue for its texts.
    for (int jazyk = 0; jazyk < 3; ++jazyk) {
        const auto& w = words.at(languages[jazyk]);
        EXPECT_EQ(w.at("connected"), catalogue.text(jazyk, txt::InConnection)) << jazyk;
        EXPECT_EQ(w.at("disconnected"), catalogue.text(jazyk, txt::NoConnection)) << jazyk;
    }
}

} // namespace
} // namespace zorva
