// XDR over a host byte stream: 32-bit integers coded as four bytes, most significant first
// (big-endian), as the external data representation has them.
//
//     XDR xdr;
//     xdrBF_create(&xdr, bf, XDR_ENCODE, XDR_MODE_STANDARD);
//     int32_t v = 7;
//     bool ok = xdrLong_BF(&xdr, &v) == 1;
//     xdrDestroy_BF(&xdr);
#pragma once

#include "host/bf.h"
#include "host/host_base.h"

// Directions.
constexpr int32_t XDR_ENCODE = 0;
constexpr int32_t XDR_DECODE = 1;
// Modes: standard XDR (big-endian), or the byte order of streams written without XDR by older
// writers (least significant byte first). Readers choose the mode from the stream's flags.
constexpr int32_t XDR_MODE_STANDARD = 0;
constexpr int32_t XDR_MODE_LITTLE_ENDIAN = 1;

struct XDR;
// The operations of an XDR stream. `destroy` may be null (nothing to release).
struct XDR_OPS {
    int32_t (*getlong)(XDR* xdrs, int32_t* value);
    int32_t (*putlong)(XDR* xdrs, const int32_t* value);
    void (*destroy)(XDR* xdrs);
};
// An XDR stream, made by the caller (usually on its stack) and opened with xdrBF_create.
struct XDR {
    int32_t x_op;          // XDR_ENCODE or XDR_DECODE
    const XDR_OPS* x_ops;  // null until opened
    IBF* x_bf;             // the byte stream coded into or from
    int32_t x_mode;        // XDR_MODE_*
};

// Opens `xdrs` on byte stream `bf` in direction `op` and mode `mode`. With a null stream, an
// unknown direction or mode, every later coding call fails.
VEXO_API void xdrBF_create(XDR* xdrs, IBF* bf, int32_t op, int32_t mode);
// Codes one 32-bit signed integer: writes *value when encoding, reads into *value when
// decoding. 1 on success, 0 on failure (stream ended, not opened, null arguments).
VEXO_API int32_t xdrLong_BF(XDR* xdrs, int32_t* value);
// Runs the stream's own destroy operation when it has one.
inline void xdrDestroy_BF(XDR* xdrs) {
    if (xdrs && xdrs->x_ops && xdrs->x_ops->destroy) xdrs->x_ops->destroy(xdrs);
}
