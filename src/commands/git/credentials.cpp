/*
 * Supplies libgit2 with credentials and push reports for remote operations. parse_remote_url
 * splits a remote URL into scheme, host, port and path, which are used both to check whether the
 * token may be offered and to build git's credential configuration keys. When libgit2 asks for a
 * credential, RemoteCallbacks::on_credentials tries, in turn, a token for the configured web host,
 * an SSH agent key, the configured credential helpers run as child processes, and the library's
 * default credential. on_push_update keeps the first refusal the remote reports so the push can
 * fail afterwards.
 */
#include "commands/git/credentials.h"

#include <arpa/inet.h>

#include <algorithm>
#include <sstream>

#include "commands/git/process.h"
#include "support/text/utf8.h"

namespace quorvex::git {
namespace {

// Folds ASCII only; bytes of 0x80 and above pass unchanged.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return text;
}

std::optional<int> default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// A configured text value; missing or not UTF-8 counts as missing.
std::optional<std::string> config_text(git_config* config, const std::string& key) {
  git_config_entry* raw = nullptr;
  if (git_config_get_entry(&raw, config, key.c_str()) != 0 || raw == nullptr) return std::nullopt;
  ConfigEntryPtr entry(raw);
  if (entry->value == nullptr || !text::is_valid_utf8(entry->value)) return std::nullopt;
  return std::string(entry->value);
}

std::optional<bool> config_bool(git_config* config, const std::string& key) {
  auto text = config_text(config, key);
  if (!text) return std::nullopt;
  int value = 0;
  // An unparsable value counts as missing, so a less specific key can still decide.
  if (git_config_parse_bool(&value, text->c_str()) != 0) return std::nullopt;
  return value != 0;
}

// The exact, host and global forms of one credential key, most specific first.
std::vector<std::string> credential_keys(const std::string& url, const UrlParts& parts,
                                         const std::string& name) {
  std::vector<std::string> keys = {"credential." + url + "." + name};
  if (parts.host_is_domain) keys.push_back("credential." + parts.scheme + "://" + parts.host + "." + name);
  keys.push_back("credential." + name);
  return keys;
}

// One helper's answer; nothing when it cannot run or does not succeed.
std::optional<HelperAnswer> run_helper(const std::string& command, const std::string& conversation) {
  ProcessRun run;
  // The helper reads the conversation on stdin and gets "get" as its last argument; running it
  // through sh keeps quoting and pipes in the configured command working.
  run.argv = {"sh", "-c", command + " get"};
  run.input = conversation;
  auto ran = run_process(run);
  if (!ran) {
    // Without a shell, run the command's own words.
    std::istringstream words(command);
    std::vector<std::string> argv;
    for (std::string word; words >> word;) argv.push_back(word);
    if (argv.empty()) return std::nullopt;
    argv.push_back("get");
    run.argv = std::move(argv);
    ran = run_process(run);
    if (!ran) return std::nullopt;
  }
  // A helper that fails or is killed gives no answer, and the caller moves on to the next one.
  if (!exited_successfully(ran->wait_status)) return std::nullopt;

  HelperAnswer answer;
  std::istringstream lines(ran->out);
  // Only username and password are read; a later line with the same key replaces an earlier one,
  // and a value that is not UTF-8 is ignored.
  for (std::string line; std::getline(lines, line);) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (!text::is_valid_utf8(value)) continue;
    if (key == "username") answer.username = value;
    if (key == "password") answer.password = value;
  }
  return answer;
}

// An unparsable remote URL has an empty host and so never matches; scheme, lowercased host and
// non-default port must all be equal.
bool offers_token(const std::string& url, const GithubHosts& hosts) {
  UrlParts remote = parse_remote_url(url);
  UrlParts web = parse_remote_url(hosts.web);
  return !remote.host.empty() && remote.scheme == web.scheme && remote.host == web.host &&
         remote.port == web.port;
}

}  // namespace

UrlParts parse_remote_url(const std::string& url) {
  UrlParts parts;
  size_t colon = url.find("://");
  // Any malformed part yields an empty UrlParts.
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = lower(url.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::all_of(scheme.begin(), scheme.end(),
                   [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; })) {
    return {};
  }
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Userinfo ends at the last '@', so "u@x@host" keeps "host".
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);

  std::string host = authority;
  std::string port_text;
  // A bracketed IPv6 host keeps its brackets; anything after ']' must be ':' followed by a port.
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return {};
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return {};
      port_text = authority.substr(close + 2);
    }
  } else if (size_t port_colon = authority.rfind(':'); port_colon != std::string::npos) {
    // The last colon splits off the port; "host:" leaves an empty port, which counts as none.
    host = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  if (host.empty()) return {};
  std::optional<int> port;
  if (!port_text.empty()) {
    // The five-digit limit keeps stoi in range; "8443" on https is kept, while "443" is dropped as
    // the default.
    if (port_text.size() > 5 || !std::all_of(port_text.begin(), port_text.end(), ::isdigit)) return {};
    int number = std::stoi(port_text);
    if (number > 65535) return {};
    if (number != default_port(scheme)) port = number;
  }

  parts.scheme = scheme;
  parts.host = lower(host);
  in_addr v4{};
  // A bracketed IPv6 or dotted IPv4 literal is not a domain and gets no host-wide credential key.
  parts.host_is_domain = parts.host[0] != '[' && inet_pton(AF_INET, parts.host.c_str(), &v4) != 1;
  parts.port = port;
  if (end != std::string::npos && url[end] == '/') {
    size_t path_end = url.find_first_of("?#", end);
    parts.path = url.substr(end + 1, path_end == std::string::npos ? std::string::npos : path_end - end - 1);
  }
  return parts;
}

// As with git's credential.helper: "!cmd" is a shell command, an absolute path runs as is, and
// "store" becomes "git credential-store".
std::string helper_command(const std::string& value) {
  if (value.empty()) return {};
  if (value[0] == '!') return value.substr(1);
  if (value[0] == '/' || value[0] == '\\') return value;
  return "git credential-" + value;
}

HelperAnswer ask_credential_helpers(git_config* config, const std::string& url,
                                    const std::optional<std::string>& username_from_url) {
  const UrlParts parts = parse_remote_url(url);
  auto first_text = [&](const std::string& name) -> std::optional<std::string> {
    for (const auto& key : credential_keys(url, parts, name)) {
      if (auto value = config_text(config, key)) return value;
    }
    return std::nullopt;
  };

  HelperAnswer found;
  // A user name in the URL wins over any configured credential.*.username.
  found.username = username_from_url ? username_from_url : first_text("username");

  std::vector<std::string> commands;
  // Each key form adds at most one helper, most specific first, and every helper is asked in that
  // order.
  for (const auto& key : credential_keys(url, parts, "helper")) {
    if (auto value = config_text(config, key)) {
      if (auto command = helper_command(*value); !command.empty()) commands.push_back(command);
    }
  }
  // With no helper, even a configured user name is dropped.
  if (commands.empty()) return {};

  bool use_path = false;
  // The first key form that holds a valid boolean decides whether the path is sent.
  for (const auto& key : credential_keys(url, parts, "useHttpPath")) {
    if (auto value = config_bool(config, key)) {
      use_path = *value;
      break;
    }
  }

  for (const auto& command : commands) {
    std::string conversation;
    if (!parts.scheme.empty()) conversation += "protocol=" + parts.scheme + "\n";
    if (!parts.host.empty()) {
      conversation += "host=" + parts.host;
      if (parts.port) conversation += ":" + std::to_string(*parts.port);
      conversation += "\n";
    }
    if (use_path && !parts.scheme.empty()) conversation += "path=" + parts.path + "\n";
    // The user name may come from an earlier helper's answer, so a later helper is asked for that
    // user's password.
    if (found.username) conversation += "username=" + *found.username + "\n";

    auto answer = run_helper(command, conversation);
    if (!answer) continue;
    if (!found.username) found.username = answer->username;
    if (!found.password) found.password = answer->password;
    if (found.username && found.password) return found;
  }
  // Only a complete pair is returned; a partial answer is discarded.
  return {};
}

RemoteCallbacks::RemoteCallbacks(ConfigPtr config, std::optional<std::string> token, GithubHosts hosts)
    : state_{std::move(token), std::move(config), std::move(hosts)} {
  git_remote_init_callbacks(&callbacks_, GIT_REMOTE_CALLBACKS_VERSION);
  callbacks_.credentials = &RemoteCallbacks::on_credentials;
  callbacks_.push_update_reference = &RemoteCallbacks::on_push_update;
  // libgit2 calls back into this object through payload, so it must stay at its address and alive
  // for as long as a remote call may use these callbacks.
  callbacks_.payload = this;
}

int RemoteCallbacks::on_credentials(git_credential** out, const char* url, const char* username_from_url,
                                    unsigned int allowed, void* payload) {
  auto* self = static_cast<RemoteCallbacks*>(payload);
  const CredentialState& state = self->state_;
  const std::string remote_url = url ? url : "";
  std::optional<std::string> url_user;
  if (username_from_url && *username_from_url) url_user = username_from_url;

  git_credential* credential = nullptr;
  // The credential constructors return 0 or a negative code, so 1 marks that no source has
  // answered yet.
  int result = 1;  // no answer yet
  // The token goes out only as plaintext user and password to the configured web host; otherwise
  // an SSH request is answered from the agent, with "git" as the user when the URL names none.
  if ((allowed & GIT_CREDENTIAL_USERPASS_PLAINTEXT) && state.token && offers_token(remote_url, state.hosts)) {
    result = git_credential_userpass_plaintext_new(&credential, "x-access-token", state.token->c_str());
  } else if (allowed & GIT_CREDENTIAL_SSH_KEY) {
    result = git_credential_ssh_key_from_agent(&credential, url_user ? url_user->c_str() : "git");
  }
  if (result == 1) {
    // Reached only when the token and agent gave neither a credential nor an error.
    HelperAnswer helpers = ask_credential_helpers(state.config.get(), remote_url, url_user);
    if (helpers.username && helpers.password &&
        git_credential_userpass_plaintext_new(&credential, helpers.username->c_str(),
                                              helpers.password->c_str()) == 0) {
      result = 0;
    }
  }
  if (result == 1 && (allowed & GIT_CREDENTIAL_DEFAULT)) result = git_credential_default_new(&credential);
  if (result == 1) {
    git_error_set_str(GIT_ERROR_NONE, kNoCredentialText);
    return GIT_ERROR;
  }
  // A library error from any source is returned as is, without trying the sources after it.
  if (result < 0) return result;
  CredentialPtr made(credential);
  // A kind the library did not ask for is not handed over.
  if ((made->credtype & allowed) == 0) return GIT_PASSTHROUGH;
  *out = made.release();
  return 0;
}

int RemoteCallbacks::on_push_update(const char* refname, const char* status, void* payload) {
  auto* self = static_cast<RemoteCallbacks*>(payload);
  // A non-null status is the remote's refusal of that ref; only the first one is kept.
  if (status != nullptr && !self->push_rejection_) {
    self->push_rejection_ = PushRejection{refname ? refname : "", status};
  }
  return 0;
}

std::unique_ptr<RemoteCallbacks> credential_callbacks(ConfigPtr config, std::optional<std::string> token,
                                                      const GithubHosts& hosts) {
  return std::make_unique<RemoteCallbacks>(std::move(config), std::move(token), hosts);
}

Result<std::unique_ptr<RemoteCallbacks>> remote_callbacks(git_repository* repo,
                                                          const std::optional<std::string>& token,
                                                          const GithubHosts& hosts) {
  git_config* raw = nullptr;
  if (int rc = git_repository_config(&raw, repo); rc != 0) return fail(library_error(rc));
  return credential_callbacks(ConfigPtr(raw), token, hosts);
}

}  // namespace quorvex::git
