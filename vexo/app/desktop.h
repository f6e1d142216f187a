// What the desktop commands share: a display to show windows on, or --png FILE, which renders
// the command's first window off screen into FILE and ends the command there (for documentation,
// bug reports and tests; a run for a picture works on a copy of the workspace in memory: the
// workspace file is not changed); and, once a host script has opened windows that outlive it (the
// Add/Review window, held in the host's list of legacy objects), running the program's event loop
// until the user has closed them, closing them when no user can, and a picture of the first one.
#pragma once

#include "host/host_base.h"
#include "host/vxx.h"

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

// True when a user can see windows: a display that is not the offscreen platform.
bool have_display();

// Runs the event loop while `project` has legacy objects, with the questions and error reports of
// the windows shown to the user and the cursor messages of the user's other vexo programs
// delivered. Returns at once when there is none.
void run_open_windows(h_proj project);

// Closes the windows of `project` as their Cancel does, then destroys what is left of them. The
// number of windows there were.
int close_open_windows(h_proj project);

// Saves a picture of the first window shown (PNG) into `file`: true with its size and title.
bool picture_of_first_window(const std::string& file, int* width, int* height, std::string* title);

}  // namespace vexo::app
