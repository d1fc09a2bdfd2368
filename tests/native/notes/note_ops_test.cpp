/*
 * Runs the note commands against a throwaway repository from TempRepo and compares each result as
 * text through outcome(): "ok", "ok " followed by the content, or the error's text. Most refusal
 * checks take repo.snapshot() before the call and compare it after, so a refusal must both give
 * the expected message and leave the tree untouched. Folders, files and links made under
 * repo.base() sit beside the root, which gives each test a real outside target to reach for. The
 * permission test hands its calls to run_unprivileged, since mode bits bind only an unprivileged
 * user.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "commands/notes/notes_commands.h"
#include "notes/outcomes.h"
#include "notes/temp_repo.h"

namespace quorvex::notes {
namespace {

using testing::outcome;
using testing::TempRepo;

// read_note answers "ok " and the content, and write_note must then put the same bytes on disk,
// byte-order mark and CR LF included; for the empty text the expected read is just "ok ", which is
// still a success.
TEST(ReadWriteNote, KeepsEveryByte) {
  TempRepo repo;
  const std::string texts[] = {
      "\xEF\xBB\xBF# Title\r\nline\r\n",  // byte-order mark and CR LF
      "no newline at the end",
      "",
      "\xE7\xAC\x94\xE8\xAE\xB0\n\n\t trailing space \n",
  };
  // out.md is written over on every round, so reading back only the latest text also shows that
  // write_note replaces a longer earlier body instead of leaving its tail.
  for (const std::string& text : texts) {
    repo.file("in.md", text);
    EXPECT_EQ(outcome(read_note(repo.root(), "in.md")), "ok " + text);
    ASSERT_EQ(outcome(write_note(repo.root(), "out.md", text)), "ok");
    EXPECT_EQ(repo.read("out.md"), text);
  }
}

// "a/../b.md" shows that read_note accepts ".." and judges only where the path lands; a refusal
// names the resolved outside target, so the link out.md is reported as base/outside.md.
TEST(ReadNote, Refusals) {
  TempRepo repo;
  repo.dir("folder");
  repo.file("bad.md", "ok\xFF\xFE");
  repo.file("a/x.md", "x");
  repo.file("b.md", "b");
  repo.file("../outside.md", "secret");
  repo.link(repo.base() + "/outside.md", "out.md");
  struct Case {
    std::string rel;
    std::string expected;
  } cases[] = {
      {"missing.md", "io: No such file or directory (os error 2)"},
      {"folder", "io: Is a directory (os error 21)"},
      {"bad.md", "io: stream did not contain valid UTF-8"},
      {"a/../b.md", "ok b"},  // no lexical check: it stays inside
      {"../outside.md", "invalid path: " + repo.base() + "/outside.md"},
      {"out.md", "invalid path: " + repo.base() + "/outside.md"},
      {repo.base() + "/outside.md", "invalid path: " + repo.base() + "/outside.md"},
      {repo.root() + "/a/x.md", "ok x"},
  };
  // The relative path is streamed with each failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(outcome(read_note(repo.root(), c.rel)), c.expected) << c.rel;
}

// A FIFO named like a note (the tree lists it as one) is refused at once:
// an open that waited for its other end would hold the window for good.
TEST(ReadWriteNote, RefuseWhatIsNotAFileWithoutWaiting) {
  TempRepo repo;
  ASSERT_EQ(mkfifo(repo.at("pipe.md").c_str(), 0644), 0);
  repo.link("pipe.md", "to-pipe.md");
  // A Unix socket bound at sock.md leaves a socket entry in the tree, a third kind besides the
  // FIFO and the link to it that is not a regular file.
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, repo.at("sock.md").c_str(), sizeof address.sun_path - 1);
  // sizeof address covers the whole struct, so the name is taken from sun_path up to its
  // terminating nul, which strncpy with one byte short always leaves.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const char* rel : {"pipe.md", "to-pipe.md", "sock.md"}) {
    EXPECT_EQ(outcome(read_note(repo.root(), rel)), "io: 不是普通文件") << rel;
    EXPECT_EQ(outcome(write_note(repo.root(), rel, "x")), "io: 不是普通文件") << rel;
  }
  // With a reader at the other end the pipe opens for writing, and still gets nothing.
  int reader = open(repo.at("pipe.md").c_str(), O_RDONLY | O_NONBLOCK);
  // The reader is opened non-blocking so this open does not itself wait for a writer; once it is
  // there an open for writing would succeed, so the refusal below must come from the kind check
  // and not from a failed open.
  ASSERT_GE(reader, 0);
  EXPECT_EQ(outcome(write_note(repo.root(), "pipe.md", "x")), "io: 不是普通文件");
  char byte;
  // With no writer read gives 0, or -1 if one were still open; either way no "x" reached the pipe.
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
  close(sock);
}

// New parent folders are made as needed, and "a/../top.md" is accepted because a exists and the
// resolved target stays inside the root.
TEST(WriteNote, CreatesFoldersAndStaysInside) {
  TempRepo repo;
  repo.dir("a");
  repo.dir("../outside");
  repo.link(repo.base() + "/outside", "out");
  repo.link("missing.md", "gone.md");
  repo.file("../outside.md", "keep");
  // hard.md is a second name, inside the root, for the file outside.md beside it, so it has a link
  // count of two.
  ASSERT_EQ(link((repo.base() + "/outside.md").c_str(), repo.at("hard.md").c_str()), 0);
  EXPECT_EQ(outcome(write_note(repo.root(), "new/deep/n.md", "n")), "ok");
  EXPECT_EQ(repo.read("new/deep/n.md"), "n");
  EXPECT_EQ(outcome(write_note(repo.root(), "a/../top.md", "t")), "ok");
  EXPECT_EQ(repo.read("top.md"), "t");

  // Taken after the successful writes, so the loop checks only that the refusals change nothing.
  auto before = repo.snapshot();
  struct Case {
    std::string rel;
    std::string expected;
  } cases[] = {
      {"out/new/x.md", "invalid path: " + repo.base() + "/outside/new/x.md"},
      {"../escape.md", "invalid path: " + repo.base() + "/escape.md"},
      {"gone.md", "invalid path: " + repo.at("gone.md")},  // never written through
      {"missing/../x.md", "invalid path: " + repo.at("missing/../x.md")},
      // Another name of the same file, outside: neither name changes.
      {"hard.md", "io: 文件另有硬链接，写入会同时改动别处的同一文件，未写入"},
  };
  // "missing/../x.md" cannot be resolved through a folder that does not exist, so it is refused
  // with the joined path as given, while the outside cases name the resolved target.
  for (const auto& c : cases) EXPECT_EQ(outcome(write_note(repo.root(), c.rel, "x")), c.expected) << c.rel;
  EXPECT_EQ(repo.snapshot(), before);
  // The outside file still holds "keep", so the refused write to hard.md did not truncate it
  // either.
  EXPECT_EQ(outcome(read_note(repo.root(), "hard.md")), "ok keep");
  // With its other name gone it is a note like any other, written over in place.
  ASSERT_EQ(unlink((repo.base() + "/outside.md").c_str()), 0);
  // With outside.md unlinked, hard.md has a link count of one and the write goes through.
  EXPECT_EQ(outcome(write_note(repo.root(), "hard.md", "x")), "ok");
  EXPECT_EQ(repo.read("hard.md"), "x");
}

// Every refused command leaves the folder exactly as it was.
TEST(NoteOps, RefusalsChangeNothing) {
  // The table mixes refusals by text and by resolution: create, mkdir and rename reject ".."
  // lexically and echo the relative text, while paths through the outside link report the resolved
  // absolute target; a leading "/" is taken relative to the root and kept in the message, as
  // "/a.md" shows.
  TempRepo repo;
  repo.file("a.md", "a");
  repo.file("d/x.md", "x");
  repo.dir("f.md");
  repo.file("../outside/o.md", "o");
  repo.link(repo.base() + "/outside", "out");
  repo.link("missing", "gone.md");
  const std::string root = repo.root();
  struct Case {
    std::string name;
    std::function<Result<void>()> run;
    std::string expected;
  } cases[] = {
      {"create other extension", [&] { return create_note(root, "n.txt", ""); }, "仅支持创建 .md 笔记"},
      {"create .md and a space", [&] { return create_note(root, "n.md ", ""); }, "仅支持创建 .md 笔记"},
      {"create existing", [&] { return create_note(root, "/a.md", "new"); }, "文件已存在：/a.md"},
      {"create on a folder", [&] { return create_note(root, "f.md", ""); }, "文件已存在：f.md"},
      {"create with ..", [&] { return create_note(root, "d/../n.md", ""); }, "invalid path: d/../n.md"},
      {"create blank", [&] { return create_note(root, " / ", ""); }, "invalid path: 路径不能为空"},
      {"create through an outside link", [&] { return create_note(root, "out/n.md", ""); },
       "invalid path: " + repo.base() + "/outside/n.md"},
      {"create on a dangling link", [&] { return create_note(root, "gone.md", "x"); },
       "invalid path: " + repo.at("gone.md")},
      {"mkdir existing", [&] { return mkdir_note(root, "d"); }, "路径已存在：d"},
      {"mkdir existing note", [&] { return mkdir_note(root, "a.md"); }, "路径已存在：a.md"},
      {"mkdir with ..", [&] { return mkdir_note(root, "d/../e"); }, "invalid path: d/../e"},
      {"mkdir outside", [&] { return mkdir_note(root, "out/e"); },
       "invalid path: " + repo.base() + "/outside/e"},
      {"delete missing", [&] { return delete_path(root, "nope.md"); }, "不存在：nope.md"},
      {"delete without the leading space", [&] { return delete_path(root, " a.md"); }, "不存在： a.md"},
      {"delete a dangling link", [&] { return delete_path(root, "gone.md"); }, "不存在：gone.md"},
      {"delete outside", [&] { return delete_path(root, "out/o.md"); },
       "invalid path: " + repo.base() + "/outside/o.md"},
      {"delete the root", [&] { return delete_path(root, "."); }, "invalid path: ."},
      {"rename missing", [&] { return rename_path(root, "nope.md", "n.md"); }, "不存在：nope.md"},
      {"rename onto existing", [&] { return rename_path(root, "a.md", "/d/x.md"); }, "目标已存在：/d/x.md"},
      {"rename to outside", [&] { return rename_path(root, "a.md", "out/a.md"); },
       "invalid path: " + repo.base() + "/outside/a.md"},
      {"rename from outside", [&] { return rename_path(root, "out/o.md", "o.md"); },
       "invalid path: " + repo.base() + "/outside/o.md"},
      {"rename with ..", [&] { return rename_path(root, "a.md", "d/../b.md"); }, "invalid path: d/../b.md"},
  };
  // A fresh snapshot per case, so one case's side effect cannot hide behind another's.
  for (const auto& c : cases) {
    auto before = repo.snapshot();
    EXPECT_EQ(outcome(c.run()), c.expected) << c.name;
    EXPECT_EQ(repo.snapshot(), before) << c.name;
  }
  // "d/./" names the folder d, which goes as a whole.
  EXPECT_EQ(outcome(delete_path(root, "d/./")), "ok");
  // Deleting "d/./" removes d with its contents and leaves the sibling a.md in place.
  EXPECT_FALSE(repo.has("d"));
  EXPECT_TRUE(repo.has("a.md"));
}

// The .md check ignores case, a leading "/" is dropped from the stored name, spaces and
// backslashes stay in it, and the body is stored exactly as given.
TEST(CreateNote, WritesNewNotesInNewFolders) {
  TempRepo repo;
  for (const char* rel : {"x.MD", "y.Md", "new/deep/z.md", "/lead.md", " space .md", "a\\b.md"}) {
    EXPECT_EQ(outcome(create_note(repo.root(), rel, std::string("body of ") + rel)), "ok") << rel;
  }
  EXPECT_EQ(repo.read("new/deep/z.md"), "body of new/deep/z.md");
  // Created as "/lead.md", the note lands at the root as lead.md.
  EXPECT_EQ(repo.read("lead.md"), "body of /lead.md");
  EXPECT_EQ(repo.read(" space .md"), "body of  space .md");
  EXPECT_EQ(repo.read("a\\b.md"), "body of a\\b.md");
}

// mkdir_note makes every missing folder on the way; a folder may be called notes.md, and "e/./f/"
// creates just e/f.
TEST(MkdirNote, CreatesEveryMissingFolder) {
  TempRepo repo;
  repo.dir("a");
  EXPECT_EQ(outcome(mkdir_note(repo.root(), "a/b/c")), "ok");
  EXPECT_EQ(outcome(mkdir_note(repo.root(), "notes.md")), "ok");
  EXPECT_EQ(outcome(mkdir_note(repo.root(), "e/./f/")), "ok");
  struct stat info;
  for (const char* rel : {"a/b/c", "notes.md", "e/f"}) {
    EXPECT_TRUE(stat(repo.at(rel).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) << rel;
  }
  repo.file("file.md");
  // A note in the middle of the path fails with ENOTDIR (20), not with a refusal text.
  EXPECT_EQ(outcome(mkdir_note(repo.root(), "file.md/sub")), "io: Not a directory (os error 20)");
}

TEST(DeletePath, RemovesNotesFoldersAndLinksOnly) {
  TempRepo repo;
  repo.file("d/x.md");
  repo.file("d/e/y.md");
  repo.file("keep/k.md", "k");
  repo.link("keep", "to-keep");
  repo.link("keep/k.md", "note-link.md");
  repo.file(" lead/a.md");
  repo.file("lead/a.md");
  repo.file("trail /a.md");
  repo.file("trail/a.md");
  for (const char* rel : {"d", "to-keep/", "note-link.md", " lead", "trail "}) {
    EXPECT_EQ(outcome(delete_path(repo.root(), rel)), "ok") << rel;
    EXPECT_FALSE(repo.has(rel)) << rel;
  }
  EXPECT_EQ(repo.read("keep/k.md"), "k");
  EXPECT_TRUE(repo.has("lead/a.md"));
  EXPECT_TRUE(repo.has("trail/a.md"));
}

// The destination needs no .md ending and its missing folders are created, as new/deep shows.
TEST(RenamePath, MovesNotesAndFolders) {
  TempRepo repo;
  repo.file("a.md", "a");
  repo.file("f/x.md", "x");
  repo.file(" lead.md", "space");
  repo.file("lead.md", "plain");
  EXPECT_EQ(outcome(rename_path(repo.root(), "a.md", "new/deep/b.txt")), "ok");
  EXPECT_EQ(repo.read("new/deep/b.txt"), "a");
  EXPECT_EQ(outcome(rename_path(repo.root(), "f", "g/f")), "ok");
  EXPECT_EQ(repo.read("g/f/x.md"), "x");
  EXPECT_EQ(outcome(rename_path(repo.root(), " lead.md", "moved.md")), "ok");
  EXPECT_EQ(repo.read("moved.md"), "space");
  EXPECT_EQ(repo.read("lead.md"), "plain");

  // A folder into its own subfolder: the system refuses, the new folders stay.
  EXPECT_EQ(outcome(rename_path(repo.root(), "g", "g/f/sub/g")), "io: Invalid argument (os error 22)");
  // The system refuses to move g into its own subfolder with EINVAL, but g/f/sub, made for the
  // destination before that call, is left behind.
  EXPECT_TRUE(repo.has("g/f/sub"));
  EXPECT_FALSE(repo.has("g/f/sub/g"));
  EXPECT_EQ(repo.read("g/f/x.md"), "x");
}

TEST(NoteOps, PermissionFailures) {
  TempRepo repo;
  repo.file("locked/n.md", "n");
  repo.file("secret.md", "s");
  // Mode 0 makes secret.md unreadable to nobody.
  chmod(repo.at("secret.md").c_str(), 0);
  // Mode 0555 lets nobody list and enter locked but not create, remove or rename inside it, so the
  // write, the new subfolder, the delete and the rename are all denied.
  chmod(repo.at("locked").c_str(), 0555);
  // The final write to top.md succeeding shows the unprivileged run can write at all, so the
  // denials above come from the modes.
  chmod(repo.root().c_str(), 0777);  // nobody may create at the top, not in locked
  std::string out = testing::run_unprivileged([&]() -> std::string {
    return outcome(read_note(repo.root(), "secret.md")) + "#" +
           outcome(write_note(repo.root(), "locked/n.md", "changed")) + "#" +
           outcome(write_note(repo.root(), "locked/deeper/n.md", "x")) + "#" +
           outcome(delete_path(repo.root(), "locked/n.md")) + "#" +
           outcome(rename_path(repo.root(), "locked/n.md", "n.md")) + "#" +
           outcome(write_note(repo.root(), "top.md", "t"));
  });
  EXPECT_EQ(out,
            "io: Permission denied (os error 13)#io: Permission denied (os error 13)#"
            "io: Permission denied (os error 13)#io: Permission denied (os error 13)#"
            "io: Permission denied (os error 13)#ok");
  // Every denied change left locked as it was: the note is unchanged and no deeper folder was
  // made.
  EXPECT_EQ(repo.read("locked/n.md"), "n");
  EXPECT_FALSE(repo.has("locked/deeper"));
  EXPECT_EQ(repo.read("top.md"), "t");
}

}  // namespace
}  // namespace quorvex::notes
