#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "frontend/persist/paths.h"
#include "machine/error_reasons.h"

// Who may read a file: its permission bits and its group.
struct file_access {
  mode_t mode;
  gid_t group;
};

// The whole file in a malloc'd buffer with one extra NUL byte after the data
// (so text can be parsed in place); *length excludes that byte. Null on any
// failure, with errno telling why: a FIFO, socket, device or folder in place
// of the file is refused at once (NOT_A_REGULAR_FILE), never waited on. The
// caller frees the buffer with free(). `access`, when given, gets the
// permission bits and group of the file read.
char *file_read_all(const char *path, size_t *length, file_access *access = nullptr);
// The same for the file open as `fd`, read from its start without moving
// the descriptor's position: it reaches a file that no name leads to any
// more.
char *file_read_open(int fd, size_t *length, file_access *access = nullptr);

// Whether a failed read found no file: the name, or a folder on its way, is
// missing (ENOENT, ENOTDIR).
bool file_missing(int error);
// Whether a writer that reads its file at `path` first may go on to replace
// it after that read failed with `error`: when nothing is there
// (file_missing), or something that is not a regular file (NOT_A_REGULAR_FILE,
// logged here), which the writers refuse on their own. Any other failure
// found a file it could not read, and whatever the reason, its bytes may be
// all that is left of them: it is kept.
bool replaceable_after_failed_read(const char *path, int error);

// Whether a save may put a file under `path`: nothing is there, a regular
// file, or a symbolic link (replaced itself, whatever it leads to untouched).
// False, with errno NOT_A_REGULAR_FILE, for a FIFO, device, socket or folder.
bool name_takes_a_file(const char *path);

// Replaces the file at `path` through a temporary of its own in the same
// folder ("<path>.tmp." and six letters or digits, created exclusively) and
// one rename, so that the target is always either the old file or the
// complete new one of one writer, also after a crash and with several
// instances writing at once: the data reaches the disk before the rename, and
// the folder after it. False on any failure, with no temporary file left
// behind and the old file untouched; errno then tells why. The new file
// keeps the permission bits and the group of the regular file it replaces,
// or takes `access` when given (a copy takes those of its original); a new
// name gets 0666 less the umask. When the group cannot be given, the group
// bits are dropped: they were granted to that group, not the writer's. The
// owner is the writer's. The temporary is never readable by more than the
// file it becomes. A FIFO, device node, socket or folder under the name is
// never replaced (NOT_A_REGULAR_FILE), also when it appears while the data
// goes out; a symbolic link is replaced itself, its target untouched.
bool write_file_atomic(const char *path, const void *data, size_t length, const file_access *access = nullptr);

// Test hooks, null in the program, called with the path of each temporary
// that write_file_atomic or write_file_new makes: the first right after it
// is created, the second with the target's path once the temporary has its
// permission bits and group, before any data goes in.
inline void (*temporary_created_hook)(const char *temporary) = nullptr;
inline void (*temporary_made_hook)(const char *temporary, const char *target) = nullptr;

// The k-th name (from 1) of a file that may not replace another: stem +
// extension, then stem + "_02" + extension, ... up to "_99"; false when it
// does not fit `size` bytes.
bool numbered_name(char *out, size_t size, const char *stem, int32_t k, const char *extension);
// The highest k numbered_name gives.
constexpr int32_t NUMBERED_NAME_LAST = 99;
// Whether `name` is one of those names of stem and extension, or of a stem
// that is itself such a name less its extension (a file written again under
// a free name of its own name).
bool numbered_name_of(const char *name, const char *stem, const char *extension);

// Takes the first free numbered_name of stem and extension in `folder`:
// each in turn goes to `name` (cut to name_size - 1 bytes is refused) and
// `path` (PATH_BUFFER bytes) and `take` is called, which makes the file
// there or fails, with errno EEXIST when the name is taken and the next one
// is tried. False, with errno telling why, when `take` fails otherwise, a
// name does not fit (ENAMETOOLONG) or all of them are taken; `path` is then
// the last name tried.
bool take_numbered_name(const char *folder, const char *stem, const char *extension, char *name, size_t name_size,
                        char *path, const std::function<bool()> &take);

// Writes `data` as a new file in `folder` without ever replacing one: the
// first free numbered_name of stem and extension. The bytes go to a
// temporary beside the first name and are then moved to a name with a move
// that refuses to replace, so a name only ever appears holding the whole
// data, also when the process dies midway. The name taken goes to `name`
// (cut to name_size - 1 bytes is refused) and `path` (PATH_BUFFER bytes); on
// failure `path` is the last name tried and errno tells why.
bool write_file_new(const char *folder, const char *stem, const char *extension, const void *data, size_t length,
                    char *name, size_t name_size, char *path);

// Removes the temporaries that the writers above leave behind when their
// process is killed mid-write: the regular files in `folder` named as a
// temporary of a target name that `own` accepts, older than ten minutes and
// held by no writer. Whatever else is there, links and folders too, stays.
// Returns how many went.
int remove_leftover_temporaries(const char *folder, const std::function<bool(const char *target)> &own);

// One row of a folder listing.
struct dir_entry {
  char name[512];  // cut to 511 bytes
  int32_t is_dir;  // 1 for a folder (links to folders too), 0 otherwise
};

// Folders before files, each group by name without regard to case.
int dir_entry_compare(const dir_entry &a, const dir_entry &b);

// Lists `folder` into a malloc'd array (the caller frees it), sorted by
// dir_entry_compare, without names that begin with '.'. Returns the count, or
// -1 (and *out null) when the folder cannot be opened or memory runs out at
// the start.
int dir_list(const char *folder, dir_entry **out);

// The ROM browser's start locations: HOME when set (even when missing), then
// "/", "/run/media", "/media", "/mnt" and "/home" when they are folders.
// Returns the count, or -1 when memory runs out.
int dir_list_roots(dir_entry **out);
