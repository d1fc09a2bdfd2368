#include "commands/ai/json_path_scan.h"

#include <cstdint>

#include "support/text/utf8.h"

namespace quorvex::ai {
namespace {

// Nesting deeper than this is refused rather than risking the stack.
constexpr int kMaxDepth = 128;

class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool at_end() {
    skip_ws();
    return p_ == end_;
  }
  char peek() {
    skip_ws();
    return p_ < end_ ? *p_ : '\0';
  }
  bool eat(char c) {
    skip_ws();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // A string at the cursor; its decoded text goes to `out` when given.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    const char* run = p_;
    while (true) {
      // Plain bytes up to the next quote, backslash or control character.
      while (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x20 && *p_ != '"' && *p_ != '\\') ++p_;
      if (p_ >= end_) return false;
      if (out) out->append(run, p_);
      char c = *p_++;
      if (c == '"') return true;
      if (c != '\\') return false;  // a raw control character
      if (p_ >= end_) return false;
      char e = *p_++;
      char simple = 0;
      switch (e) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          // Half of a UTF-16 pair alone, as a proxy that cut the text by
          // UTF-16 units leaves it, reads as U+FFFD; the rest of the text stays.
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            const char* after = p_;
            uint32_t low = 0;
            bool pair = cp <= 0xDBFF && end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u' &&
                        (p_ += 2, hex4(low)) && low >= 0xDC00 && low <= 0xDFFF;
            if (pair) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              p_ = after;
              cp = 0xFFFD;
            }
          }
          if (out) text::append_utf8(*out, static_cast<char32_t>(cp));
          break;
        }
        default: return false;
      }
      if (simple != 0 && out) out->push_back(simple);
      run = p_;
    }
  }

  // An object key; `key` holds its decoded text (no copy when plain).
  bool key(std::string_view& key, std::string& buffer) {
    skip_ws();
    if (p_ >= end_ || *p_ != '"') return false;
    const char* start = p_ + 1;
    const char* q = start;
    while (q < end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) ++q;
    if (q < end_ && *q == '"') {
      key = std::string_view(start, static_cast<size_t>(q - start));
      p_ = q + 1;
      return true;
    }
    buffer.clear();
    if (!string(&buffer)) return false;
    key = buffer;
    return true;
  }

  bool number() {
    skip_ws();
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  bool literal(std::string_view word) {
    skip_ws();
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  // Validates one value of any kind and drops it.
  bool skip_value(int depth) {
    if (depth > kMaxDepth) return false;
    switch (peek()) {
      case '{': {
        eat('{');
        if (eat('}')) return true;
        std::string buffer;
        do {
          std::string_view name;
          if (!key(name, buffer) || !eat(':') || !skip_value(depth + 1)) return false;
        } while (eat(','));
        return eat('}');
      }
      case '[': {
        eat('[');
        if (eat(']')) return true;
        do {
          if (!skip_value(depth + 1)) return false;
        } while (eat(','));
        return eat(']');
      }
      case '"': return string(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  // Walks an object, handing each member's key to `member`, which must
  // consume the value. A value that is not an object is validated and
  // reported as such through `not_object`.
  template <class Member>
  bool object(int depth, Member&& member) {
    if (depth > kMaxDepth) return false;
    if (!eat('{')) return false;
    if (eat('}')) return true;
    std::string buffer;
    do {
      std::string_view name;
      if (!key(name, buffer) || !eat(':')) return false;
      if (!member(name, depth + 1)) return false;
    } while (eat(','));
    return eat('}');
  }

 private:
  bool digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > start;
  }
  bool hex4(uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  const char* p_;
  const char* end_;
};

// A value that is read as a string when it is one, else validated and
// dropped; `out` is left empty (none) unless a string was read.
bool string_or_skip(Scanner& scan, int depth, std::optional<std::string>& out) {
  out.reset();
  if (scan.peek() != '"') return scan.skip_value(depth);
  std::string text;
  if (!scan.string(&text)) return false;
  out = std::move(text);
  return true;
}

// An object whose member `name` is read by `read`; any other value is
// validated and dropped. `reset` is called for each occurrence of `name`.
template <class Read>
bool member_or_skip(Scanner& scan, int depth, std::string_view name, Read&& read) {
  if (scan.peek() != '{') return scan.skip_value(depth);
  return scan.object(depth, [&](std::string_view key, int inner) {
    if (key == name) return read(inner);
    return scan.skip_value(inner);
  });
}

// The payload's choices[0], read by `read`; the other choices are validated
// and dropped. `out` is emptied at each "choices", as its last occurrence counts.
template <class Read>
bool first_choice(Scanner& scan, std::optional<std::string>& out, Read&& read) {
  return member_or_skip(scan, 0, "choices", [&](int depth) {
    out.reset();
    if (scan.peek() != '[') return scan.skip_value(depth);
    scan.eat('[');
    if (scan.eat(']')) return true;
    bool first = true;
    do {
      if (!(first ? read(depth + 1) : scan.skip_value(depth + 1))) return false;
      first = false;
    } while (scan.eat(','));
    return scan.eat(']');
  });
}

}  // namespace

std::optional<std::string> scan_openai_content(std::string_view json) {
  Scanner scan(json);
  std::optional<std::string> content;
  bool ok = first_choice(scan, content, [&](int depth) {
    return member_or_skip(scan, depth, "delta", [&](int d) {
      content.reset();
      return member_or_skip(scan, d, "content", [&](int c) { return string_or_skip(scan, c, content); });
    });
  });
  if (!ok || !scan.at_end()) return std::nullopt;
  return content;
}

std::optional<std::string> scan_anthropic_text(std::string_view json) {
  Scanner scan(json);
  std::optional<std::string> type;
  std::optional<std::string> text;
  if (scan.peek() != '{') {
    scan.skip_value(0);
    return std::nullopt;
  }
  bool ok = scan.object(0, [&](std::string_view key, int depth) {
    if (key == "type") return string_or_skip(scan, depth, type);
    if (key == "delta") {
      text.reset();
      return member_or_skip(scan, depth, "text", [&](int d) { return string_or_skip(scan, d, text); });
    }
    return scan.skip_value(depth);
  });
  if (!ok || !scan.at_end()) return std::nullopt;
  if (type != "content_block_delta") return std::nullopt;
  return text;
}

std::optional<std::string> scan_openai_finish_reason(std::string_view json) {
  Scanner scan(json);
  std::optional<std::string> reason;
  bool ok = first_choice(scan, reason, [&](int depth) {
    return member_or_skip(scan, depth, "finish_reason",
                          [&](int d) { return string_or_skip(scan, d, reason); });
  });
  if (!ok || !scan.at_end()) return std::nullopt;
  return reason;
}

std::optional<std::string> scan_anthropic_stop_reason(std::string_view json) {
  Scanner scan(json);
  std::optional<std::string> reason;
  bool ok = member_or_skip(scan, 0, "delta", [&](int depth) {
    reason.reset();
    return member_or_skip(scan, depth, "stop_reason", [&](int d) { return string_or_skip(scan, d, reason); });
  });
  if (!ok || !scan.at_end()) return std::nullopt;
  return reason;
}

bool scan_has_error_object(std::string_view json) {
  Scanner scan(json);
  if (scan.peek() != '{') return false;
  bool error = false;
  bool ok = scan.object(0, [&](std::string_view key, int depth) {
    if (key == "error") error = scan.peek() == '{';
    return scan.skip_value(depth);
  });
  return ok && scan.at_end() && error;
}

}  // namespace quorvex::ai
