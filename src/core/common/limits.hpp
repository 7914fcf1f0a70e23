#pragma once

#include <cstddef>
#include <cstdint>

// Every bound the engine puts on work or memory, with the reason for its
// value. A bound limits what a formula makes grow (nesting, sizes it asks
// for, backtracking), never the data a caller passes in; exceeding one raises
// a clear Python error, never a crash.
namespace expr::limits {

// Nesting of a formula tree, shared by every walk over it (parse, listing,
// conversion, evaluation): deep enough for any written formula, shallow
// enough that no walk can exhaust a thread's stack.
inline constexpr std::size_t kMaxTreeDepth = 4000;

// Levels the scalar walk recurses on the native stack before the rest of the
// tree goes to the evaluator's explicit stacks: deep enough for everyday
// formulas, shallow enough for any thread's stack (the depth tests run it in
// a 512 KiB thread and under AddressSanitizer).
inline constexpr std::size_t kMaxWalkDepth = 48;

// Nesting of Python lists and tuples read into an array (object arrays
// holding arrays, themselves included): one level beyond numpy's 64
// dimensions, so that inference still reports numpy's own error for a list
// nested too deep, while an array holding itself stops here.
inline constexpr int kMaxSequenceDepth = 65;

// What one evaluation may hold at once beyond the caller's data: 512 MiB
// plus 32 times the bytes of the data the caller handed over. Every
// allocation the evaluation makes (arrays, texts, working sets, the scratch
// of ICU and PCRE2) and the Python objects of its result are taken from
// this one claim before the memory is spent and given back when it is freed
// (common/claim.hpp); the caller's arrays are read in place and never
// counted. A short formula over small inputs stays within a few
// hundred MiB however many builders it chains; the share lets a caller's
// large columns give results of their size, a column's list of Python
// objects and the text form of its numbers included (a float's text and its
// Python str take about 20 times the float).
inline constexpr std::int64_t kClaimBytes = std::int64_t{1} << 29;
inline constexpr std::int64_t kClaimShare = 32;

// Length of one random text: built in memory from the system's random
// source, a million characters is far beyond any identifier.
inline constexpr std::int64_t kMaxRandomLength = 1'000'000;

// Decimals of the display formatter's codes ("N2", "%4"): Python formats up
// to any precision, but past 100 only zeros follow for every double.
inline constexpr int kMaxDecimals = 100;

// Decimals to_float_fixed writes: every double is exact within 1074
// decimals, so more digits only add zeros.
inline constexpr int kMaxFixedDecimals = 1100;
// Its buffer: the decimals, plus at most 309 integer digits, a sign and the
// point.
inline constexpr std::size_t kFixedTextBuffer = kMaxFixedDecimals + 400;

// Powers of ten that rounding builds: past 10^400 every finite double scales
// to infinity or zero, so the exact power is never needed.
inline constexpr std::int64_t kMaxPowerOfTen = 400;

// Digits of an int read from text: Python's default int_max_str_digits,
// which also keeps the quadratic conversion short.
inline constexpr std::size_t kMaxIntDigits = 4300;

// Width of one strftime field ("%1000Y"): the C library pads to any width;
// 1024 keeps a format text from asking for unbounded output.
inline constexpr int kMaxStrftimeWidth = 1024;

// Code points of each value quoted in a logged warning: enough to recognise
// it, short enough that logs stay readable and bounded.
inline constexpr std::size_t kMaxLoggedValueLength = 200;

// One regular-expression match: backtracking steps (PCRE2 counts them per
// start position of a search) and the memory of its backtracking, so that a
// pattern from a formula cannot run or grow without end. A pattern whose work
// is linear takes a few steps and keeps a backtracking point or two per
// character it passes ((a|b)*c one per iteration, .*?c one step per
// character), so each bound is the larger of a floor and a share per
// character of the subject, which is the caller's own data: linear patterns
// work at any length, and a catastrophic one ((a*)*b, (a|aa)+$) still meets
// the bound within a few dozen characters, as its work doubles with each.
inline constexpr std::uint32_t kRegexMatchLimit = 10'000'000;
inline constexpr std::uint32_t kRegexMatchStepsPerCharacter = 64;
// The interpreter keeps its backtracking frames on the heap (a frame is
// about 128 bytes plus 16 per group); the ordinary patterns keep up to three
// per character.
inline constexpr std::uint32_t kRegexHeapLimitKiB = 64 * 1024;
inline constexpr std::uint32_t kRegexHeapFramesPerCharacter = 4;
// The machine code keeps its backtracking on a stack of its own, up to 40
// bytes per character for the ordinary patterns; one of this size is kept
// per thread, grown for a longer subject and kept so to the end of the call.
inline constexpr std::size_t kRegexJitStackBytes = std::size_t{1} << 20;
inline constexpr std::size_t kRegexJitStackBytesPerCharacter = 64;
// Group nesting of a pattern: deeper nesting exhausts Python's re parser
// (RecursionError) well before this; PCRE2 is given four times as much for
// the groups the translation adds.
inline constexpr std::uint32_t kRegexParensNestLimit = 400;
// The PCRE2 text a pattern is translated into, checked as it grows: nested
// counts of a body with groups write the body more than once per level, so
// the text can grow exponentially with the nesting; far above what a keyword
// list of thousands of words needs (classes name PCRE2's categories, word
// boundaries call one definition).
inline constexpr std::size_t kRegexTranslatedLength = std::size_t{1} << 24;
// What the pattern cache may keep, every compiled form and its machine code
// counted: a few large keyword lists, without one process holding gigabytes
// of patterns used once.
inline constexpr std::size_t kRegexCacheBytes = std::size_t{64} << 20;
// Freed compiled patterns are handed back to the system (the C library's heap
// trimmed, PCRE2's unused machine-code chunks released) each time this much
// more has been freed: after each large pattern, not after each small one.
inline constexpr std::size_t kRegexReleaseBytes = std::size_t{1} << 20;
// Compiled patterns up to this size are also made machine code (PCRE2's JIT),
// whose size mostly follows the pattern's. Larger ones, up to the second
// bound, are made machine code too and keep it where it stays within the
// first: the copies of a large count become one loop of machine code.
inline constexpr std::size_t kRegexJitPatternBytes = 1 << 20;
inline constexpr std::size_t kRegexJitAttemptBytes = std::size_t{16} << 20;

}  // namespace expr::limits
