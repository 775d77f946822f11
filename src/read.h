// The reader's steps on a file already loaded, for the calls that read several groups from one
// load of the file.
#ifndef VEXLO_SRC_READ_H
#define VEXLO_SRC_READ_H

#include <glib.h>

#include "vexlo_utility.h"

namespace vexlo_utility {

// Reads the @n_reads records of @reads from @group_name of @key_file, which holds the group, as
// vexlo_get_values() reads them after its load: absent keys keep their destinations, a failing
// read is reported into @error, its index goes to @ret_refused_read (when not NULL) and, when
// @error is not NULL, the strings this group's reads handed out are taken back. A NULL key or a
// G_TYPE_INVALID tag aborts in the name of @reader.
gboolean read_records(GKeyFile *key_file, const char *reader, const gchar *group_name,
                      const VexloRead *reads, gsize n_reads, gsize *ret_refused_read,
                      GError **error);

// Takes back the strings that a successful read_records() of the same records handed out: each
// string destination whose key @group_name holds is freed and set to NULL.
void take_back_record_strings(GKeyFile *key_file, const gchar *group_name, const VexloRead *reads,
                              gsize n_reads);

}  // namespace vexlo_utility

#endif
