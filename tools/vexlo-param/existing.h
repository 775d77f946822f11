// --existing of `set` and `batch`: a set may only replace a value that is there already, so that a
// mistyped group or key fails instead of being created.
#ifndef VEXLO_PARAM_EXISTING_H
#define VEXLO_PARAM_EXISTING_H

#include "changes.h"
#include "messages.h"

// Checks each set of @changes made with --existing against @file as the changes before it leave
// it: its group and its key must be there. The file's groups and keys are listed from one version
// of it, in library calls of their own, before the changes are applied in another: a change that
// another writer makes in between is not seen. Goes on, or stops with the status of what was
// reported (EXIT_STATUS_NOT_FOUND for a group or key that is not there).
StepResult check_existing(const FileName &file, const ChangeList &changes);

// Checks @changes as check_existing() does, then applies them to @file with @mode (NULL: keep the
// file's); the exit status of the whole.
ExitStatus apply_checked(const FileName &file, const ChangeList &changes, const gint *mode);

#endif
