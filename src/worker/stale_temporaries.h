// Temporary files that joins stopped without a chance to clean up (a killed
// process, a power cut) left beside their outputs. Each temporary file is
// held by its job with a lock on it for as long as the job may still need
// it; one nobody holds is stale and goes with the next join into its folder.
#pragma once

#include <cstddef>

namespace kestrin {

// Takes a temporary file's lock, shared so that the job and a caller taking
// the finished file over can hold it at once. Returns 1 when held, 0 when a
// cleaner holds it (the file is on its way out: make another), -1 when the
// file system has no locks (the file is then held by nobody).
int hold_temporary(int fd);

// Removes from `folder` (a path ending in '/', or "" for the working folder)
// every temporary file of a join that nobody holds. The names removed are
// appended to `names` as JSON strings separated by commas, as many whole
// ones as fit in `cap` bytes (NUL included). Returns how many were removed.
int remove_stale_temporaries(const char *folder, char *names, std::size_t cap);

} // namespace kestrin
