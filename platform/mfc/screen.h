// The screen the dialogs are shown on, and the wait cursor of a long step.
#pragma once

// Metrics of GetSystemMetrics.
constexpr int SM_CXSCREEN = 0;  // width of the primary screen, pixels
constexpr int SM_CYSCREEN = 1;  // height of the primary screen, pixels

// The value of metric `index`; 0 for an unknown one, or when no window can be made.
int GetSystemMetrics(int index);

// Shows the wait cursor over the program's windows for the object's life (nested ones stack);
// Restore takes it back early.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    void Restore();

private:
    bool shown_ = false;
};
