// The files of a database on disk: the temporary files a database or an export is built in before
// it takes its name, the removal of those that a killed program left behind, and the facts about a
// file that decide how it may be opened.
//
// A temporary file is named TARGET.TAG-HOST-PID-N (TAG "new", "import", "part", ...), beside its
// target so that the final rename stays on one file system. HOST and PID name the process that
// made it; a later process on the same host removes the ones whose process no longer runs.
#pragma once

#include "host/host_base.h"

#include <string>

namespace vexo::db {

// A fresh temporary name beside `target` for this process (unique within the process).
VEXO_API std::string temporary_name(const std::string& target, const char* tag);
// Removes the temporary files of tag `tag` beside `target` (with their -journal, -wal and -shm)
// that processes of this host left and that no longer run. Files of running processes, of other
// hosts and of any other name are left alone.
VEXO_API void remove_stale_temporaries(const std::string& target, const char* tag);
// Removes `path` and the -journal, -wal and -shm files SQLite may keep beside it.
VEXO_API void remove_database_files(const std::string& path);
// Renames `from` to `to` (replacing `to`) and makes the rename durable. False with errno set.
VEXO_API bool rename_durably(const std::string& from, const std::string& to);

// True when the closed database `path` holds all its commits in the file itself: no -wal file with
// content is left beside it (closing moves the log into the file unless a write or sync failed).
VEXO_API bool fully_written(const std::string& path);
// True when `a` and `b` name the same existing file (same device and inode, whatever the path).
VEXO_API bool same_file(const std::string& a, const std::string& b);
// True when `path` is an existing file that begins with SQLite's file header.
VEXO_API bool looks_like_database(const std::string& path);

// How a file may be opened by this process.
struct FileAccess {
    bool read_only_media = false;  // the file system is mounted read-only
    bool may_write = false;        // this process may write the file and create files beside it
    bool wal_header = false;       // the file is in WAL mode (its header, read when !may_write)
    bool hot_journal = false;      // FILE-journal holds an unfinished transaction
    bool wal_file = false;         // FILE-wal exists and is not empty
    bool wal_exists = false;       // FILE-wal exists
    bool shm_exists = false;       // FILE-shm exists
};
VEXO_API FileAccess file_access(const std::string& path);

// `path` as an SQLite URI ("file:" + percent-escaped path) with the query `query`.
VEXO_API std::string sqlite_uri(const std::string& path, const std::string& query);

}  // namespace vexo::db
