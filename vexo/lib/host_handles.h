// Owners of the host handles the helpers of this library open (vectors, databases), and the
// registered errors of a failed call as the text of an exception. For this library's sources.
#pragma once

#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace vexo::fit {

struct VvDeleter {
    void operator()(vexo_vv_* v) const { Destr_VV(v); }
};
using Vec = std::unique_ptr<vexo_vv_, VvDeleter>;
inline Vec make_vec(int32_t type, int32_t len = 0) {
    Vec v(hCreat_VV(type, len));
    if (!v) throw std::runtime_error("out of memory for a vector");
    return v;
}

// Closing a database releases the locks taken on it first.
struct DbDeleter {
    void operator()(vexo_db_* d) const {
        sUnLockAllSymb_DB(d);
        Destr_DB(d);
    }
};
using Db = std::unique_ptr<vexo_db_, DbDeleter>;

// The registered errors of `ap` after `keep`, joined, for an exception's message.
inline std::string errors_since(h_ap ap, int16_t keep) {
    std::string text;
    char b[1024];
    for (int16_t i = keep; i < sNumErrors_AP(ap); ++i)
        if (sGetErrorText_AP(ap, i, b, sizeof b) == 0)
            text += (text.empty() ? "" : "; ") + std::string(b);
    return text;
}

}  // namespace vexo::fit
