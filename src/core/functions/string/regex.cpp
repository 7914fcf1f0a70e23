// Regular expressions with Python's re syntax and meaning, run by PCRE2
// (32-bit code units) on the translation regex_syntax.cpp makes; replacement
// templates are expanded as re.sub expands them, and backtracking is bounded.
#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <array>
#include <atomic>
#include <functional>
#include <iterator>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/limits.hpp"
#include "functions/casts.hpp"
#include "functions/string/functions.hpp"
#include "functions/string/regex.hpp"
#include "common/claim.hpp"
#include "functions/string/regex_syntax.hpp"
#include "functions/string/regex_tree.hpp"
#include "functions/string/text_map.hpp"
#include "functions/string/unicode.hpp"
#include "functions/vectorize.hpp"
#include "value/host_objects.hpp"
#include "value/host_text.hpp"

#if defined(__GLIBC__)
#include <malloc.h>  // malloc_trim
#endif

namespace expr::functions::strings {

namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* m) const { pcre2_match_context_free(m); }
};
struct JitStackDeleter {
  void operator()(pcre2_jit_stack* s) const { pcre2_jit_stack_free(s); }
};
using JitStack = std::unique_ptr<pcre2_jit_stack, JitStackDeleter>;


// The callouts of the translation (see regex_tree.hpp); 0 accepts. A
// case-insensitive back reference compares lowercase forms, as re does.
int callout(pcre2_callout_block* block, void*) {
  const PCRE2_SPTR name = block->callout_string;
  if (name == nullptr || block->callout_string_length == 0) return 0;
  if (name[0] == U'r') return PCRE2_ERROR_CALLOUT;  // a runaway count was reached
  std::size_t group = 0, i = 1, bit = 0;
  for (; i < block->callout_string_length && name[i] != U':'; ++i) group = group * 10 + (name[i] - U'0');
  for (++i; i < block->callout_string_length; ++i) bit = bit * 10 + (name[i] - U'0');
  if (name[0] == U'z') {  // an iteration that must take text
    return group < block->capture_top && block->offset_vector[2 * group] != block->current_position ? 0 : 1;
  }
  if (name[0] == U'e' || name[0] == U'f' || name[0] == U'g' || name[0] == U'p') {
    // a loop of a count past its minimum (see regex_writer.cpp): which mark of
    // this loop's was passed last
    char32_t last = 0;
    if (const PCRE2_SPTR mark = block->mark; mark != nullptr && mark[0] != 0) {
      std::size_t id = 0, k = 1;
      for (; mark[k] != 0; ++k) id = id * 10 + (mark[k] - U'0');
      if (id == bit) last = mark[0];
    }
    // the minimum's iterations: first, and only first
    if (name[0] == U'f') return last == U'M' ? 0 : 1;
    if (name[0] == U'p') return last == U'F' ? 0 : 1;  // the lazy loop's first iteration
    // a mark passed on a way that failed may still be the last one seen: a
    // loop with a minimum has set its marking group after the minimum's
    const bool marked = group < block->capture_top && block->offset_vector[2 * group] != PCRE2_UNSET;
    if (last == U'M' || (name[0] == U'g' && !marked)) return 1;
    // another iteration: not after one past the minimum that took no text
    if (last != U'E' || group >= block->capture_top) return 0;
    return block->offset_vector[2 * group] != block->current_position ? 0 : 1;
  }
  if (group >= block->capture_top) return 1;
  const PCRE2_SIZE start = block->offset_vector[2 * group], end = block->offset_vector[2 * group + 1];
  if (start == PCRE2_UNSET) return 1;
  const std::size_t length = end - start;
  if (name[0] == U'b') return (length >> bit) & 1 ? 0 : 1;

  const bool ahead = name[0] == U'w';  // the text to compare follows, or precedes
  if (ahead ? block->subject_length - block->current_position < length : block->current_position < length) return 1;
  const PCRE2_SPTR here = block->subject + block->current_position - (ahead ? 0 : length);
  const bool ascii = name[0] == U'a';
  auto lower = [ascii](char32_t c) -> char32_t {
    if (ascii) return c >= U'A' && c <= U'Z' ? c + 32 : c;
    return simple_lower(c);
  };
  bool different = false;  // the exact text was tried first
  for (std::size_t k = 0; k < length; ++k) {
    const char32_t a = block->subject[start + k], b = here[k];
    if (lower(a) != lower(b)) return 1;
    different = different || a != b;
  }
  if (!ahead) return 0;
  return different && length < (std::size_t{1} << regex_parts::kLengthBits) ? 0 : 1;
}

// A compiled pattern and the PCRE2 number of each of re's groups.
struct Compiled {
  std::unique_ptr<pcre2_code, void (*)(pcre2_code*)> code{nullptr, pcre2_code_free};
  std::vector<std::uint32_t> groups;
  std::uint32_t pairs = 1;  // PCRE2's groups and the whole match
  std::uint32_t frame_bytes = 0;  // of the interpreter's backtracking
  bool jit = false;
  std::size_t bytes = 0;  // the compiled pattern and its machine code
};
using Code = std::shared_ptr<const Compiled>;

using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// PCRE2's memory through the claim: the interpreter's backtracking frames,
// which a subject makes grow up to the heap limit.
pcre2_general_context* claimed_memory() {
  static pcre2_general_context* const context = [] {
    const claim::Unclaimed unclaimed;  // kept for the process
    return pcre2_general_context_create([](PCRE2_SIZE n, void*) { return claim::try_allocate(n); },
                                        [](void* p, void*) { claim::release(p); }, nullptr);
  }();
  return context;
}

// Match data counted against the claim, or else against nothing (the
// thread's own, reused).
MatchData new_match_data(std::uint32_t pairs, bool claimed) {
  MatchData data(pcre2_match_data_create(pairs, claimed ? claimed_memory() : nullptr));
  if (!data) claim::out_of_memory();
  return data;
}

// The match data of this thread, reused by every match of machine code: one
// allocation per element would cost more than matching a short text. The
// interpreter gets its own each time, as it keeps its backtracking frames
// there (up to the heap limit).
pcre2_match_data* jit_match_data(std::uint32_t pairs) {
  thread_local MatchData data;
  if (!data || pcre2_get_ovector_count(data.get()) < pairs) data = new_match_data(pairs, false);
  return data.get();
}

JitStack new_jit_stack(std::size_t bytes) {
  JitStack stack(pcre2_jit_stack_create(32 * 1024, bytes, nullptr));
  if (!stack) throw std::bad_alloc();
  return stack;
}

// The match context of this thread: the callouts, and the bounds of one match,
// which grow with the subject's length (see limits.hpp), the machine code's
// stack among them. The depth is bounded by the heap: each level is one frame.
class Bounds {
 public:
  Bounds() : context_(pcre2_match_context_create(nullptr)) {
    if (!context_) throw std::bad_alloc();
    pcre2_set_callout(context_.get(), callout, nullptr);
    pcre2_set_depth_limit(context_.get(), std::numeric_limits<std::uint32_t>::max());
  }

  // For a match over `length` characters: the interpreter's frames of
  // `frame_bytes` each on the heap, the machine code's on `stack`.
  pcre2_match_context* set(std::size_t length, std::uint32_t frame_bytes, pcre2_jit_stack* stack) {
    pcre2_set_match_limit(context_.get(), scaled(limits::kRegexMatchLimit, length,
                                                 limits::kRegexMatchStepsPerCharacter));
    pcre2_set_heap_limit(context_.get(), scaled(limits::kRegexHeapLimitKiB, length,
                                                std::uint64_t{frame_bytes} * limits::kRegexHeapFramesPerCharacter, 1024));
    pcre2_jit_stack_assign(context_.get(), nullptr, stack);
    return context_.get();
  }

  // The machine code's stack for a subject of `length` characters: this
  // thread's, grown where the subject needs more (one made for each match
  // cost more than matching a short text).
  pcre2_jit_stack* stack_for(std::size_t length) {
    const std::size_t bytes = length > limits::kRegexJitStackBytes / limits::kRegexJitStackBytesPerCharacter
                                  ? length * limits::kRegexJitStackBytesPerCharacter
                                  : limits::kRegexJitStackBytes;
    if (bytes > stack_bytes_) {
      stack_.reset();
      stack_bytes_ = 0;
      stack_ = new_jit_stack(bytes);
      stack_bytes_ = bytes;
    }
    return stack_.get();
  }

  void release_grown() {
    if (stack_bytes_ <= limits::kRegexJitStackBytes) return;
    stack_.reset();
    stack_bytes_ = 0;
  }

 private:
  // max(floor, length * share / unit), within PCRE2's 32 bits
  static std::uint32_t scaled(std::uint32_t floor, std::size_t length, std::uint64_t share, std::uint64_t unit = 1) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
    if (share != 0 && length > most * unit / share) return static_cast<std::uint32_t>(most);
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(floor, length * share / unit));
  }

  std::unique_ptr<pcre2_match_context, MatchContextDeleter> context_;
  JitStack stack_;
  std::size_t stack_bytes_ = 0;
};

// This thread's Bounds, made by its first match (not by the end of a call
// that matched nothing, where making one could throw).
std::optional<Bounds>& thread_bounds() {
  thread_local std::optional<Bounds> b;
  return b;
}

Bounds& bounds() {
  std::optional<Bounds>& b = thread_bounds();
  if (!b) b.emplace();
  return *b;
}

// One call of `match` or `regex`: a stack grown for a long subject lasts to
// its end, not for the rest of the thread.
struct CallScope {
  CallScope() = default;
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  ~CallScope() {
    if (std::optional<Bounds>& b = thread_bounds()) b->release_grown();
  }
};

}  // namespace

// The classes of PCRE2's that sets are written with: the general categories
// of letters, numbers and spaces, each found as runs in the text of every
// code point (a search that passes over non-members in one loop), then the
// letters and the numbers as wholes.
const std::vector<regex_parts::Property>& regex_parts::pcre_properties() {
  static const std::vector<Property> properties = [] {
    Text every(kMaxCode + 1, 0);
    for (char32_t c = 0; c <= kMaxCode; ++c) every[c] = c;
    const auto subject = reinterpret_cast<PCRE2_SPTR>(every.data());
    std::vector<Property> out{{U"\\p{L}", {}}, {U"\\p{N}", {}}};
    for (const char32_t* name : {U"Lu", U"Ll", U"Lt", U"Lm", U"Lo", U"Nd", U"Nl", U"No", U"Zs"}) {
      Property p{U"\\p{" + Text(name) + U"}", {}};
      const Text pattern = U"\\P{" + Text(name) + U"}*+\\K" + p.name + U"+";
      int error = 0;
      PCRE2_SIZE offset = 0;
      std::unique_ptr<pcre2_code, void (*)(pcre2_code*)> code(
          pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UCP, &error, &offset,
                        nullptr),
          pcre2_code_free);
      if (!code) return std::vector<Property>();  // a PCRE2 without Unicode: every set is spelled out
      pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
      MatchData data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
      if (!data) throw std::bad_alloc();
      for (PCRE2_SIZE from = 0; pcre2_match(code.get(), subject, every.size(), from, 0, data.get(), nullptr) > 0;) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        p.members.push_back({static_cast<char32_t>(ov[0]), static_cast<char32_t>(ov[1] - 1)});
        from = ov[1];
      }
      Property& whole = out[name[0] == U'L' ? 0 : 1];
      if (name[0] != U'Z') whole.members = unite(std::move(whole.members), p.members);
      out.push_back(std::move(p));
    }
    return out;
  }();
  return properties;
}

struct Regex::Impl {
  Code code;  // unless the pattern is sized
  std::atomic<std::size_t> bytes{0};  // of everything compiled for it
  TranslatedPattern pattern;
  // A sized pattern, compiled for each distinct way of writing its large
  // counts that a subject's length calls for (few in practice), and the
  // patterns anchored where the match starts; keyed by the forms and then 1
  // for anchored.
  std::mutex mutex;
  // Keyed by the forms' bytes as a string: GCC 12 reports std::vector's
  // ordering inside a map as an over-long memcmp (a false alarm).
  std::map<std::string, Code> sized;
  // An unsized pattern's anchored form once compiled (held by `sized`), so
  // that each element of re.match finds it without the lock.
  std::atomic<const Compiled*> anchored_code{nullptr};

  const Compiled& code_for(std::size_t length, bool anchored);
  ~Impl();
};

namespace {

void trim_heap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// Hands the memory of freed compiled patterns back to the system once a share
// of the cache's bound has been freed: the C library keeps freed blocks in
// its heap between blocks still in use, and PCRE2 keeps the chunks of freed
// machine code for reuse, so that large patterns used once each (distinct
// word lists) kept the process at more than twice the bound.
void released(std::size_t bytes) {
  static std::atomic<std::size_t> freed{0};
  if (freed.fetch_add(bytes, std::memory_order_relaxed) + bytes < limits::kRegexReleaseBytes) return;
  if (freed.exchange(0, std::memory_order_relaxed) < limits::kRegexReleaseBytes) return;  // another thread's turn
  pcre2_jit_free_unused_memory(nullptr);
  trim_heap();
}

}  // namespace

Regex::Impl::~Impl() {
  const std::size_t freed = bytes.load(std::memory_order_relaxed);
  code.reset();
  sized.clear();
  pattern = TranslatedPattern();
  released(freed);
}

namespace {

// The most recently compiled patterns, as re keeps them: a formula applies the
// same few patterns again and again. Bounded by count and by the bytes of
// everything compiled for them, which follows the size of the pattern (a list
// of thousands of words makes megabytes): a form compiled later for a kept
// pattern (for re.match, for a subject's length) is counted as it is made,
// and the least recently used are dropped whenever the bound is passed, the
// newest too where it alone passes it. A dropped pattern lives on while a
// caller holds it.
class PatternCache {
 public:
  std::shared_ptr<Regex::Impl> find(TextView pattern) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->pattern == pattern) {
        entries_.splice(entries_.begin(), entries_, it);
        return it->impl;
      }
    }
    return nullptr;
  }
  void add(TextView pattern, const std::shared_ptr<Regex::Impl>& impl) {
    std::list<Entry> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    // another thread's compilation of the same pattern gives way
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->pattern == pattern) {
        bytes_ -= it->bytes;
        dropped.splice(dropped.end(), entries_, it);
        break;
      }
    }
    entries_.push_front({Text(pattern), impl, 0});
    count(entries_.front());
    trim(dropped);
  }
  // More compiled for `impl` (a form for re.match, for a subject's length):
  // its entry counted again while it is kept.
  void grown(const Regex::Impl* impl) {
    std::list<Entry> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& e : entries_) {
      if (e.impl.get() == impl) {
        count(e);
        trim(dropped);
        return;
      }
    }
  }
  void clear() {
    std::list<Entry> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(entries_);
    bytes_ = 0;
  }
  RegexCacheUsage usage() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {entries_.size(), bytes_, kSize, limits::kRegexCacheBytes};
  }

 private:
  struct Entry {
    Text pattern;
    std::shared_ptr<Regex::Impl> impl;
    std::size_t bytes;  // counted for it: its text and all compiled for it
  };
  // The one rule of an entry's size: its text and everything compiled for
  // its pattern, every form included, as the pattern has counted them.
  void count(Entry& e) {
    const std::size_t now = e.impl->bytes.load() + e.pattern.size() * sizeof(char32_t);
    bytes_ = bytes_ - e.bytes + now;
    e.bytes = now;
  }
  // The least recently used go to `dropped`, to be freed once the lock is
  // released (freeing megabytes of code need not hold up other callers).
  void trim(std::list<Entry>& dropped) {
    while (!entries_.empty() && (entries_.size() > kSize || bytes_ > limits::kRegexCacheBytes)) {
      bytes_ -= entries_.back().bytes;
      dropped.splice(dropped.begin(), entries_, std::prev(entries_.end()));
    }
  }

  static constexpr std::size_t kSize = 64;
  std::mutex mutex_;
  std::list<Entry> entries_;  // the most recently used first
  std::size_t bytes_ = 0;
};

PatternCache& pattern_cache() {
  static PatternCache cache;
  return cache;
}

// A compilation's scratch (PCRE2's and its JIT compiler's, from the heap: 5
// to 7 times the code made, for a list of keywords) is freed as it ends, and
// the C library keeps it for the next one. Where, kept, it would take the
// process past the cache's bound, it is handed back (taken as 4 times the
// code; a small one fits the heap's free blocks): the heap trimmed, as for a
// dropped pattern. Short of the bound, the next compilation finds it there,
// without faulting it in again.
void scratch_freed(std::size_t code_bytes) {
  const std::size_t scratch = 4 * code_bytes;
  if (scratch >= limits::kRegexReleaseBytes && pattern_cache().usage().bytes + scratch > limits::kRegexCacheBytes)
    trim_heap();
}

}  // namespace

namespace {

// Whether the pattern has an atomic group or a possessive count: PCRE2
// 10.42's machine code may leave one by a later alternative once what
// follows has failed ((?>b*ab*ab*a|b*a)a finds "aa" at 1 in "baaa"), so
// these patterns are run by the interpreter. A literal + is written \x{2b}.
// A possessive count of one character ([^\n]?+, a{2}+, \C*+) has no
// alternatives to leave by, and keeps the machine code.
bool has_atomic(TextView text) {
  if (text.find(U"(?>") != TextView::npos) return true;
  auto one_character = [text](std::size_t end) {  // the item before `end`
    if (end == 0) return false;
    const char32_t c = text[end - 1];
    if (c == U']') return true;  // a class: a literal ] is written \x{5d}
    const bool escaped = end >= 2 && text[end - 2] == U'\\';
    return escaped ? c == U'C' : (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  };
  for (std::size_t i = text.find(U'+'); i != TextView::npos && i > 0; i = text.find(U'+', i + 1)) {
    std::size_t count = i - 1;  // where the count begins
    if (text[count] == U'}') count = text.rfind(U'{', count);
    else if (text[count] != U'*' && text[count] != U'+' && text[count] != U'?') continue;
    if (count == TextView::npos || !one_character(count)) return true;
  }
  return false;
}

// `anchored`: the pattern matches only where the match starts (re.match).
// That is written \G rather than asked of pcre2_match, which would set the
// machine code aside for the interpreter.
Code compile(const PcrePattern& translated, bool lookahead, bool anchored) {
  const Text text = anchored ? U"\\G(?:" + translated.text + U")" : Text();
  const TextView written = anchored ? TextView(text) : TextView(translated.text);
  const std::unique_ptr<pcre2_compile_context, void (*)(pcre2_compile_context*)> context(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  pcre2_compile_context* cc = context.get();
  if (cc == nullptr) throw std::bad_alloc();  // the system's malloc, as for the pattern itself
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  pcre2_set_parens_nest_limit(cc, 4 * limits::kRegexParensNestLimit);
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Not UTF mode: every code point is one code unit and lone surrogates are
  // ordinary characters, as in Python's str; the translation spells out every
  // class (naming only classes of PCRE2's whose members it has asked PCRE2
  // for), so no Unicode option of PCRE2's changes the meaning.
  // PCRE2 takes a first character from a lookahead and then wants it a
  // second time ((?=a)a*a fails on "a"): no start-up shortcuts then.
  const std::uint32_t options = PCRE2_UCP | (lookahead ? PCRE2_NO_START_OPTIMIZE : 0);
  std::unique_ptr<pcre2_code, void (*)(pcre2_code*)> owned(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(written.data()), written.size(), options, &error, &offset, cc),
      pcre2_code_free);
  if (!owned) {
    if (error == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();
    // Python accepted the pattern; PCRE2 cannot run it.
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(error, buffer, 256);
    Text message(reinterpret_cast<const char32_t*>(buffer), n > 0 ? static_cast<std::size_t>(n) : 0);
    throw Error(ErrorKind::Regex, "pattern not supported: " + text_to_utf8(message));
  }
  auto compiled = std::make_shared<Compiled>();
  compiled->code = std::move(owned);
  pcre2_code* const code = compiled->code.get();
  compiled->groups = translated.groups;
  std::uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  compiled->pairs = captures + 1;
  std::size_t frame = 0;
  pcre2_pattern_info(code, PCRE2_INFO_FRAMESIZE, &frame);
  compiled->frame_bytes = static_cast<std::uint32_t>(frame);
  // Machine code where PCRE2 can make it and it stays small. The copies of a
  // counted group become one loop of machine code, where the interpreter
  // takes time quadratic in the count to backtrack through nested optional
  // copies ((?:a|b){0,65000}c); a pattern of many distinct parts makes about
  // as much machine code again as it is long, and stays interpreted.
  std::size_t size = 0;
  pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size);
  std::size_t machine = 0;
  if (size <= limits::kRegexJitAttemptBytes && !has_atomic(written) && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0) {
    pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &machine);
    compiled->jit = size <= limits::kRegexJitPatternBytes || machine <= limits::kRegexJitPatternBytes;
    if (!compiled->jit) {
      pcre2_code* plain = pcre2_code_copy(code);  // without the machine code
      if (plain == nullptr) throw std::bad_alloc();
      compiled->code.reset(plain);
      machine = 0;
    }
  }
  compiled->bytes = size + machine;
  return compiled;
}

}  // namespace

// Compiled patterns live as long as the Impl: sized ones are never dropped.
const Compiled& Regex::Impl::code_for(std::size_t length, bool anchored) {
  if (code && !anchored) return *code;
  if (code) {
    if (const Compiled* kept = anchored_code.load(std::memory_order_acquire)) return *kept;
  }
  std::string forms = count_forms(pattern, length);
  forms.push_back(anchored ? 1 : 0);
  const Compiled* made = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sized.find(forms);
    if (it != sized.end()) return *it->second;
    const claim::Unclaimed kept;  // for as long as the pattern is
    Code compiled = compile(code ? pattern.pcre : write_for_length(pattern, length), pattern.lookahead, anchored);
    bytes += compiled->bytes;
    made = sized.emplace(std::move(forms), std::move(compiled)).first->second.get();
    if (code) anchored_code.store(made, std::memory_order_release);
  }
  pattern_cache().grown(this);
  scratch_freed(made->bytes);
  return *made;
}

Regex::Regex(TextView pattern) : impl_(pattern_cache().find(pattern)) {
  if (impl_) return;
  // The cache is the process's: what is made for it belongs to no
  // evaluation, so that a refusal costs one formula, never a pattern kept
  // half made, and no evaluation's ledger is held by the cache. What a
  // translation takes grows with the pattern, which a formula makes: it is
  // made under the evaluation's claim, which refuses it where it would not
  // fit, and what the cache keeps of it is copied for the process (a sized
  // pattern's tree, which points into itself, is made again).
  TranslatedPattern translated = translate_pattern(pattern);
  const claim::Unclaimed kept;
  impl_ = std::make_shared<Impl>();
  impl_->pattern = translated.sized ? translate_pattern(pattern) : translated;
  if (!impl_->pattern.sized) {
    impl_->code = compile(impl_->pattern.pcre, impl_->pattern.lookahead, false);
  } else {
    impl_->pattern.pcre.text = Text();  // written again for each length
  }
  impl_->bytes = (impl_->code ? impl_->code->bytes : 0) + kept_bytes(impl_->pattern);
  pattern_cache().add(pattern, impl_);
  if (impl_->code) scratch_freed(impl_->code->bytes);
}

RegexCacheUsage regex_cache_usage() { return pattern_cache().usage(); }

void set_regex_repeat_limit(std::uint64_t limit) {
  regex_parts::set_repeat_limit(limit);
  pattern_cache().clear();
}

std::uint32_t Regex::groups() const { return impl_->pattern.groups; }

bool Regex::find(TextView subject, std::size_t from, bool anchored, bool not_empty_at_start, Match& m) const {
  const Compiled& compiled = impl_->code_for(subject.size(), anchored);
  const pcre2_code* code = compiled.code.get();
  const std::uint32_t options = not_empty_at_start ? PCRE2_NOTEMPTY_ATSTART : 0;
  const auto text = reinterpret_cast<PCRE2_SPTR>(subject.data());
  MatchData own;
  pcre2_match_data* data = nullptr;
  Bounds& b = bounds();
  int rc = PCRE2_ERROR_JIT_STACKLIMIT;
  if (compiled.jit) {
    data = jit_match_data(compiled.pairs);
    rc = pcre2_match(code, text, subject.size(), from, options, data,
                     b.set(subject.size(), compiled.frame_bytes, b.stack_for(subject.size())));
  }
  // A match that outgrows the machine code's stack gets another try from the
  // interpreter, whose frames have a bound of their own.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    own = new_match_data(compiled.pairs, true);
    data = own.get();
    rc = pcre2_match(code, text, subject.size(), from, options | PCRE2_NO_JIT, data,
                     b.set(subject.size(), compiled.frame_bytes, nullptr));
  }
  if (rc == PCRE2_ERROR_NOMEMORY) claim::out_of_memory();
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
      rc == PCRE2_ERROR_CALLOUT)
    throw Error(ErrorKind::Regex, "regular expression too costly to match: backtracking limit exceeded");
  if (rc < 0) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(rc, buffer, 256);
    throw Error(ErrorKind::Regex,
                text_to_utf8(Text(reinterpret_cast<const char32_t*>(buffer), n > 0 ? static_cast<std::size_t>(n) : 0)));
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  const std::uint32_t groups = impl_->pattern.groups;
  m.spans.assign(groups + 1, std::nullopt);
  for (std::uint32_t g = 0; g <= groups && g < compiled.groups.size(); ++g) {
    const std::uint32_t n = compiled.groups[g];
    if (n < static_cast<std::uint32_t>(rc) && ov[2 * n] != PCRE2_UNSET) m.spans[g] = {ov[2 * n], ov[2 * n + 1]};
  }
  return true;
}

std::optional<Match> Regex::find(TextView subject, std::size_t from, bool anchored, bool not_empty_at_start) const {
  Match m;
  if (!find(subject, from, anchored, not_empty_at_start, m)) return std::nullopt;
  return m;
}

const TranslatedPattern& Regex::translated() const { return impl_->pattern; }

// ---- re.sub's templates ----

Template::Template(const Regex& regex, TextView t) : parts_(parse_template(t, regex.translated())) {}

void Template::expand(TextView subject, const Match& m, Text& out) const {
  for (const TemplatePiece& p : parts_) {
    if (p.group < 0) {
      out += p.literal;
    } else if (auto span = m.spans[static_cast<std::size_t>(p.group)]) {
      out.append(subject.substr(span->first, span->second - span->first));
    }
  }
}

// re.sub(pattern, template, subject) with no count: every match, empty ones
// included, but never an empty match where the previous match ended.
Text substitute(const Regex& regex, const Template& replacement, TextView subject) {
  Text out;
  substitute(regex, replacement, subject, out);
  return out;
}

void substitute(const Regex& regex, const Template& replacement, TextView subject, Text& out) {
  const std::size_t base = out.size();
  std::size_t position = 0;  // where the unmatched text begins
  std::size_t from = 0;
  bool after_empty = false;
  Match m;
  while (from <= subject.size()) {
    if (!regex.find(subject, from, false, after_empty, m)) break;
    auto [start, end] = *m.spans[0];
    out.append(subject.substr(position, start - position));
    replacement.expand(subject, m, out);
    check_grown(static_cast<std::int64_t>(out.size() - base));
    position = end;
    from = end;
    after_empty = start == end;
  }
  out.append(subject.substr(position));
}

// ---- the functions ----

namespace {

// A one-dimensional text or object array with elements: its texts are read
// in place, not made into values one by one.
bool is_column(const Value& v) {
  if (!v.is_array()) return false;
  const Array& a = v.as_array();
  return a.ndim() == 1 && a.size() > 0 && (a.dtype() == value::DType::Str || a.dtype() == value::DType::Object);
}

// f(k, text) for each element of a column, text null for None. An object
// element other than text is read as cast_string reads it. The host's lock
// stays held: the value argument is read at the first match, as re would
// raise its errors, and reading it may call the host.
template <class F>
void each_text(const Value& column, F&& f, bool in_place) {
  const Array& a = column.as_array();
  const std::int64_t n = a.size();
  if (a.dtype() == value::DType::Str) {
    const TextElements elements(column);
    for (std::int64_t k = 0; k < n; ++k) {
      const TextView s = elements[k];
      f(k, &s);
    }
    return;
  }
  auto each_value = [&f](std::int64_t k, const Value& v) {
    if (v.is_text()) {
      const TextView s = v.as_text();
      f(k, &s);
      return;
    }
    const Value text = cast_string(v);
    if (text.is_none()) {
      f(k, nullptr);
      return;
    }
    const TextView s = text.as_text();
    f(k, &s);
  };
  // A caller's column (or host objects of the engine's own) a block at a
  // time where its str lie, each read whole (trailing NULs included), as
  // str() is; another object among them throws value::OtherObjects, after
  // which the caller reads the column again with `in_place` false.
  if (const std::shared_ptr<const value::HostObjects> objects = in_place ? a.buffer()->host_objects() : nullptr) {
    std::vector<char32_t> scratch;
    const bool read = value::for_each_object_text(
        a, *objects,
        [&](std::size_t k, const value::HostText& t) {
          const TextView s = value::host_text_view(t, scratch);
          f(static_cast<std::int64_t>(k), &s);
        },
        [&](std::size_t k, const Value& v) { each_value(static_cast<std::int64_t>(k), v); });
    if (!read) throw value::OtherObjects{};
    return;
  }
  if (const std::shared_ptr<const value::HostTexts> host = a.buffer()->host_texts(value::Buffer::Missing::Read)) {
    // A column of str, each read whole (trailing NULs included), as str() is.
    std::vector<char32_t> scratch;
    const value::Positions position(a);
    for (std::int64_t k = 0; k < n; ++k) {
      const auto p = static_cast<std::size_t>(position(k));
      if (host->texts[p].missing()) {
        each_value(k, host->missing_at(p));
        continue;
      }
      const TextView s = value::host_text_view(host->texts[p], scratch);
      f(k, &s);
    }
    return;
  }
  const Value* values = a.data<Value>();
  const value::Positions position(a);
  for (std::int64_t k = 0; k < n; ++k) each_value(k, values[position(k)]);
}

// `one(subject, out)` appends an element's result to `out`, false for None:
// over a column straight into the results, else through vectorize.
template <class One>
Value each_result(const Value& source, bool pattern, One&& one) {
  if (pattern && is_column(source)) {
    auto each = [&](bool in_place) {
      GatheredTexts results(source.as_array().size());
      each_text(source, [&](std::int64_t, const TextView* s) {
        if (s != nullptr && one(*s, results.text())) results.end();
        else results.end_missing();
      }, in_place);
      return Value::array(results.laid_out(source.as_array().shape()));
    };
    try {
      return each(true);
    } catch (const value::OtherObjects&) {
      return each(false);
    }
  }
  return vectorize(source, [&](const Value& element) -> Value {
    const Value text = cast_string(element);
    if (text.is_none() || !pattern) return Value();
    Text out;
    if (!one(text.as_text(), out)) return Value();
    return Value::str(std::move(out));
  });
}

}  // namespace

const Signature k_match("func_match", {"source_string", "regex_pattern"});
Value func_match(const Arguments& a) {
  const CallScope call;
  const Value pattern = cast_string(a[1]);
  std::optional<Regex> regex;
  Match m;
  auto matches = [&](TextView s) {
    if (!regex) regex.emplace(pattern.as_text());
    return regex->find(s, 0, true, false, m);
  };
  if (!pattern.is_none() && is_column(a[0])) {
    Array out = Array::empty(ElementType::boolean(), a[0].as_array().shape());
    std::uint8_t* data = out.mutable_data<std::uint8_t>();
    auto each = [&](bool in_place) {
      each_text(a[0], [&](std::int64_t k, const TextView* s) { data[k] = s != nullptr && matches(*s); }, in_place);
    };
    try {
      each(true);
    } catch (const value::OtherObjects&) {
      each(false);
    }
    return Value::array(std::move(out));
  }
  return vectorize(a[0], [&](const Value& element) {
    const Value text = cast_string(element);
    return Value::boolean(!text.is_none() && !pattern.is_none() && matches(text.as_text()));
  });
}

const Signature k_regex("func_regex", {"source_string", "regex_pattern", {"operation", Value::str(U"extract")},
                                      {"value", Value()}});
Value func_regex(const Arguments& a) {
  const CallScope call;
  const Value pattern = cast_string(a[1]);
  Value operation = cast_string(a[2]);
  if (operation.is_none() || operation.as_text().empty()) operation = Value::str(U"extract");
  const Text& op = operation.as_text();
  const bool replacing = op == U"replace" || op == U"sub" || op == U"clean";
  // Made at the first text, as re would raise their errors only then.
  std::optional<Regex> regex;
  std::optional<Template> replacement;
  std::optional<std::size_t> group;
  Match m;
  return each_result(a[0], !pattern.is_none(), [&](TextView subject, Text& out) {
    if (!regex) regex.emplace(pattern.as_text());
    if (replacing) {
      if (!replacement) {
        Value r = cast_string(a[3]);
        replacement.emplace(*regex, r.is_none() ? Text() : r.as_text());
      }
      substitute(*regex, *replacement, subject, out);
      return true;
    }
    if (!regex->find(subject, 0, false, false, m)) return false;
    if (!group) {
      Value g = cast_int(a[3], Value::integer(std::int64_t{0}));
      if (g.is_big_int() || g.as_int64() < 0 || g.as_int64() > static_cast<std::int64_t>(regex->groups()))
        throw Error(ErrorKind::Index, "no such group");
      group = static_cast<std::size_t>(g.as_int64());
    }
    const auto span = m.spans[*group];
    if (!span) return false;
    out.append(subject.substr(span->first, span->second - span->first));
    return true;
  });
}

}  // namespace expr::functions::strings
