// Basic types of the host API: handles, missing values ("dummies"), element-type codes and the
// export markers. Every other host header includes this one.
//
// The host API is a plain C-style interface: opaque handles, fixed-width integers, NUL-terminated
// UTF-8 text in caller-given buffers, 16-bit statuses (0 success, non-zero failure). No exception
// crosses it.
#pragma once

#include <cstdint>

// Marks a host function as exported from libvexocore.so (everything else is hidden).
#define VEXO_API __attribute__((visibility("default")))
// Marks a function or object exported from the module library libvexocsodx.so.
#define ODX_EXPORT __attribute__((visibility("default")))

// --- Opaque handles -------------------------------------------------------------------------
// A handle is a pointer to a host object; 0 (nullptr) means "none" or "failed".
typedef struct vexo_ap_* h_ap;      // application: errors, progress, memory manager
typedef struct vexo_vxx_* h_vxx;    // script context
typedef struct vexo_ini_* h_ini;    // workspace parameter store
typedef struct vexo_mp_* h_mp;      // memory manager
typedef struct vexo_db_* h_db;      // database
typedef struct vexo_vv_* h_vv;      // typed vector
typedef struct vexo_va_* h_va;      // array (rows x columns)
typedef struct vexo_vvv_* h_vvv;    // sequential vector reader
typedef struct vexo_select_* h_select;  // saved line selection of a database
typedef struct vexo_st_* h_st;      // running statistics
typedef struct vexo_wa_* h_wa;      // text writer
typedef struct vexo_prog_* h_prog;  // progress object held in a call-stack frame
typedef struct vexo_sync_* h_sync;  // synchronisation object held in a call-stack frame

// Symbol handle of a database (a line or a channel); -1 means "not found".
typedef int32_t DB_SYMB;
constexpr DB_SYMB NULLSYMB = -1;

// Symbol types.
constexpr int16_t DB_SYMB_LINE = 1;
constexpr int16_t DB_SYMB_CHAN = 2;

// --- Element types --------------------------------------------------------------------------
// The host's element-type codes. A negative code n is a text element of -n bytes (NUL included).
constexpr int32_t GS_BYTE = 0;     // signed 8-bit
constexpr int32_t GS_USHORT = 1;   // unsigned 16-bit
constexpr int32_t GS_SHORT = 2;    // signed 16-bit
constexpr int32_t GS_LONG = 3;     // signed 32-bit
constexpr int32_t GS_FLOAT = 4;    // 32-bit IEEE
constexpr int32_t GS_DOUBLE = 5;   // 64-bit IEEE
constexpr int32_t GS_UBYTE = 6;    // unsigned 8-bit
constexpr int32_t GS_ULONG = 7;    // 32-bit integer (kept as a second 32-bit code)
constexpr int32_t GS_TYPE_MAX = 7;

// --- Missing values -------------------------------------------------------------------------
constexpr double GS_R8DM = -1.0e32;          // double dummy
constexpr float GS_R4DM = -1.0e32f;          // single dummy
constexpr int32_t GS_S4DM = -2147483647;     // 32-bit integer dummy (0x80000001)
constexpr int16_t GS_S2DM = -32767;          // 16-bit integer dummy
constexpr uint16_t GS_U2DM = 65535;          // unsigned 16-bit dummy
constexpr int8_t GS_S1DM = -127;             // signed byte dummy
constexpr uint8_t GS_U1DM = 255;             // unsigned byte dummy
// A displayed dummy.
#define GS_DUMMY_TEXT "*"

// Size in bytes of one element of type code t (text: -t bytes); 0 for an unknown code.
inline int32_t lElementSize_GS(int32_t t) {
    switch (t) {
    case GS_BYTE: case GS_UBYTE: return 1;
    case GS_USHORT: case GS_SHORT: return 2;
    case GS_LONG: case GS_ULONG: case GS_FLOAT: return 4;
    case GS_DOUBLE: return 8;
    default: return t < 0 ? -t : 0;
    }
}
