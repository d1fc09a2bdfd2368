#include "app/dispatcher.h"

#include <string_view>

#include "app/args.h"
#include "support/json/json_writer.h"
#include "commands/ai/ai_commands.h"
#include "commands/auth/auth_commands.h"
#include "commands/git/git_commands.h"
#include "commands/notes/notes_commands.h"

namespace quorvex {
namespace {

using nlohmann::ordered_json;

void answer_json(const Invocation& inv, const ordered_json& value) {
  // File names on disk need not be UTF-8; never let encoding fail the answer.
  inv.responder->respond(true, value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// Listings can hold every note of the repository: written straight out
// rather than through a JSON tree.
void append_record(std::string& out, const notes::NoteEntry& entry) {
  out += "{\"path\":";
  append_json_string(out, entry.path);
  out += ",\"name\":";
  append_json_string(out, entry.name);
  out += ",\"is_dir\":";
  append_json_bool(out, entry.is_dir);
  out += '}';
}

void append_record(std::string& out, const notes::SearchHit& hit) {
  out += "{\"path\":";
  append_json_string(out, hit.path);
  out += ",\"name\":";
  append_json_string(out, hit.name);
  out += '}';
}

template <class T>
concept DirectRecord = requires(std::string& out, const T& value) {
  append_record(out, value);
};

template <class T>
struct DirectList : std::false_type {};
template <class U>
struct DirectList<std::vector<U>> : std::bool_constant<DirectRecord<U>> {};

template <class T>
void answer(const Invocation& inv, Result<T> result) {
  if (!result.ok()) {
    inv.responder->respond(false, serialize_app_error(std::move(result).error()));
    return;
  }
  if constexpr (std::is_void_v<T>) {
    answer_json(inv, nullptr);
  } else if constexpr (DirectList<T>::value) {
    std::string out = "[";
    for (const auto& record : *result) {
      if (out.size() > 1) out += ',';
      append_record(out, record);
    }
    out += ']';
    inv.responder->respond(true, std::move(out));
  } else {
    answer_json(inv, ordered_json(std::move(result).value()));
  }
}

void refuse(const Invocation& inv, Refusal refusal) {
  inv.responder->respond(
      false, nlohmann::json(refusal.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Decode one argument into `var`, or refuse the invocation and stop.
#define ARG(var, expr)                             \
  auto var##_decoded = (expr);                     \
  if (!var##_decoded.ok()) {                       \
    refuse(inv, std::move(var##_decoded).error()); \
    return;                                        \
  }                                                \
  auto var = std::move(var##_decoded).value()

// Refuse the invocation when one of the texts holds a NUL.
#define WHOLE(kind, ...)                                                 \
  if (auto nul = refuse_nul(AppError::Kind::kind, {__VA_ARGS__})) {      \
    inv.responder->respond(false, serialize_app_error(std::move(*nul))); \
    return;                                                              \
  }

using Body = void (*)(const Invocation& inv, AppState& state);

// Synchronous bodies: run on the main thread inside the dispatcher.
void run_list_notes(const Invocation& inv, AppState&) {
  ArgReader args(inv);
  ARG(repo, args.text("repoPath"));
  ARG(sub, args.optional_text("sub"));
  WHOLE(InvalidPath, &repo)
  if (auto nul = refuse_nul(AppError::Kind::InvalidPath, sub)) {
    inv.responder->respond(false, serialize_app_error(std::move(*nul)));
    return;
  }
  answer(inv, notes::list_notes(repo, sub));
}

void run_list_all_notes(const Invocation& inv, AppState&) {
  ArgReader args(inv);
  ARG(repo, args.text("repoPath"));
  WHOLE(InvalidPath, &repo)
  answer(inv, notes::list_all_notes(repo));
}

void run_read_note(const Invocation& inv, AppState&) {
  ArgReader args(inv);
  ARG(repo, args.text("repoPath"));
  ARG(rel, args.text("relPath"));
  WHOLE(InvalidPath, &repo, &rel)
  answer(inv, notes::read_note(repo, rel));
}

void run_write_note(const Invocation& inv, AppState&) {
  ArgReader args(inv);
  ARG(repo, args.text("repoPath"));
  ARG(rel, args.text("relPath"));
  ARG(content, args.text("content"));
  WHOLE(InvalidPath, &repo, &rel)
  answer(inv, notes::write_note(repo, rel, content));
}

void run_create_note(const Invocation& inv, AppState&) {
  ArgReader args(inv);
  ARG(repo, args.text("repoPath"));
  ARG(rel, args.text("relPath"));
  ARG(content, args.text("content"));
  WHOLE(InvalidPath, &repo, &rel)
  answer(inv, notes::create_note(repo, rel, content));
}

void run_mkdir_note(const Invocation& inv, AppState&) {
  ArgReader args(inv);
  ARG(repo, args.text("repoPath"));
  ARG(rel, args.text("relPath"));
  WHOLE(InvalidPath, &repo, &rel)
  answer(inv, notes::mkdir_note(repo, rel));
}

void run_delete_path(const Invocation& inv, AppState&) {
  ArgReader args(inv);
  ARG(repo, args.text("repoPath"));
  ARG(rel, args.text("relPath"));
  WHOLE(InvalidPath, &repo, &rel)
  answer(inv, notes::delete_path(repo, rel));
}

void run_rename_path(const Invocation& inv, AppState&) {
  ArgReader args(inv);
  ARG(repo, args.text("repoPath"));
  ARG(from, args.text("fromRel"));
  ARG(to, args.text("toRel"));
  WHOLE(InvalidPath, &repo, &from, &to)
  answer(inv, notes::rename_path(repo, from, to));
}

void run_search_notes(const Invocation& inv, AppState&) {
  ArgReader args(inv);
  ARG(repo, args.text("repoPath"));
  ARG(query, args.text("query"));
  WHOLE(InvalidPath, &repo)
  answer(inv, notes::search_notes(repo, query));
}

void run_repo_status(const Invocation& inv, AppState&) {
  ArgReader args(inv);
  ARG(repo, args.text("repoPath"));
  WHOLE(Git, &repo)
  answer(inv, git::repo_status(repo));
}

void run_pull_repo(const Invocation& inv, AppState& state) {
  ArgReader args(inv);
  ARG(repo, args.text("repoPath"));
  ARG(token, args.optional_text("token"));
  WHOLE(Git, &repo)
  answer(inv, git::pull_repo(repo, token, state.github));
}

void run_commit_and_push(const Invocation& inv, AppState& state) {
  ArgReader args(inv);
  ARG(repo, args.text("repoPath"));
  ARG(message, args.text("message"));
  ARG(author_name, args.text("authorName"));
  ARG(author_email, args.text("authorEmail"));
  ARG(token, args.optional_text("token"));
  WHOLE(Git, &repo, &message, &author_name, &author_email)
  answer(inv, git::commit_and_push(repo, message, author_name, author_email, token, state.github));
}

void run_clone_repo(const Invocation& inv, AppState& state) {
  ArgReader args(inv);
  ARG(url, args.text("url"));
  ARG(dest, args.text("dest"));
  ARG(token, args.optional_text("token"));
  WHOLE(Git, &url, &dest)
  answer(inv, git::clone_repo(url, dest, token, state.github));
}

void run_ai_stream_abort(const Invocation& inv, AppState& state) {
  ai::ai_stream_abort(state.cancel);
  answer_json(inv, nullptr);
}

// Task bodies: run on a worker, decoding their own arguments there.
void run_start_device_flow(const Invocation& inv, AppState& state) {
  ArgReader args(inv);
  ARG(client_id, args.text("clientId"));
  ARG(scope, args.optional_text("scope"));
  answer(inv, auth::start_device_flow(state.github, client_id, scope));
}

void run_poll_device_flow(const Invocation& inv, AppState& state) {
  ArgReader args(inv);
  ARG(client_id, args.text("clientId"));
  ARG(device_code, args.text("deviceCode"));
  ARG(last_interval, args.u64("lastIntervalSecs"));
  answer(inv, auth::poll_device_flow(state.github, client_id, device_code, last_interval));
}

void run_fetch_github_user(const Invocation& inv, AppState& state) {
  ArgReader args(inv);
  ARG(token, args.text("token"));
  answer(inv, auth::fetch_github_user(state.github, token));
}

void run_ai_stream_chat(const Invocation& inv, AppState& state) {
  ArgReader args(inv);
  ARG(on_event, args.channel("onEvent"));
  ARG(endpoint, args.text("endpoint"));
  ARG(api_key, args.text("apiKey"));
  ARG(model, args.text("model"));
  ARG(messages, args.messages("messages"));
  ai::ai_stream_chat(on_event, state.cancel, endpoint, api_key, model, messages);
  answer_json(inv, nullptr);
}

#undef ARG
#undef WHOLE

struct Command {
  std::string_view name;
  Body body;
  bool task;
};

// Names grouped by length, so a lookup compares one length and at most four
// names' bytes.
const Command* select_command(std::string_view name) {
  static constexpr Command k9[] = {{"pull_repo", run_pull_repo, false}, {"read_note", run_read_note, false}};
  static constexpr Command k10[] = {{"clone_repo", run_clone_repo, false},
                                    {"list_notes", run_list_notes, false},
                                    {"write_note", run_write_note, false},
                                    {"mkdir_note", run_mkdir_note, false}};
  static constexpr Command k11[] = {{"repo_status", run_repo_status, false},
                                    {"create_note", run_create_note, false},
                                    {"delete_path", run_delete_path, false},
                                    {"rename_path", run_rename_path, false}};
  static constexpr Command k12[] = {{"search_notes", run_search_notes, false}};
  static constexpr Command k14[] = {{"ai_stream_chat", run_ai_stream_chat, true},
                                    {"list_all_notes", run_list_all_notes, false}};
  static constexpr Command k15[] = {{"ai_stream_abort", run_ai_stream_abort, false},
                                    {"commit_and_push", run_commit_and_push, false}};
  static constexpr Command k16[] = {{"poll_device_flow", run_poll_device_flow, true}};
  static constexpr Command k17[] = {{"start_device_flow", run_start_device_flow, true},
                                    {"fetch_github_user", run_fetch_github_user, true}};
  auto find_in = [name](const auto& group) -> const Command* {
    for (const auto& command : group)
      if (command.name == name) return &command;
    return nullptr;
  };
  switch (name.size()) {
    case 9: return find_in(k9);
    case 10: return find_in(k10);
    case 11: return find_in(k11);
    case 12: return find_in(k12);
    case 14: return find_in(k14);
    case 15: return find_in(k15);
    case 16: return find_in(k16);
    case 17: return find_in(k17);
    default: return nullptr;
  }
}

}  // namespace

bool dispatch_command(Invocation invocation, AppState& state) {
  const Command* command = select_command(invocation.command);
  if (command == nullptr) return false;
  if (!command->task) {
    command->body(invocation, state);
    return true;
  }
  Body body = command->body;
  state.runtime.spawn([body, inv = std::move(invocation), &state]() { body(inv, state); });
  return true;
}

}  // namespace quorvex
