// Scope owners of the host objects a processing routine opens or allocates: vectors, arrays,
// sequential readers, memory blocks, database handles, symbol locks and the progress switch.
// Each releases its object on every way out of the routine.
#pragma once

#include <cstdint>
#include <vector>

#include "host/ap.h"
#include "host/db.h"
#include "host/va.h"
#include "host/vv.h"

namespace odx {

// A host vector owned by the scope (null when it could not be created).
class ScopedVV {
public:
    ScopedVV() = default;
    ScopedVV(int32_t type, int32_t len) : vv_(hCreat_VV(type, len)) {}
    ~ScopedVV() { Destr_VV(vv_); }
    ScopedVV(ScopedVV&& o) noexcept : vv_(o.vv_) { o.vv_ = nullptr; }
    ScopedVV& operator=(ScopedVV&& o) noexcept {
        if (this != &o) {
            Destr_VV(vv_);
            vv_ = o.vv_;
            o.vv_ = nullptr;
        }
        return *this;
    }
    operator h_vv() const { return vv_; }
    h_vv get() const { return vv_; }
    bool ok() const { return vv_ != nullptr; }

private:
    h_vv vv_ = nullptr;
};

// A host array owned by the scope.
class ScopedVA {
public:
    ScopedVA() = default;
    ScopedVA(int32_t type, int32_t rows, int32_t columns) : va_(hCreat_VA(type, rows, columns)) {}
    ~ScopedVA() { Destr_VA(va_); }
    ScopedVA(ScopedVA&& o) noexcept : va_(o.va_) { o.va_ = nullptr; }
    ScopedVA& operator=(ScopedVA&& o) noexcept {
        if (this != &o) {
            Destr_VA(va_);
            va_ = o.va_;
            o.va_ = nullptr;
        }
        return *this;
    }
    operator h_va() const { return va_; }
    bool ok() const { return va_ != nullptr; }

private:
    h_va va_ = nullptr;
};

// Direct access to the elements of a vector: the address of element 0 in the vector's own type
// (null for an empty vector). Valid until the vector is resized.
inline void* VVData(h_vv vv) {
    h_vvv it = hCreat_VVV(vv);
    void* p = it ? pPoint_VVV(it, 0) : nullptr;
    Destr_VVV(it);
    return p;
}
template <class T>
T* VVPtr(h_vv vv) {
    return static_cast<T*>(VVData(vv));
}

// A block of the application's memory manager, tagged with the allocating routine's name.
class ScopedBlock {
public:
    ScopedBlock(h_ap ap, const char* tag) : mp_(hGethMP_AP(ap)), tag_(tag) {}
    ~ScopedBlock() { Free_MP(mp_, p_); }
    ScopedBlock(const ScopedBlock&) = delete;
    ScopedBlock& operator=(const ScopedBlock&) = delete;
    // Makes the block at least `bytes` long (contents kept). False when memory cannot be had
    // (registered by the memory manager); the old block then stays.
    bool Reserve(int64_t bytes) {
        if (bytes <= size_) return true;
        void* q = p_ ? IRealloc_MP(mp_, p_, bytes, tag_) : IAlloc_MP(mp_, bytes, tag_);
        if (!q) return false;
        p_ = q;
        size_ = bytes;
        return true;
    }
    template <class T>
    T* as() const {
        return static_cast<T*>(p_);
    }

private:
    h_mp mp_;
    const char* tag_;
    void* p_ = nullptr;
    int64_t size_ = 0;
};

// A database handle closed (its locks released, uncommitted changes rolled back) at the end of
// the scope.
class ScopedDB {
public:
    explicit ScopedDB(h_db db = nullptr) : db_(db) {}
    ~ScopedDB() { Close(); }
    ScopedDB(const ScopedDB&) = delete;
    ScopedDB& operator=(const ScopedDB&) = delete;
    void Close() {
        if (db_) {
            sUnLockAllSymb_DB(db_);
            Destr_DB(db_);
        }
        db_ = nullptr;
    }
    void Reset(h_db db) {
        Close();
        db_ = db;
    }
    h_db get() const { return db_; }

private:
    h_db db_;
};

// The symbol locks taken by one routine, released when it ends (or earlier, one by one).
class ScopedLocks {
public:
    explicit ScopedLocks(h_db db) : db_(db) {}
    ~ScopedLocks() { ReleaseAll(); }
    ScopedLocks(const ScopedLocks&) = delete;
    ScopedLocks& operator=(const ScopedLocks&) = delete;
    // Locks `symb` in `mode`, waiting as long as needed. False for -1 or a failed lock.
    bool Lock(DB_SYMB symb, int16_t mode) {
        if (symb == NULLSYMB || sLockSymb_DB(db_, symb, mode, DB_WAIT_INFINITY) != 0) return false;
        held_.push_back(symb);
        return true;
    }
    // Takes over a lock already taken on `symb` (released with the others).
    void Hold(DB_SYMB symb) {
        if (symb != NULLSYMB) held_.push_back(symb);
    }
    void ReleaseAll() {
        for (DB_SYMB s : held_) sUnLockSymb_DB(db_, s);
        held_.clear();
    }

private:
    h_db db_;
    std::vector<DB_SYMB> held_;
};

// Progress switched on for the scope.
class ScopedProgress {
public:
    explicit ScopedProgress(h_ap ap) : ap_(ap) { sProgress_AP(ap_, 1); }
    ~ScopedProgress() { sProgress_AP(ap_, 0); }
    ScopedProgress(const ScopedProgress&) = delete;
    ScopedProgress& operator=(const ScopedProgress&) = delete;

private:
    h_ap ap_;
};

}  // namespace odx
