// What the desktop commands share: a display to show windows on, or --png FILE, which renders
// the command's first window off screen into FILE and ends the command there (for documentation,
// bug reports and tests). A run for a picture works on a copy of the workspace in memory: the
// workspace file is not changed.
#pragma once

#include <string>

namespace vexo::app {

class DesktopRun {
public:
    // `command` names the command in messages; `png` is the --png file (empty: a desktop run).
    DesktopRun(std::string command, std::string png);
    // False (after a message naming --png) when there is no display for a desktop run.
    bool ready() const;
    bool picture() const { return !png_.empty(); }
    // After the run: for a picture, whether it was taken (a message either way); the exit status
    // of the command then.
    int finish_picture() const;

private:
    std::string command_, png_;
};

}  // namespace vexo::app
