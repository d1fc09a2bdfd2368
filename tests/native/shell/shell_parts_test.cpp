// Invoke key, asset lookup, grants and scopes, event listeners.
#include <brotli/encode.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "shell/protocol/app_context.h"
#include "shell/protocol/assets.h"
#include "shell/protocol/event_hub.h"
#include "shell/protocol/fs_scope.h"
#include "shell/protocol/grants.h"
#include "shell/protocol/invoke_key.h"

namespace quorvex::shell {
namespace {

// Four bytes encode to five characters, so 16 bytes give 20. The eight zero bytes at the end of
// the array make up the second half. Two draws must differ.
TEST(InvokeKey, EncodesSixteenBytesAsTwentyCharacters) {
  // The Z85 reference vector: 86 4F D2 6F B5 59 F7 5B is "HelloWorld".
  std::array<uint8_t, 16> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(encode_invoke_key(bytes), "HelloWorld0000000000");
  std::string a = draw_invoke_key(), b = draw_invoke_key();
  EXPECT_EQ(a.size(), 20u);
  EXPECT_NE(a, b);
}

std::string brotli(const std::string& text) {
  // The size is an in/out value: the buffer capacity goes in, the compressed length comes out, and
  // resize trims the buffer to it.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// As the cases show, a path resolves to its own key, to the key with ".html" added, or to its
// folder's index.html. Anything else falls back to the page, including a path with "..".
TEST(Assets, LookupOrderEndsAtThePage) {
  std::vector<std::string> streams = {brotli("page"), brotli("script"), brotli("docs"), brotli("about")};
  auto blob = [&](int i) {
    return embedded::Blob{reinterpret_cast<const unsigned char*>(streams[i].data()), streams[i].size()};
  };
  const embedded::Asset table[] = {{"/index.html", blob(0)},
                                   {"/assets/index-abc.js", blob(1)},
                                   {"/docs/index.html", blob(2)},
                                   {"/about.html", blob(3)}};
  struct {
    const char* path;
    const char* content;
  } cases[] = {
      {"/", "page"},     {"/index", "page"},  {"/index.html", "page"},    {"/assets/index-abc.js", "script"},
      {"/docs", "docs"}, {"/about", "about"}, {"/no/such/thing", "page"}, {"/assets/../etc/passwd", "page"},
  };
  for (const auto& c : cases) {
    const auto* asset = find_asset(table, c.path);
    ASSERT_NE(asset, nullptr) << c.path;
    // value_or turns a failed decompression into a visible mismatch instead of throwing from
    // value().
    EXPECT_EQ(decompress_asset(*asset).value_or("<damaged>"), c.content) << c.path;
  }
  // Half a stream followed by junk must make decompression return nullopt, not partial text.
  std::string damaged = streams[1].substr(0, streams[1].size() / 2) + "xx";
  embedded::Asset broken{"/x.js", {reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size()}};
  EXPECT_FALSE(decompress_asset(broken).has_value());
}

// "/dir.d/noext" has a dot only in its folder name, and it must still fall back to the generic
// type.
TEST(Assets, ContentTypesByExtension) {
  struct {
    const char* key;
    const char* type;
  } cases[] = {{"/index.html", "text/html"},        {"/assets/index-1.js", "text/javascript"},
               {"/assets/index-1.css", "text/css"}, {"/fonts/KaTeX_Main.woff2", "font/woff2"},
               {"/a.svg", "image/svg+xml"},         {"/dir.d/noext", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

// Runs against the table the build really embeds: "/" must resolve to "/index.html", the page must
// contain the root div, and each "/assets/" reference must be in the table under exactly that key.
TEST(Assets, TheBuildEmbedsThePageAndItsFiles) {
  AppContext context = build_app_context();
  const auto* page = find_asset(context.assets, "/");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->key, "/index.html");
  auto html = decompress_asset(*page);
  ASSERT_TRUE(html.has_value());
  EXPECT_NE(html->find("<div id=\"root\">"), std::string::npos);
  // Every file the page refers to from its own origin is in the table.
  for (size_t at = html->find("/assets/"); at != std::string::npos; at = html->find("/assets/", at + 1)) {
    // The key runs from "/assets/" to the next double quote, so only references inside
    // double-quoted attributes are checked.
    std::string key = html->substr(at, html->find('"', at) - at);
    const auto* asset = find_asset(context.assets, key);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->key, key);
    EXPECT_TRUE(decompress_asset(*asset).has_value()) << key;
  }
  // 32 by 32 pixels at 4 RGBA bytes each gives 4096 bytes.
  EXPECT_EQ(context.icon_rgba.size, 32u * 32u * 4u);
  EXPECT_EQ(context.window.width, 1280);
  EXPECT_EQ(context.window.min_height, 600);
  EXPECT_FALSE(context.window.decorations);
}

TEST(Grants, TheResolvedSetIsThePagesOwn) {
  const GrantSet& grants = page_grants();
  std::set<std::string_view> modules;
  size_t shell_commands = 0;
  for (auto key : grants.commands) {
    if (!key.starts_with("plugin:secrets|")) ++shell_commands;
    // Skips the seven characters of "plugin:" and takes the text up to the first bar as the module
    // name. Without a bar, npos - 7 makes substr take the rest.
    modules.insert(key.substr(7, key.find('|') - 7));
  }
  EXPECT_EQ(shell_commands, 113u);
  EXPECT_EQ(modules.size(), 13u);  // twelve shell modules and plugins, and the credential facility
  // The fourth argument states that the call comes from the own page.
  for (auto key : {"plugin:dialog|open",
                   "plugin:dialog|message",
                   "plugin:event|listen",
                   "plugin:event|unlisten",
                   "plugin:opener|open_url",
                   "plugin:window|close",
                   "plugin:window|destroy",
                   "plugin:window|prevent_close",
                   "plugin:window|minimize",
                   "plugin:window|toggle_maximize",
                   "plugin:window|start_dragging",
                   "plugin:window|set_size",
                   "plugin:window|set_min_size",
                   "plugin:window|center",
                   "plugin:window|maximize",
                   "plugin:webview|internal_toggle_devtools",
                   "plugin:fs|read_text_file_lines_next",
                   "plugin:secrets|get",
                   "plugin:secrets|set",
                   "plugin:secrets|delete"})
    EXPECT_TRUE(is_allowed(grants, key, "main", true)) << key;
  // Near misses must fail: commands that were not granted in granted modules, a trailing space, a
  // capital P, and a command with no plugin prefix.
  for (auto key :
       {"plugin:window|set_title", "plugin:dialog|confirm", "plugin:dialog|ask", "plugin:fs|write_file",
        "plugin:shell|execute", "plugin:window|set_size ", "Plugin:window|set_size", "list_notes"})
    EXPECT_FALSE(is_allowed(grants, key, "main", true)) << key;
  // A granted key is still refused for another window label or from a page that is not the own
  // page.
  EXPECT_FALSE(is_allowed(grants, "plugin:window|set_size", "other", true));
  EXPECT_FALSE(is_allowed(grants, "plugin:window|set_size", "main", false));
}

// Schemes match regardless of case. A bare scheme, a URL holding a space or newline, and the empty
// string are all refused.
TEST(Grants, OpenerScopeTakesOnlyTheFourSchemes) {
  auto scope = page_grants().opener_scope;
  struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://github.com/login/device", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"mailto:a@b.c", true},
      {"tel:+123", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"quorvex://localhost/", false},
      {"https", false},
      {"https://a.b/ c", false},
      {"https://a.b/\nc", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_in_scope(scope, c.url), c.allowed) << c.url;
}

TEST(FsScope, OnlyTheApplicationsFoldersAndBelow) {
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path() / ("quorvex-scope-" + std::to_string(::getpid()));
  fs::create_directories(base / "app" / "sub");
  fs::create_directories(base / "outside");
  // A link left by an earlier run with the same pid is removed first, because
  // create_directory_symlink fails when the name exists.
  fs::remove(base / "app" / "escape");
  fs::create_directory_symlink(base / "outside", base / "app" / "escape");
  std::vector<fs::path> roots = {base / "app"};
  struct {
    fs::path path;
    bool allowed;
  } cases[] = {
      {base / "app", true},
      {base / "app" / "sub" / "x.json", true},
      {base / "app" / "new" / "deeper", true},
      {base / "app" / ".." / "outside", false},
      {base / "app" / "escape" / "x", false},
      {base / "apple", false},
      {base / "outside", false},
      {"app/sub", false},
  };
  // Allowed are the root and paths below it, even ones that do not exist yet. Refused are a ".."
  // leading out, a link to outside, a sibling whose name only starts with "app", and a relative
  // path.
  for (const auto& c : cases) EXPECT_EQ(path_in_scope(c.path, roots), c.allowed) << c.path;
  fs::remove_all(base);
}

// A path is used beneath the folder it was placed in: a link that appears
// after the check (here the place is built as the check found it, with the
// link put there afterwards) leads nowhere outside, for reads and for folders.
TEST(FsScope, APlaceIsOpenedBeneathItsRoot) {
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path() / ("quorvex-beneath-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "app" / "sub");
  fs::create_directories(base / "outside");
  { std::ofstream(base / "outside" / "secret") << "outside"; }
  { std::ofstream(base / "app" / "sub" / "note") << "inside"; }
  std::vector<fs::path> roots = {base / "app"};

  // place_in_scope splits the path into root and rest while "swapped" does not exist yet, so the
  // check passes.
  auto place = place_in_scope(base / "app" / "swapped" / "secret", roots);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->rest, fs::path("swapped") / "secret");
  fs::create_directory_symlink(base / "outside", base / "app" / "swapped");
  auto opened = open_in_scope(*place, O_RDONLY);
  // errno is read at once, before the EXPECT macros can make calls that change it.
  const int error = errno;
  EXPECT_FALSE(opened);
  EXPECT_EQ(error, EXDEV);
  // make_folder_in_scope returns an error number, 0 on success, instead of setting errno. With the
  // link in place it must refuse, and no folder may appear outside.
  EXPECT_EQ(make_folder_in_scope(ScopedPath{place->root, fs::path("swapped") / "made"}, true), EXDEV);
  EXPECT_FALSE(fs::exists(base / "outside" / "made"));

  // A link that stays inside is followed; the root itself and new folders below it.
  fs::create_directory_symlink("sub", base / "app" / "same");
  // The relative link "sub" resolves inside the root, so it is followed and the note's six bytes
  // are read.
  auto inside = open_in_scope(*place_in_scope(base / "app" / "same" / "note", roots), O_RDONLY);
  ASSERT_TRUE(inside);
  // The zeroed 16-byte buffer keeps the six bytes read NUL-terminated for EXPECT_STREQ.
  char text[16] = {};
  EXPECT_EQ(::read(inside.get(), text, sizeof text), 6);
  EXPECT_STREQ(text, "inside");
  // An empty rest opens the root itself.
  EXPECT_TRUE(open_in_scope(*place_in_scope(base / "app", roots), O_PATH | O_DIRECTORY));
  auto fresh = ScopedPath{base / "fresh", fs::path("a") / "b"};
  // Neither base/fresh nor its subfolders exist: without the parents flag the call gives ENOENT,
  // and with it a/b is built.
  EXPECT_EQ(make_folder_in_scope(fresh, false), ENOENT);
  EXPECT_EQ(make_folder_in_scope(fresh, true), 0);
  EXPECT_TRUE(fs::is_directory(base / "fresh" / "a" / "b"));
  EXPECT_EQ(make_folder_in_scope(fresh, false), 0);  // an existing folder is no failure
  fs::remove_all(base);
}

TEST(EventHub, DeliversToEachListenerOfTheEvent) {
  EventHub hub;
  // listen returns a listener id. unlisten removes an entry only when both the event name and the
  // id match.
  uint32_t a = hub.listen("menu:open_directory", 10);
  uint32_t b = hub.listen("menu:open_directory", 11);
  hub.listen("other", 12);
  ASSERT_EQ(hub.targets("menu:open_directory").size(), 2u);
  hub.unlisten("other", a);  // the wrong event name removes nothing
  EXPECT_EQ(hub.targets("menu:open_directory").size(), 2u);
  hub.unlisten("menu:open_directory", a);
  auto left = hub.targets("menu:open_directory");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].listener, b);
  EXPECT_EQ(left[0].handler, 11u);
  EXPECT_TRUE(hub.targets("nobody").empty());
  // The payload text is placed as JSON, so "null" becomes a JSON null beside the event name and
  // listener id.
  auto message = nlohmann::json::parse(EventHub::event_message("menu:open_directory", "null", b));
  EXPECT_EQ(message, nlohmann::json({{"event", "menu:open_directory"}, {"payload", nullptr}, {"id", b}}));
  // As the cases show, ASCII letters, '-', '/', '_' and ':' are accepted. An empty name, a space,
  // a quote and non-ASCII text are rejected.
  for (auto [name, ok] : {std::pair{"menu:open_directory", true},
                          {"a-b/c_d", true},
                          {"", false},
                          {"a b", false},
                          {"a\"b", false},
                          {"事件", false}})
    EXPECT_EQ(valid_event_name(name), ok) << name;
}

}  // namespace
}  // namespace quorvex::shell
