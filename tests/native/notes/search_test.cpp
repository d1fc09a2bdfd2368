#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <random>

#include "commands/notes/notes_commands.h"
#include "commands/notes/search_match.h"
#include "notes/outcomes.h"
#include "notes/temp_repo.h"
#include "support/text/unicode_text.h"
#include "support/text/utf8.h"

namespace quorvex::notes {
namespace {

using testing::on_one_core;
using testing::outcome;
using testing::TempRepo;

bool has_several_cores() {
  cpu_set_t all;
  return sched_getaffinity(0, sizeof all, &all) == 0 && CPU_COUNT(&all) >= 2;
}

TEST(SearchNotes, MatchesNamesAndTextIgnoringCase) {
  TempRepo repo;
  repo.file("readme.md", "nothing here");
  repo.file("notes/guide.md", "see the Readme first");
  repo.file("Fruit.MD", "\xC3\x84pfel und Birnen");                                     // Äpfel
  repo.file("cjk.md", "\xE4\xBB\x8A\xE5\xA4\xA9\xE7\x9A\x84\xE7\xAC\x94\xE8\xAE\xB0");  // 今天的笔记
  repo.file("greek.md", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 end");                        // ΟΔΟΣ
  repo.file("lines.md", "line one\nline two\r\n");
  repo.file("bad.md", "needle \xFF");  // not UTF-8: found by its name only
  repo.file("a\\b.md", "backslash");
  repo.file("plain.txt", "needle");
  repo.file(".git/x.md", "needle");
  repo.file(".trash/y.md", "needle");
  repo.file(".scratch.md", "needle");
  repo.dir("folder.md");  // a folder is not a note
  const std::string all =
      "Fruit.MD|Fruit.MD\na\\b.md|a\\b.md\nbad.md|bad.md\ncjk.md|cjk.md\ngreek.md|greek.md\nlines.md|lines."
      "md\n"
      "notes/guide.md|guide.md\nreadme.md|readme.md\n";
  struct Case {
    std::string query;
    std::string expected;
  } cases[] = {
      {"r", ""},
      {" \t r \n", ""},
      {"PF", "Fruit.MD|Fruit.MD\n"},  // two letters are searched
      {"README", "notes/guide.md|guide.md\nreadme.md|readme.md\n"},
      {"\xC3\x84", "Fruit.MD|Fruit.MD\n"},      // Ä finds Ä
      {"\xC3\xA4PFEL", "Fruit.MD|Fruit.MD\n"},  // ÄPFEL
      {"fruit.md", "Fruit.MD|Fruit.MD\n"},
      {"\xE7\xAC\x94", "cjk.md|cjk.md\n"},  // one Chinese character: three bytes
      {"md", all},
      {"  md  ", all},
      {"needle", ""},
      {"bad", "bad.md|bad.md\n"},
      {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "greek.md|greek.md\n"},  // οδος with the final sigma
      {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", ""},                     // the ordinary small sigma
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "greek.md|greek.md\n"},  // lower-cased like the text
      {"ONE\nLINE", "lines.md|lines.md\n"},
      {"a\\b", "a\\b.md|a\\b.md\n"},
      {"backslash", "a\\b.md|a\\b.md\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(search_notes(repo.root(), c.query)), c.expected) << c.query;
}

TEST(SearchNotes, RootFailuresAndShortQueries) {
  TempRepo repo;
  repo.file("file.md", "x");
  EXPECT_EQ(outcome(search_notes(repo.at("missing"), "x")), "");
  EXPECT_EQ(outcome(search_notes(repo.at("missing"), "xy")), "io: No such file or directory (os error 2)");
  EXPECT_EQ(outcome(search_notes(repo.at("file.md"), "xy")), "io: Not a directory (os error 20)");
}

TEST(SearchNotes, EndsOnLinkLoopsAndNeverWaitsOnAPipe) {
  TempRepo repo;
  repo.file("a/n.md", "needle");
  repo.link("..", "a/up");
  repo.link(".", "self");
  ASSERT_EQ(mkfifo(repo.at("pipe.md").c_str(), 0644), 0);
  EXPECT_EQ(outcome(search_notes(repo.root(), "needle")), "a/n.md|n.md\n");
  EXPECT_EQ(outcome(search_notes(repo.root(), "pipe")), "pipe.md|pipe.md\n");
}

TEST(SearchNotes, UnreadableNoteIsFoundByItsNameOnly) {
  TempRepo repo;
  repo.file("secret.md", "needle");
  repo.file("open.md", "needle");
  chmod(repo.at("secret.md").c_str(), 0);
  std::string out = testing::run_unprivileged([&]() -> std::string {
    return outcome(search_notes(repo.root(), "needle")) + "#" + outcome(search_notes(repo.root(), "secret"));
  });
  EXPECT_EQ(out, "open.md|open.md\n#secret.md|secret.md\n");
}

// Many notes are read on several threads; the answer must be the one a
// single core gives, hit for hit and in the same order, whatever batch a
// hit fell in. Two folders whose names are not UTF-8 read alike, so their
// equal paths must keep the walk's order.
TEST(SearchNotes, ManyCoresAnswerAsOneCoreDoes) {
  TempRepo repo;
  std::vector<std::string> expected;
  for (int folder = 0; folder < 30; ++folder) {
    for (int note = 0; note < 25; ++note) {
      const int n = folder * 25 + note;
      const std::string dir = "f" + std::to_string(folder) + "/";
      std::string name = (n % 11 == 0 ? "NEEDLE-" : "note-") + std::to_string(n) + ".md";
      std::string text(2000 + n % 7 * 900, 'x');
      if (n % 7 == 0) text.replace(text.size() / 2, 6, n % 2 ? "NeEdLe" : "needle");
      repo.file(dir + name, text);
      if (n % 7 == 0 || n % 11 == 0) expected.push_back(dir + name);
      if ((n % 7 == 0 || n % 11 == 0) && folder == 2) expected.push_back("lf2/" + name);
    }
  }
  repo.file("\xFF/needle.md", "");
  repo.file("\xFE/needle.md", "");
  ASSERT_EQ(mkfifo(repo.at("f3/needle-pipe.md").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(repo.at("f4/pipe.md").c_str(), 0644), 0);
  repo.link("f2", "lf2");    // walked again under its own path
  repo.link("..", "f5/up");  // back up: not walked again

  if (!has_several_cores()) GTEST_SKIP() << "one core only";
  const auto many = search_notes(repo.root(), "needle");
  const auto single = on_one_core([&] { return search_notes(repo.root(), "needle"); });

  ASSERT_TRUE(many.ok() && single.ok());
  EXPECT_EQ(outcome(many), outcome(single));
  std::vector<std::string> found;
  for (const auto& hit : *many) {
    if (hit.path.starts_with("f") || hit.path.starts_with("lf")) found.push_back(hit.path);
  }
  expected.push_back("f3/needle-pipe.md");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  EXPECT_EQ(many->size(), expected.size() + 2);
}

// A folder mounted a second time inside the repository is one folder met by
// two paths, neither above the other: it is walked under both, by one core
// and shared out alike, every time.
TEST(SearchNotes, AFolderMountedTwiceIsWalkedUnderBothPaths) {
  if (!has_several_cores()) GTEST_SKIP() << "one core only";
  TempRepo repo;
  for (int n = 0; n < 40; ++n) repo.file("a/needle-" + std::to_string(n) + ".md", "x");
  for (int n = 0; n < 200; ++n)
    repo.file("f" + std::to_string(n % 8) + "/n" + std::to_string(n) + ".md", "x");
  repo.dir("b");
  const std::string out = testing::run_in_child([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no mounts";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(repo.at("a").c_str(), repo.at("b").c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "no mounts";
    const std::string single = on_one_core([&] { return outcome(search_notes(repo.root(), "needle")); });
    std::string differ;
    for (int round = 0; round < 10; ++round) {
      const std::string many = outcome(search_notes(repo.root(), "needle"));
      if (many != single) differ += "round " + std::to_string(round) + " began " + many.substr(0, 8) + "\n";
    }
    const auto lines = std::count(single.begin(), single.end(), '\n');
    const bool one_path = single.find("a/") == std::string::npos || single.find("b/") == std::string::npos;
    return std::to_string(lines) + (one_path ? " under one path\n" : " under both paths\n") + differ;
  });
  if (out == "no mounts") GTEST_SKIP() << "cannot mount here";
  EXPECT_EQ(out, "80 under both paths\n");
}

// Every note found by its text, under a limit of open files far below the
// number of hits: no note may stay open once it has been read.
TEST(SearchNotes, HitsHoldNoOpenFiles) {
  TempRepo repo;
  for (int n = 0; n < 400; ++n)
    repo.file("f" + std::to_string(n % 4) + "/n" + std::to_string(n) + ".md", "a needle");
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlimit low = limit;
  low.rlim_cur = 128;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto hits = search_notes(repo.root(), "needle");
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(hits->size(), 400u);
}

// The matcher skips lower-casing whole texts where it can prove the answer;
// it must agree with the plain definition on texts built to trip it.
TEST(LoweredQueryMatcher, AgreesWithLowerCasingEverything) {
  const std::string pieces[] = {"a",
                                "A",
                                "k",
                                "K",
                                "\xE2\x84\xAA" /* Kelvin */,
                                "i",
                                "I",
                                "\xC4\xB0" /* İ */,
                                "\xCC\x87" /* dot above */,
                                "\xCE\xA3" /* Σ */,
                                "\xCF\x83",
                                "\xCF\x82",
                                " ",
                                "'",
                                "\xE7\xAC\x94",
                                "\xE8\xAE\xB0",
                                "\xC3\x84",
                                "\xC3\xA4",
                                "\xC3\x9F",
                                "\xE1\xBA\x9E" /* ẞ */,
                                "1",
                                "-",
                                "\xEF\xBC\xA1" /* Ａ */,
                                "\xEF\xBD\x81",
                                "\n",
                                "\xFF"};
  std::mt19937 random(20261215);
  auto make = [&](size_t max_pieces) {
    std::string out;
    size_t count = 1 + random() % max_pieces;
    for (size_t i = 0; i < count; ++i) out += pieces[random() % std::size(pieces)];
    return out;
  };
  int checked = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string query = make(3);
    if (!text::is_valid_utf8(query)) continue;
    std::string lowered = text::unicode_lower(query);
    LoweredQueryMatcher matcher(lowered);
    for (int i = 0; i < 4; ++i) {
      std::string text = make(12);
      bool expected =
          text::is_valid_utf8(text) && text::unicode_lower(text).find(lowered) != std::string::npos;
      std::string buffer = text;
      ASSERT_EQ(matcher.matches_text(buffer.data(), buffer.size()), expected)
          << "query " << query << " text " << text;
      if (text::is_valid_utf8(text)) {
        ASSERT_EQ(matcher.matches_name(text), expected) << query << " / " << text;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 100000);
}

// The facts about the full lower-case mapping that the matcher's shortcuts
// rest on, checked against the ICU in use for every code point.
TEST(LoweredQueryMatcher, LowerCaseMappingFactsHold) {
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string one;
    UChar32 c = static_cast<UChar32>(cp);
    char bytes[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    one.assign(bytes, static_cast<size_t>(length));
    std::string lowered = text::unicode_lower(one);
    if (lowered == one) continue;
    for (size_t pos = 0; pos < lowered.size();) {
      char32_t out;
      size_t n = text::decode_utf8(lowered, pos, out);
      ASSERT_GT(n, 0u);
      // What lower-casing produces is lower-case, or U+0307.
      ASSERT_TRUE(out == 0x307 || u_hasBinaryProperty(static_cast<UChar32>(out), UCHAR_LOWERCASE))
          << std::hex << static_cast<uint32_t>(cp);
      // Only the Kelvin sign and U+0130 give ASCII.
      if (out < 0x80) {
        ASSERT_TRUE(cp == 0x212A || cp == 0x130) << std::hex << static_cast<uint32_t>(cp);
      }
      pos += n;
    }
  }
}

}  // namespace
}  // namespace quorvex::notes
