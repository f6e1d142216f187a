// The host's folders: where data files, help pages, run-time libraries and host scripts are
// found, and the search of a file by name among them.
#pragma once

#include "host/host_base.h"

#include <string>
#include <vector>

namespace vexo {

// share/vexo beside the host engine library (<lib>/../share/vexo), or $VEXO_SHARE_DIR.
VEXO_API std::string share_dir();
// Folder of the host engine library itself (where the module and outside libraries live).
VEXO_API std::string library_dir();
// Installation folders of a folder kind (SYS_DIR_*), then, for scripts, `user_dirs`.
VEXO_API std::vector<std::string> search_dirs(int kind, const std::vector<std::string>& user_dirs = {});
// True when `name` is a bare file name: not empty, no "/" and not "." or "..".
VEXO_API bool is_bare_file_name(const std::string& name);
// Full path of `name` in the folders of `kind`; empty when not found or not a bare name.
VEXO_API std::string find_file(const std::string& name, int kind,
                      const std::vector<std::string>& user_dirs = {});

// Writes `text` to `file` through a temporary file beside it and a rename, so `file` is always
// either the old or the new whole file. With `durable` the file and the rename are forced to the
// disk before it returns; without, a power failure soon after may lose the new file (a killed
// process does not). False with `error` set on failure.
VEXO_API bool write_file_atomically(const std::string& file, const std::string& text,
                                    std::string* error, bool durable = true);

}  // namespace vexo
