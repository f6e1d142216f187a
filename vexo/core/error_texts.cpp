/*
 * Supplies message texts by error number from two sources: a fixed table for the host's own errors
 * and files of numbered texts for user errors. user_error_text finds the file, parses it on first
 * use through parse_error_file, and answers later requests from a cache shared by all threads
 * under one mutex. Both lookups fall back to a generic text with the number in it, so a caller
 * gets a message even for an unknown number. Placeholders such as "%1" are returned unfilled.
 */
#include "vexo/core/error_texts.h"

#include "host/sys.h"
#include "vexo/core/bounded_text.h"
#include "vexo/core/host_dirs.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vexo {
namespace {

// The host's own error table. "%1", "%2" are the registration's parameters.
const std::map<int32_t, std::string>& host_table() {
    // Built once on first use, which C++ makes thread-safe, and constant afterwards, so lookups
    // need no lock.
    static const std::map<int32_t, std::string> t = {
        {10000, "%1 could not be completed: %2"},
        {19000, "A host object is missing (%1) %2"},
        {19010, "Invalid or missing argument: %1. The script call was stopped."},
        {20020, "The outside library \"%1\" was found but could not be loaded. Check that it is "
                "a library built for this system and that the libraries it needs are installed."},
        {20021, "The outside library \"%1\" was not found in the host's library folder."},
        {20076, "Not enough memory for the map image."},
        {20104, "Cannot open \"%1\". %2"},
        {20310, "A vector could not be created (out of memory or a wrong element type)."},
        {20324, "%1"},
        {20325, "The workspace file could not be read: %1"},
        {20333, "A coordinate is missing (dummy) in the line; fill or remove it and try again."},
        {21020, "Host script missing: %1 Check the host's script folders (VEXO.SCRIPTDIRS)."},
        {21021, "\"%1\" is not a script name: scripts are given by file name only and are found "
                "in the host's script folders."},
        {21026, "Missing host script or line:%1"},
        {21030, "The host script %1 failed: %2"},
        {22003, "Cannot create \"%1\": %2."},
        {22064, "Channel \"%1\" was not found in the database."},
        {26000, "The saved %1 is unreadable: it is damaged or of an unknown kind or version."},
        {26001, "%1 was opened without its saved extension object (%2); the saved object is kept "
                "as it is."},
        {26302, "Out of memory: %1 could not obtain %2. Close other programs or work on a smaller selection."},
        {27304, "Not enough memory to draw the window."},
        {30200, "No drawing surface could be made for the map image."},
        {30201, "No bitmap could be made for the map image."},
    };
    return t;
}

// Guards file_cache(); hold it for as long as an iterator or reference into the cache is in use.
std::mutex g_files_mutex;
// Keyed by the path found, not by the name asked for. Entries are not replaced, so a file edited
// on disk keeps its first texts until the process restarts.
std::map<std::string, std::map<int32_t, std::string>>& file_cache() {
    static std::map<std::string, std::map<int32_t, std::string>> c;
    return c;
}

}  // namespace

bool host_error_known(int32_t number) { return host_table().count(number) != 0; }

std::string host_error_text(int32_t number) {
    auto it = host_table().find(number);
    if (it != host_table().end()) return it->second;
    // Keeps "%1 %2" so that the registration's parameters still show up when the number has no
    // text.
    return "Host error " + std::to_string(number) + ". %1 %2";
}

std::map<int32_t, std::string> parse_error_file(const std::string& text, std::string* error) {
    std::map<int32_t, std::string> out;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        std::string t = trim_blanks(line);
        if (t.empty() || t[0] == '#') continue;
        char* end = nullptr;
        long number = std::strtol(t.c_str(), &end, 10);
        // Rejects a line without a leading number, and one whose number is not followed by a
        // blank: "12" alone and "12:text" are both bad lines.
        if (end == t.c_str() || (*end != ' ' && *end != '\t')) {
            // Only the first bad line is reported, which works only if the caller passes in an
            // empty string.
            if (error && error->empty())
                *error = "line " + std::to_string(n) + ": expected an error number and its text";
            continue;
        }
        std::string body = trim_blanks(end);
        std::string resolved;
        // Escapes are resolved after trimming, so a line break written at either end of the text
        // is kept. A backslash before any character but "n" is copied as it is: `7 A\nB` gives two
        // lines, `7 A\tB` keeps its backslash.
        for (size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == 'n') {
                resolved += '\n';
                ++i;
            } else {
                resolved += body[i];
            }
        }
        // A number that occurs twice keeps the text of its last line.
        out[static_cast<int32_t>(number)] = resolved;
    }
    return out;
}

std::string user_error_text(const std::string& file_name, int32_t number) {
    std::string generic = "Error " + std::to_string(number) + " of " +
                          (file_name.empty() ? std::string("an unknown error file") : file_name) +
                          ". %1 %2";
    std::string path = find_file(file_name, SYS_DIR_DATA);
    if (path.empty()) return generic;
    // Held through reading and parsing, so two threads asking for the same new file do not both
    // load it.
    std::lock_guard lock(g_files_mutex);
    auto it = file_cache().find(path);
    if (it == file_cache().end()) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        // No error string is passed, so bad lines are skipped silently and their numbers get the
        // generic text.
        it = file_cache().emplace(path, parse_error_file(s.str(), nullptr)).first;
    }
    auto e = it->second.find(number);
    return e == it->second.end() ? generic : e->second;
}

}  // namespace vexo
