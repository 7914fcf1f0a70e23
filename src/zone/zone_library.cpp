#include "zone_library.h"

#include <date/tz.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The folder the library reads its zones from (its own rule, for the
// system's files: a uclibc build's folder where there is one).
const std::string& zone_folder() {
  static const std::string folder = [] {
    struct stat s {};
    const char* uclibc = "/usr/share/zoneinfo/uclibc";
    return std::string(stat(uclibc, &s) == 0 && S_ISDIR(s.st_mode) ? uclibc : "/usr/share/zoneinfo");
  }();
  return folder;
}

class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }
  // `n` bytes at `offset`, whole or not at all.
  bool read_at(std::uint64_t offset, unsigned char* out, std::size_t n) const {
    while (n > 0) {
      const ssize_t got = pread(fd_, out, n, static_cast<off_t>(offset));
      if (got <= 0) return false;
      out += got;
      offset += static_cast<std::uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

std::uint32_t big_endian(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

constexpr std::size_t kHeader = 44;  // "TZif", the version, 15 reserved bytes, six counts

struct Counts {
  std::uint64_t isut, isstd, leap, time, type, chars;
  // The bytes of the data block that follows a header whose times take `time_bytes`.
  std::uint64_t block(std::uint64_t time_bytes) const {
    return time * (time_bytes + 1) + type * 6 + chars + leap * (time_bytes + 4) + isstd + isut;
  }
};

Counts counts_of(const unsigned char* header) {
  const unsigned char* c = header + 20;
  return {big_endian(c), big_endian(c + 4), big_endian(c + 8), big_endian(c + 12), big_endian(c + 16),
          big_endian(c + 20)};
}

// Whether the data block at `offset` is one the library can take without
// reading out of its bounds: a type at least, every transition's type and
// every type's abbreviation within their tables.
bool block_sound(const File& file, std::uint64_t offset, const Counts& n, std::uint64_t time_bytes) {
  if (n.type == 0 || n.chars == 0) return false;
  std::vector<unsigned char> indices(n.time), types(n.type * 6);
  if (!file.read_at(offset + n.time * time_bytes, indices.data(), indices.size())) return false;
  if (!file.read_at(offset + n.time * (time_bytes + 1), types.data(), types.size())) return false;
  const bool transitions = std::all_of(indices.begin(), indices.end(), [&](unsigned char i) { return i < n.type; });
  bool abbreviations = true;
  for (std::uint64_t t = 0; t < n.type; ++t) abbreviations = abbreviations && types[t * 6 + 5] < n.chars;
  return transitions && abbreviations;
}

// What the library would make of the zone's file, read before it reads it:
// it asserts the header rather than reporting it, and takes the counts,
// types and abbreviation offsets of the file as they are.
int file_status(const std::string& name) {
  const File file(zone_folder() + '/' + name);
  struct stat s {};
  if (file.fd() < 0 || fstat(file.fd(), &s) != 0 || !S_ISREG(s.st_mode)) return EXPR_ZONE_UNREADABLE;
  const auto size = static_cast<std::uint64_t>(s.st_size);
  std::array<unsigned char, kHeader> header{};
  if (size < 4 || !file.read_at(0, header.data(), 4) || std::memcmp(header.data(), "TZif", 4) != 0)
    return EXPR_ZONE_NOT_TZIF;
  if (!file.read_at(0, header.data(), kHeader)) return EXPR_ZONE_UNREADABLE;
  const unsigned char version = header[4];
  const Counts first = counts_of(header.data());
  // Each count below 2^24 keeps every size here far from overflowing; a
  // count the file cannot hold is refused before the library reserves it.
  auto fits = [&](const Counts& n, std::uint64_t at, std::uint64_t time_bytes) {
    for (std::uint64_t c : {n.isut, n.isstd, n.leap, n.time, n.type, n.chars})
      if (c >= (std::uint64_t{1} << 24)) return false;
    return at + n.block(time_bytes) <= size;
  };
  if (!fits(first, kHeader, 4)) return EXPR_ZONE_UNREADABLE;
  if (version == 0) return block_sound(file, kHeader, first, 4) ? EXPR_ZONE_FOUND : EXPR_ZONE_UNREADABLE;
  // Version 2 and later: the library reads the second header and its block.
  const std::uint64_t second = kHeader + first.block(4);
  std::array<unsigned char, kHeader> again{};
  if (!file.read_at(second, again.data(), kHeader) || std::memcmp(again.data(), "TZif", 4) != 0 ||
      again[4] != version)
    return EXPR_ZONE_UNREADABLE;
  const Counts later = counts_of(again.data());
  if (!fits(later, second + kHeader, 8)) return EXPR_ZONE_UNREADABLE;
  return block_sound(file, second + kHeader, later, 8) ? EXPR_ZONE_FOUND : EXPR_ZONE_UNREADABLE;
}

}  // namespace

extern "C" [[gnu::visibility("default")]] int expr_zone_offset(const char* name, size_t length, int64_t micros,
                                                               int64_t* offset_seconds, char* abbreviation,
                                                               size_t room, size_t* abbreviation_length) {
  try {
    // The database lists its zones (and, read from the system's files, its
    // links) sorted by name: an unknown name is found absent here, and never
    // reaches the file system.
    const std::string_view wanted(name, length);
    const std::vector<date::time_zone>& zones = date::get_tzdb().zones;
    const auto found = std::lower_bound(zones.begin(), zones.end(), wanted,
                                        [](const date::time_zone& z, std::string_view n) { return z.name() < n; });
    if (found == zones.end() || found->name() != wanted) return EXPR_ZONE_UNKNOWN;
    // Each zone's file is checked once, before the library's first read of
    // it: the database lists every file of the folder, a stray note among them.
    static const std::unique_ptr<std::atomic<bool>[]> checked(new std::atomic<bool>[zones.size()]());
    std::atomic<bool>& sound = checked[static_cast<std::size_t>(found - zones.begin())];
    if (!sound.load(std::memory_order_acquire)) {
      if (const int status = file_status(found->name()); status != EXPR_ZONE_FOUND) return status;
      sound.store(true, std::memory_order_release);
    }
    const date::sys_time<std::chrono::microseconds> at{std::chrono::microseconds{micros}};
    const date::sys_info info = found->get_info(at);
    *offset_seconds = info.offset.count();
    *abbreviation_length = info.abbrev.size();
    std::memcpy(abbreviation, info.abbrev.data(), std::min(room, info.abbrev.size()));
    return EXPR_ZONE_FOUND;
  } catch (...) {
    return EXPR_ZONE_UNREADABLE;
  }
}
