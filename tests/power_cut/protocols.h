// Replacing a file by hand, step by step as the companion does, with the option to leave a step
// out or move it: the deliberately broken protocols that show that the explorer finds what breaks
// the write promise. With no option set, it is the sound protocol.
#ifndef VEXLO_TESTS_POWER_CUT_PROTOCOLS_H
#define VEXLO_TESTS_POWER_CUT_PROTOCOLS_H

#include <sys/types.h>

#include <string>

namespace power_cut {

struct Protocol {
  bool skip_temp_sync = false;       // the temporary file is never synced
  bool skip_directory_sync = false;  // the directory is not synced after the rename
  bool in_place = false;             // the target itself is truncated and written, no temporary file
  bool rename_before_write = false;  // the empty temporary file is renamed, then written
  bool owner_after_sync = false;     // the existing target's owner is given after the fsync
};

// Replaces @path with @contents and @mode by @protocol, keeping the owner of an existing file;
// false with @ret_why when a step fails.
bool replace_file(const Protocol &protocol, const std::string &path, const std::string &contents,
                  mode_t mode, std::string *ret_why);

}  // namespace power_cut

#endif
