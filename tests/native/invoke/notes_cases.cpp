// The notes commands end to end through quorvex-invoke: argument decoding,
// the command, and the exact JSON the page would receive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "invoke/invoke_runner.h"
#include "notes/temp_repo.h"

namespace quorvex {
namespace {

using nlohmann::json;
using testing::run_invoke;

// One temporary repository serves every case, and the cases run in order with later ones depending
// on earlier writes. For example, the second read of new/w.md sees the preceding write_note, and
// rename_path later moves that file to moved/w.md.
TEST(InvokeNotes, EdgeCasesReachThePageExactly) {
  notes::testing::TempRepo repo;
  // Both .git and .obsidian hold files, yet neither appears in any expected listing below.
  repo.file(".git/HEAD", "ref: refs/heads/main\n");
  repo.file(".obsidian/x.md", "hidden");
  // Three leading bytes and CRLF line ends must come back from read_note unchanged, which is why
  // the expected JSON carries escaped \r\n.
  repo.file("a.md",
            "\xEF\xBB\xBF"
            "alpha\r\nbeta\r\n");
  repo.file("B.MD", "capital");
  repo.file("c.txt", "Readme");
  repo.file("d/inner.md", "see the Readme");
  // A backslash is an ordinary name character here. list_notes reports the path as a\b.md, while
  // list_all_notes reports the path a/b.md and keeps the name a\b.md.
  repo.file("a\\b.md", "backslash");
  // The trailing byte is not valid UTF-8, so bad.md still lists but read_note fails with an io
  // error, and the search for README does not report it.
  repo.file("bad.md", "Readme \xFF");
  // A file whose name is not UTF-8 is left out of listings. The folder is listed with its bad byte
  // replaced in the path and with an empty name.
  repo.file("odd/\xFF.md", "not a note");
  repo.dir("odd/bad\xFF");
  // The file lies outside the root and is reached only through the link out; every use of out is
  // refused with the resolved outside path in the message.
  repo.file("../outside/o.md", "outside");
  repo.link(repo.base() + "/outside", "out");
  // The link is made before its target exists. Once .git/config is written, cfg.md leads into the
  // git folder and is refused.
  repo.link(".git/config", "cfg.md");
  repo.file(".git/config", "[core]\n");
  const std::string root = repo.root();
  const std::string outside = repo.base() + "/outside";
  // Adds repoPath to each case's fields, so a case lists only its own fields; dump yields the
  // single JSON argument passed after the command name.
  auto args = [&](json fields) {
    fields["repoPath"] = root;
    return fields.dump();
  };

  // Listings put folders before files and sort by bytes, so B.MD precedes a.md. list_all_notes
  // keeps .md in any letter case and skips c.txt. The path /a.md counts as the existing a.md
  // inside the root rather than a file at the file system root.
  struct Case {
    std::string command;
    std::string args;
    std::string out;  // the final line without its line feed
  } cases[] = {
      {"list_notes", args({{"sub", nullptr}}),
       R"(ok [{"path":"d","name":"d","is_dir":true},{"path":"odd","name":"odd","is_dir":true},)"
       R"({"path":"B.MD","name":"B.MD","is_dir":false},)"
       R"({"path":"a.md","name":"a.md","is_dir":false},{"path":"a\\b.md","name":"a\\b.md","is_dir":false},)"
       R"({"path":"bad.md","name":"bad.md","is_dir":false}])"},
      {"list_notes", args({{"sub", "odd"}}),
       "ok [{\"path\":\"odd/bad\xEF\xBF\xBD\",\"name\":\"\",\"is_dir\":true}]"},
      {"list_notes", args({{"sub", "out"}}), "err \"invalid path: " + outside + "\""},
      {"list_all_notes", args(json::object()),
       R"(ok [{"path":"B.MD","name":"B.MD","is_dir":false},{"path":"a.md","name":"a.md","is_dir":false},)"
       R"({"path":"a/b.md","name":"a\\b.md","is_dir":false},{"path":"bad.md","name":"bad.md","is_dir":false},)"
       R"({"path":"d/inner.md","name":"inner.md","is_dir":false}])"},
      {"read_note", args({{"relPath", "a.md"}}),
       "ok \"\xEF\xBB\xBF"
       "alpha\\r\\nbeta\\r\\n\""},
      {"read_note", args({{"relPath", "bad.md"}}), R"(err "io: stream did not contain valid UTF-8")"},
      {"read_note", args({{"relPath", "d"}}), R"x(err "io: Is a directory (os error 21)")x"},
      {"read_note", args({{"relPath", "out/o.md"}}), "err \"invalid path: " + outside + "/o.md\""},
      {"write_note", args({{"relPath", "new/w.md"}, {"content", "\xEF\xBB\xBFx\r\n"}}), "ok null"},
      {"read_note", args({{"relPath", "new/w.md"}}), "ok \"\xEF\xBB\xBFx\\r\\n\""},
      {"write_note", args({{"relPath", "out/x.md"}, {"content", ""}}),
       "err \"invalid path: " + outside + "/x.md\""},
      // A page script must not reach the repository's own configuration.
      {"write_note", args({{"relPath", ".git/config"}, {"content", "[core]\n\tfsmonitor = touch pwned\n"}}),
       R"(err "invalid path: 仓库的 .git 目录不是笔记：.git/config")"},
      {"write_note", args({{"relPath", "cfg.md"}, {"content", "[core]\n\tfsmonitor = touch pwned\n"}}),
       R"(err "invalid path: 仓库的 .git 目录不是笔记：cfg.md")"},
      {"read_note", args({{"relPath", ".GIT/config"}}),
       R"(err "invalid path: 仓库的 .git 目录不是笔记：.GIT/config")"},
      {"create_note", args({{"relPath", "x.txt"}, {"content", ""}}), R"(err "仅支持创建 .md 笔记")"},
      {"create_note", args({{"relPath", "/a.md"}, {"content", ""}}), R"(err "文件已存在：/a.md")"},
      {"create_note", args({{"relPath", " / "}, {"content", ""}}), R"(err "invalid path: 路径不能为空")"},
      {"create_note", args({{"relPath", "../x.md"}, {"content", ""}}), R"(err "invalid path: ../x.md")"},
      {"create_note", args({{"relPath", "n/e/w.MD"}, {"content", "new"}}), "ok null"},
      {"mkdir_note", args({{"relPath", "d"}}), R"(err "路径已存在：d")"},
      {"mkdir_note", args({{"relPath", "m/n"}}), "ok null"},
      {"delete_path", args({{"relPath", "nope"}}), R"(err "不存在：nope")"},
      {"delete_path", args({{"relPath", "m"}}), "ok null"},
      {"rename_path", args({{"fromRel", "a.md"}, {"toRel", "d/inner.md"}}),
       R"(err "目标已存在：d/inner.md")"},
      {"rename_path", args({{"fromRel", "new/w.md"}, {"toRel", "moved/w.md"}}), "ok null"},
      {"search_notes", args({{"query", " r "}}), "ok []"},
      {"search_notes", args({{"query", "README"}}), R"(ok [{"path":"d/inner.md","name":"inner.md"}])"},
      {"search_notes", args({{"query", "a\\b"}}), R"(ok [{"path":"a\\b.md","name":"a\\b.md"}])"},
      {"search_notes", R"({"repoPath":"/nonexistent/quorvex","query":"xy"})",
       R"x(err "io: No such file or directory (os error 2)")x"},
  };
  // Search ignores case in content (README finds Readme) and also matches file names: a\b finds
  // a\b.md, whose text does not contain it.
  for (const auto& c : cases) {
    auto run = run_invoke({c.command, c.args});
    // The whole output must be exactly the one expected line.
    EXPECT_EQ(run.out, c.out + "\n") << c.command << " " << c.args;
    // The status is derived from the expected text: rfind at position 0 tests for the "ok "
    // prefix, giving 0; anything else must give 1.
    EXPECT_EQ(run.status, c.out.rfind("ok ", 0) == 0 ? 0 : 1) << c.command << " " << c.args;
  }
  // What the writes above left on disk, byte for byte.
  EXPECT_EQ(repo.read("moved/w.md"), "\xEF\xBB\xBFx\r\n");
  // create_note accepted the capital .MD extension and made the missing folders n and e.
  EXPECT_EQ(repo.read("n/e/w.MD"), "new");
  // mkdir_note made m/n, and delete_path then removed m together with n.
  EXPECT_FALSE(repo.has("m"));
  // The rename left nothing under the old name.
  EXPECT_FALSE(repo.has("new/w.md"));
  // Both refused writes, to .git/config directly and through cfg.md, left its text as created.
  EXPECT_EQ(repo.read(".git/config"), "[core]\n");
}

// Other git directories inside the notes folder, another name of a file
// outside it, and a linked folder walked under both its paths.
TEST(InvokeNotes, NestedGitDirectoriesHardLinksAndLinkedFolders) {
  notes::testing::TempRepo repo;
  // nested/.git is a file naming ../storegit/real as its git folder. That folder has HEAD, config,
  // objects and refs, so it is refused even though its name is not .git.
  repo.file("nested/.git", "gitdir: ../storegit/real\n");
  repo.file("storegit/real/HEAD", "ref: refs/heads/main\n");
  repo.file("storegit/real/config", "[core]\n");
  repo.dir("storegit/real/objects");
  repo.dir("storegit/real/refs");
  repo.file("d/x.md", "needle");
  // L leads to d, so d/x.md is reachable under two paths, and both listing and search report it
  // under each.
  repo.link("d", "L");
  repo.file("../outside.md", "keep");
  // hard.md becomes a second name for the file outside the root. write_note refuses a file with
  // another hard link, while the listing still shows hard.md.
  ASSERT_EQ(link((repo.base() + "/outside.md").c_str(), repo.at("hard.md").c_str()), 0);
  const std::string root = repo.root();
  auto args = [&](json fields) {
    fields["repoPath"] = root;
    return fields.dump();
  };
  struct Case {
    std::string command;
    std::string args;
    std::string out;
  } cases[] = {
      {"write_note",
       args({{"relPath", "storegit/real/config"}, {"content", "[core]\n\tfsmonitor = touch pwned\n"}}),
       R"(err "invalid path: 仓库的 .git 目录不是笔记：storegit/real/config")"},
      {"write_note",
       args({{"relPath", "storegit/real/hooks/pre-push"}, {"content", "#!/bin/sh\ntouch pwned\n"}}),
       R"(err "invalid path: 仓库的 .git 目录不是笔记：storegit/real/hooks/pre-push")"},
      {"read_note", args({{"relPath", "storegit/real/config"}}),
       R"(err "invalid path: 仓库的 .git 目录不是笔记：storegit/real/config")"},
      {"write_note", args({{"relPath", "hard.md"}, {"content", "x"}}),
       R"(err "io: 文件另有硬链接，写入会同时改动别处的同一文件，未写入")"},
      {"list_all_notes", args(json::object()),
       R"(ok [{"path":"L/x.md","name":"x.md","is_dir":false},{"path":"d/x.md","name":"x.md","is_dir":false},)"
       R"({"path":"hard.md","name":"hard.md","is_dir":false}])"},
      {"search_notes", args({{"query", "needle"}}),
       R"(ok [{"path":"L/x.md","name":"x.md"},{"path":"d/x.md","name":"x.md"}])"},
  };
  // Only the output is compared here; the status is not checked.
  for (const auto& c : cases) {
    auto run = run_invoke({c.command, c.args});
    EXPECT_EQ(run.out, c.out + "\n") << c.command << " " << c.args;
  }
  EXPECT_EQ(repo.read("storegit/real/config"), "[core]\n");
  // The refused hook write created no hooks folder on the way.
  EXPECT_FALSE(repo.has("storegit/real/hooks"));
  // hard.md shares its contents with the outside file, so reading it shows the outside text was
  // not changed.
  EXPECT_EQ(repo.read("hard.md"), "keep");
}

}  // namespace
}  // namespace quorvex
