#include "zone_library.h"

#include "zone_file.hpp"

#include <date/tz.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// The zone file `name`, read whole and checked by its format's rule, or
// the status saying why not: a plain file only (a pipe would block).
int read_zone(const std::string& name, expr::zone::ZoneFile& zone) {
  const File file(zone_folder() + '/' + name);
  struct stat s {};
  if (file.fd() < 0 || fstat(file.fd(), &s) != 0 || !S_ISREG(s.st_mode)) return EXPR_ZONE_UNREADABLE;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(s.st_size));
  if (!file.read_at(0, bytes.data(), bytes.size())) return EXPR_ZONE_UNREADABLE;
  switch (expr::zone::read_zone_file(bytes, zone)) {
    case expr::zone::Reading::Sound: return EXPR_ZONE_FOUND;
    case expr::zone::Reading::NotTzif: return EXPR_ZONE_NOT_TZIF;
    case expr::zone::Reading::Unsound: return EXPR_ZONE_UNREADABLE;
  }
  return EXPR_ZONE_UNREADABLE;
}

}  // namespace

extern "C" [[gnu::visibility("default")]] int expr_zone_offset(const char* name, size_t length, int64_t micros,
                                                               int64_t* offset_seconds, const char** abbreviation,
                                                               size_t* abbreviation_length) {
  try {
    // The database lists its zones (and, read from the system's files, its
    // links) sorted by name: an unknown name is found absent here, and never
    // reaches the file system.
    const std::string_view wanted(name, length);
    const std::vector<date::time_zone>& zones = date::get_tzdb().zones;
    const auto found = std::lower_bound(zones.begin(), zones.end(), wanted,
                                        [](const date::time_zone& z, std::string_view n) { return z.name() < n; });
    if (found == zones.end() || found->name() != wanted) return EXPR_ZONE_UNKNOWN;
    // Each zone's file is read once, when it is first asked for, and kept for
    // the process, as the library kept what it read; a file found unsound is
    // read again at the next call. The library reads no zone file itself.
    static std::atomic<const expr::zone::ZoneFile*>* const read =
        new std::atomic<const expr::zone::ZoneFile*>[zones.size()]();
    std::atomic<const expr::zone::ZoneFile*>& slot = read[static_cast<std::size_t>(found - zones.begin())];
    const expr::zone::ZoneFile* zone = slot.load(std::memory_order_acquire);
    if (zone == nullptr) {
      auto fresh = std::make_unique<expr::zone::ZoneFile>();
      if (const int status = read_zone(found->name(), *fresh); status != EXPR_ZONE_FOUND) return status;
      // Another thread may have read it meanwhile: the first one kept is the one.
      if (slot.compare_exchange_strong(zone, fresh.get(), std::memory_order_acq_rel)) zone = fresh.release();
    }
    // Seconds, rounded down: the file's transitions fall on whole seconds.
    const int64_t seconds = micros / 1000000 - (micros % 1000000 < 0);
    const expr::zone::LocalTime local = zone->at(seconds);
    *offset_seconds = local.offset;
    *abbreviation = local.abbreviation.data();
    *abbreviation_length = local.abbreviation.size();
    return EXPR_ZONE_FOUND;
  } catch (...) {
    return EXPR_ZONE_UNREADABLE;
  }
}
