// The host's folders: where data files, help pages, run-time libraries and host scripts are
// found, and the search of a file by name among them.
#pragma once

#include <string>
#include <vector>

namespace vexo {

// share/vexo beside the host engine library (<lib>/../share/vexo), or $VEXO_SHARE_DIR.
std::string share_dir();
// Folder of the host engine library itself (where the module and outside libraries live).
std::string library_dir();
// Installation folders of a folder kind (SYS_DIR_*), then, for scripts, `user_dirs`.
std::vector<std::string> search_dirs(int kind, const std::vector<std::string>& user_dirs = {});
// True when `name` is a bare file name: not empty, no "/" and not "." or "..".
bool is_bare_file_name(const std::string& name);
// Full path of `name` in the folders of `kind`; empty when not found or not a bare name.
std::string find_file(const std::string& name, int kind,
                      const std::vector<std::string>& user_dirs = {});

}  // namespace vexo
