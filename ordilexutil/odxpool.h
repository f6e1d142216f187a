// Blocks of the application's memory manager (host/ap.h) that a routine holds for the length of a
// call: each block is tagged with the routine's name and freed when the holder goes out of scope,
// on every way out.
#pragma once

#include <cstdint>
#include <vector>

#include "host/ap.h"

class ODXPoolBlocks {
public:
    ODXPoolBlocks(h_ap ap, const char* tag) : mp_(hGethMP_AP(ap)), tag_(tag) {}
    ~ODXPoolBlocks() {
        for (void* b : blocks_) Free_MP(mp_, b);
    }
    ODXPoolBlocks(const ODXPoolBlocks&) = delete;
    ODXPoolBlocks& operator=(const ODXPoolBlocks&) = delete;

    // `count` zeroed values of T (at least one); null when the manager has no room (which it
    // registers as host error 26302).
    template <class T>
    T* Alloc(int64_t count) {
        const int64_t bytes = (count > 0 ? count : 1) * static_cast<int64_t>(sizeof(T));
        void* b = mp_ ? IAlloc_MP(mp_, bytes, tag_) : nullptr;
        if (b) blocks_.push_back(b);
        return static_cast<T*>(b);
    }

private:
    h_mp mp_;
    const char* tag_;
    std::vector<void*> blocks_;
};
