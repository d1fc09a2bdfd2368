/*
 * dispatch_command looks the invocation's name up in a table of commands and hands a Call to that
 * entry's function, which lists the command's arguments as small descriptor values. Call::run
 * reads them in table order into a tuple, stops at the first refusal, then checks every whole text
 * for a NUL before calling the command with std::apply and answering through the invocation's
 * responder. Main-thread entries run and answer before dispatch_command returns; worker entries
 * move the invocation into a task on the runtime and read their arguments there. Each descriptor's
 * Value type is what the command receives in that position.
 */
#include "app/dispatcher.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/ai/ai_commands.h"
#include "commands/auth/auth_commands.h"
#include "commands/git/git_commands.h"
#include "commands/notes/notes_commands.h"
#include "support/json/compact_json.h"
#include "support/json/json_describe.h"

namespace quorvex {
namespace {

using nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Arguments. Each kind knows its key and how it is read from the record, with
// the bridge's refusal texts; a refusal is an AppError::message, whose text is
// the whole failure value.

struct Text {
  using Value = std::string;
  std::string_view key;
};
struct OptionalText {
  using Value = std::optional<std::string>;
  std::string_view key;
};
// A text that reaches the system as a C string (a path, a ref, an author, an
// e-mail, a message): a NUL inside would silently cut it short, and a path
// cut short names another file. Refused with the family's error of `kind`
// once every argument is read, before anything on disk is touched.
struct WholeText {
  using Value = std::string;
  std::string_view key;
  // Chooses the error of a refused NUL: InvalidPath gives invalid_path, any other kind the git
  // error.
  AppError::Kind kind;
};
struct OptionalWholeText {
  using Value = std::optional<std::string>;
  std::string_view key;
  AppError::Kind kind;
};
struct U64 {
  using Value = uint64_t;
  std::string_view key;
};
struct ChannelArg {
  using Value = std::shared_ptr<ChannelSender>;
  std::string_view key;
};
struct Messages {
  using Value = std::vector<ai::AiChatMessage>;
  std::string_view key;
};
// Lent by the application rather than read from the record.
struct Hosts {
  using Value = std::reference_wrapper<const GithubHosts>;
};
struct Cancel {
  using Value = std::reference_wrapper<ai::AiStreamCancel>;
};

// These builders let each table entry read as path("repoPath") or text("content") instead of
// spelling out the struct.
constexpr Text text(std::string_view key) {
  return {key};
}
constexpr OptionalText optional_text(std::string_view key) {
  return {key};
}
// path and git_text differ only in the error kind of a NUL refusal; text and optional_text carry
// no kind and are never checked for a NUL.
constexpr WholeText path(std::string_view key) {
  return {key, AppError::Kind::InvalidPath};
}
constexpr OptionalWholeText optional_path(std::string_view key) {
  return {key, AppError::Kind::InvalidPath};
}
constexpr WholeText git_text(std::string_view key) {
  return {key, AppError::Kind::Git};
}
constexpr U64 u64(std::string_view key) {
  return {key};
}
constexpr ChannelArg channel(std::string_view key) {
  return {key};
}
constexpr Messages messages(std::string_view key) {
  return {key};
}
constexpr Hosts hosts() {
  return {};
}
constexpr Cancel cancel() {
  return {};
}

// Results written straight out by Call::append_record.
template <class T>
constexpr bool kListing = false;
// True only for vectors of NoteEntry or SearchHit; every other result goes through a JSON tree.
template <class T>
constexpr bool kListing<std::vector<T>> =
    std::is_same_v<T, notes::NoteEntry> || std::is_same_v<T, notes::SearchHit>;

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// The same text serves both the invalid-path and the git error.
constexpr const char* kNulText = "data contained a nul byte that could not be represented as a string";

// One invocation while its command runs: reads its arguments, calls the
// command and answers.
class Call {
 public:
  // Both are held by reference, so the invocation and the state must outlive the Call.
  Call(const Invocation& invocation, AppState& state) : inv_(invocation), state_(state) {}

  // Reads the arguments in the table's order (the first refusal ends the
  // reading), refuses a NUL in a whole text, then calls `command` with the
  // values and answers with what it returns.
  template <class Command, class... Args>
  void run(Command command, Args... args) {
    // Set by the first read that fails; every read after it sees it set and skips decoding.
    std::optional<AppError> refused;
    // Braced initialisation evaluates left to right.
    std::tuple<typename Args::Value...> values{read(args, refused)...};
    // Runs only when every read succeeded, and walks the arguments in the same order, so the first
    // offending text in the table decides the error.
    if (!refused) refused = first_nul(std::index_sequence_for<Args...>{}, values, args...);
    if (refused) return respond_error(std::move(*refused));
    using Returned = decltype(std::apply(command, std::move(values)));
    if constexpr (std::is_void_v<Returned>) {
      std::apply(command, std::move(values));
      inv_.responder->respond(true, "null");
    } else {
      answer(std::apply(command, std::move(values)));
    }
  }

 private:
  // --- reading
  template <class Arg>
  typename Arg::Value read(const Arg& arg, std::optional<AppError>& refused) {
    // After a refusal nothing more is decoded, so only the first refusal's text reaches the page.
    if (refused) return {};
    auto value = decode(arg);
    if (!value.ok()) {
      refused = std::move(value).error();
      return {};
    }
    return std::move(value).value();
  }
  // These non-template overloads win over the template for Hosts and Cancel: the values are lent
  // from AppState and never refused.
  std::reference_wrapper<const GithubHosts> read(const Hosts&, std::optional<AppError>&) {
    return state_.github;
  }
  std::reference_wrapper<ai::AiStreamCancel> read(const Cancel&, std::optional<AppError>&) {
    return state_.cancel;
  }

  // The value under `key`, or nullptr when missing.
  const nlohmann::json* find(std::string_view key) const {
    const auto* record = std::get_if<nlohmann::json>(&inv_.body);
    // get_if yields nullptr for a RawBytes body; the decoders have already refused that case
    // before calling this.
    if (record == nullptr || !record->is_object()) return nullptr;  // a non-object has no keys
    auto it = record->find(key);
    return it == record->end() ? nullptr : &*it;
  }

  // The refusal is an AppError::message whose whole text is the failure value sent back, for
  // example "invalid args `token` for command `pull_repo`: ...".
  AppError refusal(std::string_view key, const std::string& reason) const {
    return AppError::message("invalid args `" + std::string(key) + "` for command `" + inv_.command +
                             "`: " + reason);
  }
  AppError missing(std::string_view key) const {
    return refusal(key, "command " + inv_.command + " missing required key " + std::string(key));
  }
  std::optional<AppError> refuse_bytes(std::string_view key) const {
    // Placed before the lookup in each decoder so a bytes payload is named as such rather than
    // reported as a missing key.
    if (!std::holds_alternative<RawBytes>(inv_.body)) return std::nullopt;
    return refusal(key, "command " + inv_.command + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  }

  Result<std::string> decode(const Text& arg) const {
    if (auto refused = refuse_bytes(arg.key)) return fail(*refused);
    const auto* value = find(arg.key);
    if (value == nullptr) return fail(missing(arg.key));
    if (!value->is_string()) return fail(refusal(arg.key, invalid_type_text(*value, "a string")));
    return value->get<std::string>();
  }
  // A whole text decodes like any text; its NUL check waits for first_nul, after all arguments are
  // read.
  Result<std::string> decode(const WholeText& arg) const { return decode(Text{arg.key}); }

  Result<std::optional<std::string>> decode(const OptionalText& arg) const {
    if (auto refused = refuse_bytes(arg.key)) return fail(*refused);
    const auto* value = find(arg.key);
    // A JSON null counts the same as a missing key.
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return fail(refusal(arg.key, invalid_type_text(*value, "a string")));
    return std::optional<std::string>(value->get<std::string>());
  }
  Result<std::optional<std::string>> decode(const OptionalWholeText& arg) const {
    return decode(OptionalText{arg.key});
  }

  Result<uint64_t> decode(const U64& arg) const {
    if (auto refused = refuse_bytes(arg.key)) return fail(*refused);
    const auto* value = find(arg.key);
    if (value == nullptr) return fail(missing(arg.key));
    // The JSON library may hold a non-negative number as signed, so 7 held either way gives 7,
    // while -3 is refused with its value described.
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    if (value->is_number_integer()) {
      int64_t n = value->get<int64_t>();
      if (n >= 0) return static_cast<uint64_t>(n);
      return fail(refusal(arg.key, "invalid value: " + describe_json_value(*value) + ", expected u64"));
    }
    return fail(refusal(arg.key, invalid_type_text(*value, "u64")));
  }

  Result<std::shared_ptr<ChannelSender>> decode(const ChannelArg& arg) const {
    // Missing, bytes-payload and non-string values keep the plain text refusals; only a malformed
    // string gets the channel refusal.
    auto raw = decode(Text{arg.key});
    if (!raw.ok()) return fail(std::move(raw).error());
    auto refuse = [&] {
      return AppError::message("invalid channel value `" + *raw +
                               "`, expected a string in the `__CHANNEL__:ID` format");
    };
    if (!raw->starts_with(kChannelPrefix)) return fail(refuse());
    std::string_view digits = std::string_view(*raw).substr(kChannelPrefix.size());
    uint32_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // The digits must be present, fit a uint32_t and be consumed entirely: "__CHANNEL__:42" gives
    // 42, while "__CHANNEL__:", "__CHANNEL__:4a" and "__CHANNEL__:-1" are refused.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return fail(refuse());
    // Even a well-formed id is refused when no page came with the invocation to bind it on.
    if (!inv_.page) return fail(refuse());
    return inv_.page->bind_channel(id);
  }

  Result<std::vector<ai::AiChatMessage>> decode(const Messages& arg) const {
    if (auto refused = refuse_bytes(arg.key)) return fail(*refused);
    const auto* value = find(arg.key);
    if (value == nullptr) return fail(missing(arg.key));
    auto read = ai::read_chat_messages(*value);
    // The reader's error text becomes the reason inside the usual refusal wording.
    if (!read.ok()) return fail(refusal(arg.key, read.error().text()));
    return std::move(read).value();
  }

  // --- the NUL check over whole texts, in the table's order
  static std::optional<AppError> nul_in(const WholeText& arg, const std::string& value) {
    // A std::string keeps its own length, so find sees a NUL anywhere inside it.
    if (value.find('\0') == std::string::npos) return std::nullopt;
    if (arg.kind == AppError::Kind::InvalidPath) return AppError::invalid_path(kNulText);
    return AppError::git(kNulText, 0, -1);
  }
  static std::optional<AppError> nul_in(const OptionalWholeText& arg,
                                        const std::optional<std::string>& value) {
    // An absent optional path has nothing to cut short.
    if (!value) return std::nullopt;
    return nul_in(WholeText{arg.key, arg.kind}, *value);
  }
  // Every other argument kind passes; the non-template overloads above are preferred for the two
  // whole-text kinds.
  template <class Arg, class Value>
  static std::optional<AppError> nul_in(const Arg&, const Value&) {
    return std::nullopt;
  }
  template <size_t... I, class Values, class... Args>
  static std::optional<AppError> first_nul(std::index_sequence<I...>, const Values& values,
                                           const Args&... args) {
    std::optional<AppError> found;
    ((found = found ? found : nul_in(args, std::get<I>(values))), ...);
    return found;
  }

  // --- answering
  void respond_error(AppError error) { inv_.responder->respond(false, json_string(error.text())); }

  // Listings can hold every note of the repository: written straight out
  // rather than through a JSON tree.
  static void append_record(std::string& out, const notes::NoteEntry& entry) {
    // Keys are written in the order path, name, is_dir; append_json_string does the escaping.
    out += "{\"path\":";
    append_json_string(out, entry.path);
    out += ",\"name\":";
    append_json_string(out, entry.name);
    out += ",\"is_dir\":";
    append_json_bool(out, entry.is_dir);
    out += '}';
  }
  static void append_record(std::string& out, const notes::SearchHit& hit) {
    out += "{\"path\":";
    append_json_string(out, hit.path);
    out += ",\"name\":";
    append_json_string(out, hit.name);
    out += '}';
  }
  template <class T>
  void answer(Result<T> result) {
    if (!result.ok()) return respond_error(std::move(result).error());
    if constexpr (std::is_void_v<T>) {
      inv_.responder->respond(true, "null");
    } else if constexpr (kListing<T>) {
      std::string out = "[";
      for (const auto& record : *result) {
        // The buffer holds only "[" until the first record, so every record but the first is
        // preceded by a comma: two hits give "[{...},{...}]", none gives "[]".
        if (out.size() > 1) out += ',';
        append_record(out, record);
      }
      out += ']';
      inv_.responder->respond(true, std::move(out));
    } else {
      // T must convert to ordered_json, which keeps keys in the order the conversion inserts them.
      inv_.responder->respond(true, compact_json(ordered_json(std::move(result).value())));
    }
  }

  const Invocation& inv_;
  AppState& state_;
};

// ---------------------------------------------------------------------------
// The command table: each command once, with where it runs, its arguments in
// the order they are read, and its function.

enum class Runs { OnMainThread, OnWorker };

// run is a plain function pointer, which the captureless lambdas of the table convert to, so the
// table can be constexpr.
struct Command {
  std::string_view name;
  Runs runs;
  void (*run)(Call& call);
};

// The order of descriptors in each entry is both the reading order and the parameter order of the
// command's function; a mismatch in type or order fails to compile in std::apply.
constexpr Command kCommands[] = {
    {"list_notes", Runs::OnMainThread,
     [](Call& c) { c.run(notes::list_notes, path("repoPath"), optional_path("sub")); }},
    {"list_all_notes", Runs::OnMainThread, [](Call& c) { c.run(notes::list_all_notes, path("repoPath")); }},
    {"read_note", Runs::OnMainThread,
     [](Call& c) { c.run(notes::read_note, path("repoPath"), path("relPath")); }},
    {"write_note", Runs::OnMainThread,
     [](Call& c) { c.run(notes::write_note, path("repoPath"), path("relPath"), text("content")); }},
    {"create_note", Runs::OnMainThread,
     [](Call& c) { c.run(notes::create_note, path("repoPath"), path("relPath"), text("content")); }},
    {"mkdir_note", Runs::OnMainThread,
     [](Call& c) { c.run(notes::mkdir_note, path("repoPath"), path("relPath")); }},
    {"delete_path", Runs::OnMainThread,
     [](Call& c) { c.run(notes::delete_path, path("repoPath"), path("relPath")); }},
    {"rename_path", Runs::OnMainThread,
     [](Call& c) { c.run(notes::rename_path, path("repoPath"), path("fromRel"), path("toRel")); }},
    {"search_notes", Runs::OnMainThread,
     [](Call& c) { c.run(notes::search_notes, path("repoPath"), text("query")); }},
    {"repo_status", Runs::OnMainThread, [](Call& c) { c.run(git::repo_status, git_text("repoPath")); }},
    {"pull_repo", Runs::OnMainThread,
     [](Call& c) { c.run(git::pull_repo, git_text("repoPath"), optional_text("token"), hosts()); }},
    {"commit_and_push", Runs::OnMainThread,
     [](Call& c) {
       // The message, author name and e-mail are whole texts checked for a NUL; the optional token
       // is not.
       c.run(git::commit_and_push, git_text("repoPath"), git_text("message"), git_text("authorName"),
             git_text("authorEmail"), optional_text("token"), hosts());
     }},
    {"clone_repo", Runs::OnMainThread,
     [](Call& c) {
       // The url and destination are whole texts checked for a NUL before clone_repo runs.
       c.run(git::clone_repo, git_text("url"), git_text("dest"), optional_text("token"), hosts());
     }},
    {"ai_stream_abort", Runs::OnMainThread, [](Call& c) { c.run(ai::ai_stream_abort, cancel()); }},
    {"start_device_flow", Runs::OnWorker,
     [](Call& c) { c.run(auth::start_device_flow, hosts(), text("clientId"), optional_text("scope")); }},
    {"poll_device_flow", Runs::OnWorker,
     [](Call& c) {
       // Runs on a worker, so the arguments, including the interval, are read there.
       c.run(auth::poll_device_flow, hosts(), text("clientId"), text("deviceCode"), u64("lastIntervalSecs"));
     }},
    {"fetch_github_user", Runs::OnWorker,
     [](Call& c) { c.run(auth::fetch_github_user, hosts(), text("token")); }},
    {"ai_stream_chat", Runs::OnWorker,
     [](Call& c) {
       // The channel is read first, so bind_channel has already run when a later argument of the
       // entry is refused.
       c.run(ai::ai_stream_chat, channel("onEvent"), cancel(), text("endpoint"), text("apiKey"),
             text("model"), messages("messages"));
     }},
};

// Linear search in table order; the first entry with the name wins.
const Command* select_command(std::string_view name) {
  for (const auto& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

}  // namespace

void dispatch_command(Invocation invocation, AppState& state) {
  const Command* command = select_command(invocation.command);
  if (command == nullptr) {
    // Unknown names are refused before any Call exists, with the text as a JSON string and the
    // flag false.
    invocation.responder->respond(false, json_string("Command " + invocation.command + " not found"));
    return;
  }
  if (command->runs == Runs::OnMainThread) {
    // The Call lives on this stack frame, which is why the command must answer before
    // dispatch_command returns.
    Call call(invocation, state);
    return command->run(call);
  }
  // Tasks read their own arguments on the worker.
  state.runtime.spawn([command, inv = std::move(invocation), &state] {
    // The lambda is not mutable, so the moved invocation is const here, which is all Call needs.
    Call call(inv, state);
    command->run(call);
  });
}

}  // namespace quorvex
