/*
 * Checks the bridge protocol helpers against a real JavaScriptCore context. js_string_literal and
 * callback_script must evaluate to exactly the text they were given and run nothing else.
 * render_bridge_script must fill in the invoke key as a literal, and parse_page_message must pass
 * only keyed invocations. reply_envelope must wrap results as JSON, and plugin names are split and
 * then judged against grants. Every test that evaluates script builds its own Js, so a global set
 * in one test cannot affect another.
 */
#include "shell/protocol/bridge_protocol.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <string>

#include "shell/protocol/plugin_call.h"

namespace quorvex::shell {
namespace {

// A real JavaScript engine is the referee for what a literal evaluates to.
class Js {
 public:
  // The context is held by a unique_ptr whose deleter is g_object_unref, so it is released when
  // the Js goes out of scope.
  Js() : ctx_(jsc_context_new(), g_object_unref) {}
  std::string eval(const std::string& script) {
    g_autoptr(JSCValue) v =
        jsc_context_evaluate(ctx_.get(), script.c_str(), static_cast<gssize>(script.size()));
    // A thrown error is reported as "exception: " plus its message instead of a value, so tests
    // can match it with starts_with.
    if (JSCException* e = jsc_context_get_exception(ctx_.get())) {
      std::string msg = std::string("exception: ") + jsc_exception_get_message(e);
      // Clearing the exception keeps a failed script from being reported again by the next eval in
      // the same context.
      jsc_context_clear_exception(ctx_.get());
      return msg;
    }
    g_autofree char* s = jsc_value_to_string(v);
    // A null string from the conversion becomes empty text, so the result can always be compared
    // as a std::string.
    return s ? s : "";
  }

 private:
  std::unique_ptr<JSCContext, decltype(&g_object_unref)> ctx_;
};

// Inputs that try to leave a string literal: closing quotes followed by code, an escaped backslash
// that would free the quote, a closing script tag, control bytes, raw separator characters, other
// quote kinds and template syntax, and non-ASCII text. Each escape attempt assigns
// globalThis.pwned, so any code that ran shows up as a defined type.
const std::string kNasty[] = {
    "plain",
    "",
    "\"); globalThis.pwned = 1; (\"",
    "\\\"); globalThis.pwned = 1; //",
    "</script><script>globalThis.pwned = 1</script>",
    "line\nbreak\rcarriage\ttab\x01\x1f\x7f",
    "\xe2\x80\xa8 separators \xe2\x80\xa9",
    "'single' `back` ${template}",
    "中文 ünïcödé 🙂",
};

// Each literal must evaluate back to its input and leave pwned undefined. It must also hold no
// "</", no raw separator bytes and no byte below 0x20, so it can be placed inside a script
// element.
TEST(JsStringLiteral, EvaluatesToTheTextAndNothingElse) {
  Js js;
  for (const auto& text : kNasty) {
    std::string literal = js_string_literal(text);
    EXPECT_EQ(js.eval("var got = " + literal + "; got"), text) << literal;
    EXPECT_EQ(js.eval("typeof globalThis.pwned"), "undefined") << literal;
    // Safe inside an HTML script element and in any JavaScript grammar.
    EXPECT_EQ(literal.find("</"), std::string::npos) << literal;
    EXPECT_EQ(literal.find("\xe2\x80\xa8"), std::string::npos) << literal;
    // Reading bytes as unsigned char lets UTF-8 bytes of 0x80 and above pass; only control bytes
    // fail.
    for (unsigned char c : literal) EXPECT_GE(c, 0x20) << literal;
  }
}

// Ill-formed input cannot come back unchanged, so the literal must evaluate to replacement
// characters in the UTF-8 form JSC returns. The last case has two cut-off sequences that each
// collapse into one replacement.
TEST(JsStringLiteral, MalformedUtf8BecomesReplacementCharacters) {
  Js js;
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xc3", "\xef\xbf\xbd"},                                  // truncated sequence
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong "/"
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      // One replacement per maximal subpart, as everywhere else.
      {"a\xe2\x82"
       "b\xf0\x9f\x99",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(js.eval(js_string_literal(c.in)), c.want);
}

// The stub runCallback stores the id and a re-serialized parse of the text. It therefore receives
// the JSON as a string argument and parses it itself, rather than the JSON being run as code.
TEST(CallbackScript, HandsTheJsonTextToTheCallbackUnchanged) {
  Js js;
  js.eval(
      "var window = { __QUORVEX__: { runCallback: function (id, text) {"
      " globalThis.got = id + ':' + JSON.stringify(JSON.parse(text)); } } };");
  for (const auto& text : kNasty) {
    std::string json = nlohmann::json({{"kind", "delta"}, {"text", text}}).dump();
    js.eval(callback_script(7, json));
    // dump(-1, ' ', false) gives compact output with non-ASCII left unescaped, to match the text
    // the stub builds with JSON.stringify.
    EXPECT_EQ(js.eval("got"), "7:" + nlohmann::json::parse(json).dump(-1, ' ', false)) << json;
    EXPECT_EQ(js.eval("typeof globalThis.pwned"), "undefined");
  }
  // A broken message cannot become code either: it stays a string the page fails to parse.
  js.eval("globalThis.got = 'none'");
  // Text that is not JSON must still arrive as a string. The stub's JSON.parse then throws, eval
  // reports the exception, and pwned stays undefined.
  EXPECT_TRUE(js.eval(callback_script(1, "1); globalThis.pwned = (1")).starts_with("exception:"));
  EXPECT_EQ(js.eval("typeof globalThis.pwned"), "undefined");
}

// The placeholder is replaced by a string literal of the key, so a key holding a quote and a
// closing script tag evaluates back to itself.
TEST(BridgeScript, TheKeyIsFilledInAsALiteral) {
  Js js;
  std::string script = render_bridge_script("var KEY = __QUORVEX_INVOKE_KEY__; KEY", "ab\"</script>");
  EXPECT_EQ(js.eval(script), "ab\"</script>");
}

// As the cases show, a message is accepted only when it is a JSON object whose key is a string
// equal to the given one, compared case for case, and it has a cmd. args may be left out.
TEST(PageMessage, OnlyInvocationsWithTheKeyGetThrough) {
  const std::string key = "k3y";
  struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {R"({"key":"k3y","cmd":"list_notes","args":{"repoPath":"/r"}})", true},
      {R"({"key":"k3y","cmd":"list_notes"})", true},
      {R"({"key":"K3Y","cmd":"list_notes","args":{}})", false},
      {R"({"cmd":"list_notes","args":{}})", false},
      {R"({"key":3,"cmd":"list_notes"})", false},
      {R"({"key":"k3y","args":{}})", false},
      {R"(["k3y","list_notes"])", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_page_message(c.text, key);
    EXPECT_EQ(parsed.ok(), c.accepted) << c.text;
  }
  auto parsed = parse_page_message(R"({"key":"k3y","cmd":"list_notes"})", key);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->command, "list_notes");
  // A missing args member is delivered as an empty object.
  EXPECT_EQ(parsed->args, nlohmann::json::object());
}

TEST(PageMessage, ALoneSurrogateOfAPageStringArrivesAsTheReplacementCharacter) {
  // JSON.stringify writes an unpaired UTF-16 half as its own escape; the
  // invocation was dropped, so a note holding one was never saved.
  struct {
    std::string sent;
    std::string text;
  } cases[] = {
      {R"(a\ud83d b)", "a\xEF\xBF\xBD b"},
      {R"(\ude00)", "\xEF\xBF\xBD"},
      {R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(end \udbff)", "end \xEF\xBF\xBD"},
      // An escaped backslash before "u" is text, not an escape.
      {R"(\\ud83d \ud83d)", "\\ud83d \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto parsed =
        parse_page_message(R"({"key":"k","cmd":"write_note","args":{"content":")" + c.sent + R"("}})", "k");
    ASSERT_TRUE(parsed.ok()) << c.sent;
    EXPECT_EQ(parsed->args["content"], c.text) << c.sent;
  }
  // Turning surrogates into replacement characters does not relax the other checks: a wrong key,
  // or a message missing its final brace, is still rejected.
  EXPECT_FALSE(parse_page_message(R"({"key":"other","cmd":"x","args":{"t":"\ud83d"}})", "k").ok());
  EXPECT_FALSE(parse_page_message(R"({"key":"k","cmd":"x","args":{"t":"\ud83d"})", "k").ok());
}

TEST(ReplyEnvelope, CarriesSuccessAndFailureAsJson) {
  // The value text is placed into the envelope as JSON: an array on success and a dumped string on
  // failure, and both parse back intact.
  auto ok = nlohmann::json::parse(reply_envelope(true, R"([{"name":"a"}])"));
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["value"][0]["name"], "a");
  auto err = nlohmann::json::parse(reply_envelope(false, nlohmann::json("git: \"x\"\nline").dump()));
  EXPECT_EQ(err["ok"], false);
  EXPECT_EQ(err["value"], "git: \"x\"\nline");
}

// Only the exact lowercase "plugin:" prefix counts. The rest splits at the first bar, an empty
// module is allowed, and a name with no bar gives two empty parts.
TEST(PluginCall, NamesSplitAtTheFirstBar) {
  struct {
    const char* name;
    std::optional<std::pair<std::string, std::string>> parts;
  } cases[] = {
      {"plugin:window|set_size", std::pair{"window", "set_size"}},
      {"plugin:a|b|c", std::pair{"a", "b|c"}},
      {"plugin:|x", std::pair{"", "x"}},
      {"plugin:window", std::pair{"", ""}},
      {"list_notes", std::nullopt},
      {"Plugin:window|x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parts = parse_plugin_name(c.name);
    ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.name;
    if (!parts) continue;
    EXPECT_EQ(parts->module, c.parts->first) << c.name;
    EXPECT_EQ(parts->command, c.parts->second) << c.name;
  }
}

TEST(PluginCall, GrantsDecideExceptForTheTestDriverOnOurPage) {
  constexpr std::string_view granted[] = {"plugin:window|set_size"};
  // Grants for the label "main" with one granted command; the third member is left empty.
  GrantSet grants{"main", granted, {}};
  using V = PluginVerdict;
  struct {
    const char* name;
    std::string_view label;
    bool own_page;
    bool automation_build;
    V verdict;
  } cases[] = {
      {"plugin:window|set_size", "main", true, false, V::Run},
      {"plugin:window|set_size", "main", false, false, V::Refuse},
      {"plugin:window|set_size", "other", true, false, V::Refuse},
      {"plugin:window|set_title", "main", true, false, V::Refuse},
      {"plugin:window", "main", true, false, V::Refuse},
      {"plugin:automation|activate_menu", "main", true, true, V::RunAutomation},
      {"plugin:automation|activate_menu", "main", false, true, V::Drop},
      {"plugin:automation|activate_menu", "main", true, false, V::Refuse},
  };
  for (const auto& c : cases) {
    auto parts = parse_plugin_name(c.name);
    ASSERT_TRUE(parts) << c.name;
    EXPECT_EQ(judge_plugin_call(c.name, *parts, grants, c.label, c.own_page, c.automation_build), c.verdict)
        << c.name << " own_page=" << c.own_page << " automation=" << c.automation_build;
  }
}

}  // namespace
}  // namespace quorvex::shell
