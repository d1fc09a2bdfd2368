/*
 * Runs a repository's configured clean and smudge commands as a libgit2 filter, and checks before
 * a write whether each path's driver can run. check reads the path's filter attribute and the
 * driver's configuration through driver_use, then passes the content through, fails with the
 * refusal text, or allocates a Payload holding the driver and its command. stream wraps that
 * Payload in a DriverStream whose DriverRun buffers every chunk written, and stream_close pipes
 * the whole buffer through `sh -c` and forwards the output. stream_free and cleanup delete what
 * stream and check allocated.
 */
#include "commands/git/filter_driver.h"

#include <git2/sys/filter.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

#include "commands/git/git_handles.h"
#include "commands/git/process.h"

namespace quorvex::git {
namespace {

// is_filter_refusal recognises a refusal by this opening and this marker, so both must stay in the
// text that refusal() builds.
constexpr std::string_view kRefusalStart = "文件 ";
constexpr std::string_view kRefusalMark = "过滤器";

// A missing key or any read failure gives none, and the library error is cleared so it cannot be
// mistaken for a later failure.
std::optional<std::string> config_text(git_config* config, const std::string& name) {
  OwnedBuf value;
  if (git_config_get_string_buf(&value.buf, config, name.c_str()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  return std::string(value.buf.ptr, value.buf.size);
}

std::string refusal(const std::string& path, const std::string& driver, const std::string& why) {
  return std::string(kRefusalStart) + path + " 需要过滤器 " + driver + "，但" + why +
         "，未能同步。请检查 git 配置 filter." + driver + " 后再重试。";
}

// What the driver does for one path in one direction: run `command`, pass
// the content through unchanged (neither), or refuse.
struct DriverUse {
  std::optional<std::string> command;
  std::optional<std::string> refused;
};

// The decision runs in this order: the direction's single-file command wins, then a configured
// process refuses, then required refuses, and otherwise the content passes through. For example,
// with only filter.lfs.process and filter.lfs.smudge set, checkout runs smudge, but staging
// refuses because clean is missing and process is set.
DriverUse driver_use(git_repository* repo, const std::string& driver, const std::string& path,
                     git_filter_mode_t mode) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) != 0) {
    git_error_clear();
    return {std::nullopt, refusal(path, driver, "无法读取仓库的 git 配置")};
  }
  ConfigPtr config(raw);
  const std::string key = "filter." + driver + ".";
  const bool to_odb = mode == GIT_FILTER_TO_ODB;
  auto clean = config_text(config.get(), key + "clean");
  auto smudge = config_text(config.get(), key + "smudge");
  auto process = config_text(config.get(), key + "process");
  int required = 0;
  // Only the key's presence matters for the ignore test below. required stays 0 when the key is
  // absent or unreadable.
  const bool has_required = git_config_get_bool(&required, config.get(), (key + "required").c_str()) == 0;
  git_error_clear();
  if (!clean && !smudge && !process && !has_required) return {};  // no such driver: ignored
  // A driver with a long-running process and the single-file command too
  // (git-lfs installs both) gives the same content through either.
  auto& command = to_odb ? clean : smudge;
  // An empty command string counts as unset, so it falls through to the process and required
  // checks.
  if (command && !command->empty()) return {command, std::nullopt};
  if (process && !process->empty()) {
    return {
        std::nullopt,
        refusal(path, driver, "它只能作为长驻过滤进程运行（filter." + driver + ".process），本应用无法运行")};
  }
  if (required) {
    return {std::nullopt, refusal(path, driver,
                                  "它被标记为必需（filter." + driver + ".required），却没有配置 filter." +
                                      driver + (to_odb ? ".clean" : ".smudge"))};
  }
  return {};
}

// Each embedded single quote becomes '\'' (close, escaped quote, reopen). For example, it's
// becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// `%f` becomes the quoted path and `%%` a percent sign, as the git program
// expands a driver's command.
std::string expand_command(const std::string& command, const std::string& path) {
  std::string out;
  for (size_t i = 0; i < command.size(); ++i) {
    // A lone % or a % before any other letter is copied as is. For example, `tool %f %%` with the
    // path a b gives `tool 'a b' %`.
    if (command[i] == '%' && i + 1 < command.size() && (command[i + 1] == 'f' || command[i + 1] == '%')) {
      out += command[i + 1] == 'f' ? shell_quoted(path) : "%";
      ++i;
    } else {
      out += command[i];
    }
  }
  return out;
}

// Allocated by check and freed by cleanup; stream only reads it.
struct Payload {
  std::string driver;
  std::string command;
};

// What one file's run of the driver needs, and the content written so far.
struct DriverRun {
  // The stream that receives the filtered output. It is written and closed only after the command
  // succeeds.
  git_writestream* next;
  std::string driver, command, path, workdir;
  // Every chunk is kept here until close, since the command runs once, at close, on the whole
  // input.
  std::string content;
};

// The stream the library writes to: standard layout with the library's
// part first, so the pointer it hands back is this one.
struct DriverStream {
  git_writestream base;
  DriverRun* run;
};

// This is what makes the casts in run_of and stream_free valid: a standard-layout struct has the
// same address as its first member.
static_assert(std::is_standard_layout_v<DriverStream>);

DriverRun& run_of(git_writestream* stream) {
  return *reinterpret_cast<DriverStream*>(stream)->run;
}

int stream_write(git_writestream* stream, const char* buffer, size_t length) {
  run_of(stream).content.append(buffer, length);
  return 0;
}

// On a spawn failure or a non-zero exit, the message gets the exit description and the first line
// of standard error. It is then set as the library's filter error, and the -1 makes the write fail
// with that refusal.
int stream_close(git_writestream* stream) {
  DriverRun& self = run_of(stream);
  ProcessRun run;
  run.argv = {"sh", "-c",
              "cd " + shell_quoted(self.workdir) + " && " + expand_command(self.command, self.path)};
  run.input = std::move(self.content);
  auto ran = run_process(run);
  if (!ran || !exited_successfully(ran->wait_status)) {
    std::string why = "命令 `" + self.command + "` 执行失败（" +
                      (ran ? describe_exit(ran->wait_status) : ran.error().text()) + "）";
    if (ran) {
      std::string first = ran->err.substr(0, ran->err.find('\n'));
      if (!first.empty()) why += "：" + first;
    }
    git_error_set_str(GIT_ERROR_FILTER, refusal(self.path, self.driver, why).c_str());
    return -1;
  }
  // If writing to the next stream fails, that code is returned and the next stream is not closed
  // here.
  if (int rc = self.next->write(self.next, ran->out.data(), ran->out.size()); rc != 0) return rc;
  return self.next->close(self.next);
}

// Owns both allocations made in stream, and frees the run before the stream that points to it.
void stream_free(git_writestream* stream) {
  auto* made = reinterpret_cast<DriverStream*>(stream);
  delete made->run;
  delete made;
}

// Only a string value names a driver. Set, unset, unspecified or absent attributes pass through
// without reading any configuration.
int check(git_filter*, void** payload, const git_filter_source* source, const char** values) {
  if (values == nullptr || values[0] == nullptr || GIT_ATTR_IS_TRUE(values[0]) ||
      GIT_ATTR_IS_FALSE(values[0]) || GIT_ATTR_IS_UNSPECIFIED(values[0]))
    return GIT_PASSTHROUGH;
  const std::string driver = values[0];
  const std::string path = git_filter_source_path(source) ? git_filter_source_path(source) : "";
  DriverUse use = driver_use(git_filter_source_repo(source), driver, path, git_filter_source_mode(source));
  if (use.refused) {
    git_error_set_str(GIT_ERROR_FILTER, use.refused->c_str());
    return -1;
  }
  if (!use.command) return GIT_PASSTHROUGH;
  *payload = new Payload{driver, *use.command};
  return 0;
}

int stream(git_writestream** out, git_filter*, void** payload, const git_filter_source* source,
           git_writestream* next) {
  const auto* chosen = static_cast<const Payload*>(*payload);
  const char* workdir = git_repository_workdir(git_filter_source_repo(source));
  const char* path = git_filter_source_path(source);
  // A missing working folder becomes ".", so the `cd` in stream_close still has a target.
  auto* made = new DriverStream{};
  made->base.write = stream_write;
  made->base.close = stream_close;
  made->base.free = stream_free;
  made->run =
      new DriverRun{next, chosen->driver, chosen->command, path ? path : "", workdir ? workdir : ".", {}};
  *out = &made->base;
  return 0;
}

void cleanup(git_filter*, void* payload) {
  delete static_cast<Payload*>(payload);
}

// Matches any path that has a filter attribute; the library hands that attribute's value to check
// in values[0].
git_filter driver_filter = [] {
  git_filter filter{};
  filter.version = GIT_FILTER_VERSION;
  filter.attributes = "filter=*";
  filter.check = check;
  filter.stream = stream;
  filter.cleanup = cleanup;
  return filter;
}();

// The first matching configuration key is enough, so the iterator is advanced only once.
bool names_a_driver(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) != 0) {
    git_error_clear();
    return true;  // unknown: the filter itself then reads what it can
  }
  ConfigPtr config(raw);
  git_config_iterator* raw_iterator = nullptr;
  if (git_config_iterator_glob_new(&raw_iterator, config.get(),
                                   "^filter\\..+\\.(clean|smudge|process|required)$") != 0) {
    git_error_clear();
    return true;
  }
  GitPtr<git_config_iterator, git_config_iterator_free> iterator(raw_iterator);
  git_config_entry* entry = nullptr;
  const bool found = git_config_next(&entry, iterator.get()) == 0;
  git_error_clear();
  return found;
}

}  // namespace

// The acquire load lets later callers skip the lock once registration is done. The second check
// under the lock makes two racing threads register only once. The store comes after
// git_filter_register, so a thread that sees true also sees the filter registered.
void enable_filter_drivers(git_repository* repo) {
  static std::mutex registering;
  static std::atomic<bool> registered{false};
  if (registered.load(std::memory_order_acquire) || !names_a_driver(repo)) return;
  std::lock_guard hold(registering);
  if (registered.load(std::memory_order_relaxed)) return;
  git_filter_register("quorvex-driver", &driver_filter, GIT_FILTER_DRIVER_PRIORITY);
  git_error_clear();
  registered.store(true, std::memory_order_release);
}

bool is_filter_refusal(const std::string& message, int klass) {
  return klass == GIT_ERROR_FILTER && message.starts_with(kRefusalStart) &&
         message.find(kRefusalMark) != std::string::npos;
}

// A path whose attribute cannot be read, or whose filter value is not a string, is skipped. The
// first refusal is returned as a plain message.
Result<void> refuse_unusable_drivers(git_repository* repo, const std::vector<std::string>& paths,
                                     git_filter_mode_t mode) {
  for (const auto& path : paths) {
    const char* value = nullptr;
    if (git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, path.c_str(), "filter") != 0) {
      git_error_clear();
      continue;
    }
    if (git_attr_value(value) != GIT_ATTR_VALUE_STRING) continue;
    DriverUse use = driver_use(repo, value, path, mode);
    if (use.refused) return fail(AppError::message(*use.refused));
  }
  return {};
}

}  // namespace quorvex::git
