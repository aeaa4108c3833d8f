#pragma once
#include <cstddef>

struct stat;

// Paths are plain NUL-terminated byte strings. The frontend builds them with
// '/' only, but takes them apart treating '/' and '\' alike and keeps a drive
// root ("C:\") whole, so paths typed on other systems still split sensibly.

// Every path buffer in the frontend holds this many bytes; longer paths are cut.
constexpr size_t PATH_BUFFER = 2048;

// Copies `text` into `out`, cut to out_size - 1 bytes.
void path_copy(char *out, size_t out_size, const char *text);

// "folder/name" ("folder" + name when the folder already ends in a separator);
// false when the whole text did not fit. An empty folder gives "/name".
bool path_join(char *out, size_t out_size, const char *folder, const char *name);
// The text after the last '/' or '\' (the whole path when there is none).
const char *path_basename(const char *path);
// The folder holding `path`: "" when there is no separator, "/" for "/a",
// "C:\" for "C:\a"; a trailing separator counts, so "a/b/" gives "a/b".
void path_parent(const char *path, char *out, size_t out_size);
// What holds a name, as every reader and writer of the program judges it: a
// regular file is the only thing ever read, written or replaced as a file; a
// FIFO, a device node, a socket or a folder under a file's name is the
// user's, never opened as a file nor replaced.
enum class name_kind { NOTHING, REGULAR_FILE, LINK, NOT_A_FILE };

// The kind of what `st` describes (LINK only for what lstat gave).
name_kind kind_of(const struct stat &st);

// What is at `path`, with links followed or not; *st (when given) describes
// it. NOTHING also when the name cannot be looked at (a missing folder, no
// permission): the open or the write that follows meets that reason.
name_kind name_kind_at(const char *path, bool follow_links, struct stat *st);

// A regular file at `path`, links followed.
bool path_is_file(const char *path);
bool path_is_dir(const char *path);
// The canonical absolute path, or the path unchanged when that fails.
void path_absolute(const char *path, char *out, size_t out_size);
// The file a chain of symbolic links at `path` ends in (the path itself when
// it is no link): relative links count from their own folder. A chain that
// cannot be followed to its end stops at the last link reached.
void path_follow_links(const char *path, char *out, size_t out_size);
// Creates the folder and its missing ancestors (mode 0755); true when it exists afterwards.
bool path_make_dirs(const char *path);
// The value of HOME; false when it is not set.
bool home_dir(char *out, size_t out_size);
