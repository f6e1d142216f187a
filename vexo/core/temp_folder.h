// A private temporary folder for outside libraries that take file names (GMT, GDAL): their
// files there have plain names of our choosing, and a finished file is moved to where the user
// asked for it in one step.
#pragma once

#include <string>

namespace vexo::grid {

class TempFolder {
public:
    // Creates a folder only this user can enter, under $TMPDIR when its path holds nothing but
    // letters, digits, "/", ".", "_" and "-", else under /tmp. Throws GridError.
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Moves the finished file `from` to `to` so that `to` is either its old whole content or the new
// one: a rename when both lie on one file system, else a copy beside `to` and a rename. Throws
// GridError naming `to`.
void install_file(const std::string& from, const std::string& to);

// A link named `name` in `folder` to the existing file `file`, so that a library opens it under a
// plain name. Throws GridError naming `file` when it does not exist or cannot be linked.
std::string link_input(const TempFolder& folder, const std::string& file, const std::string& name);

}  // namespace vexo::grid
