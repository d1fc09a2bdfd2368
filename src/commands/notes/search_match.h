// The test of note search: does the lower-cased text contain the lower-cased
// query as a run of bytes? Built once per search and reused for every note,
// with its own scratch buffer; not for sharing between threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex::notes {

class LoweredQueryMatcher {
 public:
  // `lowered_query`: the query after the full lower-case mapping, not empty.
  explicit LoweredQueryMatcher(std::string lowered_query);

  // Whether the lower-cased `name` (valid UTF-8) contains the query.
  bool matches_name(std::string_view name);

  // Whether `data` is valid UTF-8 whose lower-cased form contains the query.
  bool matches_text(const char* data, size_t size);

 private:
  std::string query_;
  // The longest run of the query whose characters can only come from
  // themselves under lower-casing: the text must hold it literally.
  std::string anchor_;
  bool query_is_ascii_ = false;
  std::string fold_;  // per query byte: 0x20 for a letter, else 0
  std::string scratch_;
};

}  // namespace quorvex::notes
