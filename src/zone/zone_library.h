#pragma once

// The engine's one call into the time-zone library, behind a C interface.
// The library gives the database's list of zones (an unknown name never
// reaches the file system); each zone's file is read here by its format's
// full rule (zone_file.hpp), since the library ignores the rule a file's
// footer gives past its last transition. The library is the system's shared
// one, built on the system's shared C++ runtime, while the extension carries
// a C++ runtime of its own: every exception the library throws, and every
// block it allocates, must stay on its side. So this call is compiled into a
// small shared library of its own, linked to the shared runtime, that
// catches whatever is thrown where it is thrown and hands out plain numbers
// and characters.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  EXPR_ZONE_FOUND = 0,
  EXPR_ZONE_UNKNOWN = 1,      // no zone of that name in the database
  EXPR_ZONE_UNREADABLE = 2,   // the system's database or the zone's file failed to load, or the
                              // file is cut short or inconsistent, or not a plain file
  EXPR_ZONE_NOT_TZIF = 3,     // the zone's file is not a zone file (no TZif header)
};

// The offset east of UTC, in seconds, of the zone `name` (`length` bytes of
// UTF-8) at `micros` microseconds since 1970 UTC, and its abbreviation:
// `*abbreviation_length` bytes at `*abbreviation`, as the zone's file has
// them (no encoding checked), which stay there for the rest of the process.
int expr_zone_offset(const char* name, size_t length, int64_t micros, int64_t* offset_seconds,
                     const char** abbreviation, size_t* abbreviation_length);

#ifdef __cplusplus
}
#endif
