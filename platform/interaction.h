// Whether a user is there to answer questions in this run: set by each script entry point from
// its script context for the length of its call, read by message boxes (platform/mfc/msgbox.h),
// which otherwise take the answer that continues. Non-interactive until told otherwise.
//
//     CInteractiveScope scope(sInteractive_VXX(vxx) != 0);
#pragma once

namespace odx_platform {
inline bool& interactive_flag() {
    static bool interactive = false;  // one per module library: the host's UI thread uses it
    return interactive;
}
}  // namespace odx_platform

inline void SetInteractive_MFC(bool interactive) { odx_platform::interactive_flag() = interactive; }
inline bool bInteractive_MFC() { return odx_platform::interactive_flag(); }

// Sets the interaction for a scope and restores the previous one on every way out.
class CInteractiveScope {
public:
    explicit CInteractiveScope(bool interactive) : saved_(bInteractive_MFC()) {
        SetInteractive_MFC(interactive);
    }
    ~CInteractiveScope() { SetInteractive_MFC(saved_); }
    CInteractiveScope(const CInteractiveScope&) = delete;
    CInteractiveScope& operator=(const CInteractiveScope&) = delete;

private:
    bool saved_;
};
