// The common frame of the module's script entry points.
//
// Every exported entry point takes the script context first and its arguments by address, and
// returns 0 on success and 1 on failure (CreateVV_VA_ODX: a handle, 0 on failure). The frame does
// what all of them share, in this order: the context checks ("VXX handle"), the application
// handle, the call-stack frame, the interaction of the call's message boxes (that of the script
// context), the handle checks with their descriptions, and around the work a
// catch of every C++ exception (a numerical failure of the physics, an allocation failure), which
// is registered as host error 10000 with "%1" = the entry point and "%2" = the exception's text
// and ends the script call. Nothing thrown leaves the module.
//
//     ODX_EXPORT int32_t iGLRTClassify_ODX(h_vxx vxx, int32_t* uxo, int32_t* clu, ...) {
//         return odx::RunEntry(vxx, "iGLRTClassify_ODX", "vxx_glrtroc",
//                              [&](odx::EntryFrame& f) -> int32_t {
//             h_va a_uxo, a_clu;
//             if (!f.Resolve(uxo, VXX_RES_VA, "VA: target list", &a_uxo) ||
//                 !f.Resolve(clu, VXX_RES_VA, "VA: CLU list", &a_clu))
//                 return f.Rejected();          // described by Assert_VXX; no terminate
//             ...
//             if (failed) return f.Fail();      // errors registered: terminate, result 1
//             return 0;
//         });
//     }
//
// Entry points whose frame holds the resource-context guard construct their
// CSordilexInstanceSwitcher (frame/vexocsordilex.h) before calling RunEntry.
#pragma once

#include "host/ap.h"
#include "host/stack.h"
#include "host/vxx.h"
#include "platform/interaction.h"

#include <cstdio>
#include <exception>
#include <new>

namespace odx {

// Host error numbers the frame and the entry points register.
constexpr int32_t kErrGeneric = 10000;         // "%1" operation, "%2" reason
constexpr int32_t kErrNoContext = 19000;       // missing application or script context
constexpr int32_t kErrMessage = 20324;         // "%1" a message
constexpr int32_t kErrOutOfMemory = 26302;

// The module's error file.
constexpr const char* kErrorFile = "ordilex.ger";

class EntryFrame {
public:
    EntryFrame(h_vxx vxx, h_ap ap, const char* name, int32_t failure)
        : vxx_(vxx), ap_(ap), name_(name), failure_(failure) {}

    h_vxx vxx() const { return vxx_; }
    h_ap ap() const { return ap_; }
    const char* name() const { return name_; }

    // An argument address that must be present (a count, a distance, ...). False after
    // Assert_VXX with `description`.
    bool Present(const void* arg, const char* description) const {
        if (arg) return true;
        Assert_VXX(vxx_, name_, description);
        return false;
    }
    // Resolves a handle argument: the address must be present, the value non-zero and a resource
    // of `kind` of the context. False after Assert_VXX with `description`.
    template <class H>
    bool Resolve(const int32_t* arg, int32_t kind, const char* description, H* out) const {
        void* object = arg && *arg ? GetResourceOfKind_VXX(vxx_, *arg, kind) : nullptr;
        if (!object) {
            Assert_VXX(vxx_, name_, description);
            return false;
        }
        *out = static_cast<H>(object);
        return true;
    }
    // Result of an argument error already described by Assert_VXX (no terminate).
    int32_t Rejected() const { return failure_; }
    // Ends the script call after a failure whose errors are registered.
    int32_t Fail() const {
        TerminateWrapper_VXX(vxx_, 1, name_);
        return failure_;
    }
    // Registers host error 10000 with its two parameters (under the entry point's name).
    void Generic(const char* operation, const char* reason) const {
        SetParmS_AP(ap_, "%1", operation ? operation : "");
        SetParmS_AP(ap_, "%2", reason ? reason : "");
        RegistErr_AP(ap_, kErrGeneric, name_);
    }
    // Registers user error `number` of "ordilex.ger" with optional "%1", "%2".
    void User(int32_t number, const char* p1 = nullptr, const char* p2 = nullptr) const {
        if (p1) SetParmS_AP(ap_, "%1", p1);
        if (p2) SetParmS_AP(ap_, "%2", p2);
        RegistUserErr_AP(ap_, number, sErrorFile_AP(ap_, kErrorFile), name_);
    }

private:
    h_vxx vxx_;
    h_ap ap_;
    const char* name_;
    int32_t failure_;
};

// Runs `work(EntryFrame&)` in the common frame and returns its result. `failure` is the result
// of a failed call (1, or 0 for an entry point that returns a handle).
template <class F>
int32_t RunEntry(h_vxx vxx, const char* name, const char* module, F&& work,
                 int32_t failure = 1) noexcept {
    STACK_FRAME(name, module);
    if (!vxx || !fValid_VXX(vxx)) {
        Assert_VXX(vxx, name, "VXX handle");
        return failure;
    }
    h_ap ap = hGethAP_VXX(vxx);
    if (!ap) {
        TerminateWrapper_VXX(vxx, 1, name);
        return failure;
    }
    EntryFrame frame(vxx, ap, name, failure);
    // Questions of the call go to the user only when the script runs interactively.
    CInteractiveScope interaction(sInteractive_VXX(vxx) != 0);
    const char* reason = nullptr;
    char text[512];
    try {
        return work(frame);
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    } catch (const std::exception& e) {
        std::snprintf(text, sizeof text, "%s", e.what());
        reason = text;
    } catch (...) {
        reason = "an unexpected internal failure";
    }
    frame.Generic(name, reason);
    return frame.Fail();
}

}  // namespace odx
