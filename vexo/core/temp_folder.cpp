/*
 * Gives outside libraries a private folder to work in and carries files in and out of it. A
 * TempFolder owns its directory from construction to destruction; link_input places inputs there
 * as symbolic links, and install_file moves a result to its destination. Results must be installed
 * before the TempFolder goes out of scope, since its destructor deletes what is left.
 */
#include "vexo/core/temp_folder.h"

#include "vexo/core/grid.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace vexo::grid {
namespace {

bool plain_path(const std::string& p) {
    if (p.empty() || p[0] != '/') return false;
    for (char c : p)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

std::string temp_base() {
    std::error_code ec;
    std::string t = fs::temp_directory_path(ec).string();
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return !ec && plain_path(t) ? t : "/tmp";
}

}  // namespace

TempFolder::TempFolder() {
    std::string tmpl = temp_base() + "/vexo-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw GridError("cannot create a temporary folder in " + temp_base() + ": " +
                        std::strerror(errno));
    path_ = buf.data();
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps ordinary file errors from throwing out of the destructor.
    // remove_all deletes symbolic links without following them, so linked inputs survive.
    fs::remove_all(path_, ec);
}

void install_file(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return;
    // Another file system: copy beside the target under a name of our own, then rename.
    fs::path target(to);
    std::random_device rd;
    fs::path tmp = target.parent_path() /
                   ("." + target.filename().string() + ".tmp" + std::to_string(rd() % 1000000));
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(tmp, target, ec);
    if (ec) {
        // A separate error code, so that the clean-up does not overwrite the cause reported below.
        std::error_code ignore;
        fs::remove(tmp, ignore);
        throw GridError("cannot write " + to + ": " + ec.message());
    }
}

std::string link_input(const TempFolder& folder, const std::string& file, const std::string& name) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        throw GridError(file + ": " +
                        (fs::exists(file, ec) ? "not a regular file" : "no such file"));
    const std::string link = folder.file(name);
    // The target is made absolute because a relative one would be resolved from the link's folder,
    // not from the current directory.
    fs::create_symlink(fs::absolute(file, ec), link, ec);
    if (ec) throw GridError(file + ": cannot be opened (" + ec.message() + ")");
    return link;
}

}  // namespace vexo::grid
