// Memory byte streams (host/bf.h) and XDR coding over any byte stream (host/xdr.h).
#include "host/bf.h"
#include "host/xdr.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// A growing byte vector with one position shared by reads and writes. The position stays between 0
// and the size: sSeek refuses anything else, sRead checks what is left and sWrite grows the vector
// first. Operations return 0 on success and 1 on failure.
class MemoryStream final : public IBF {
public:
    // The bytes are copied, so the caller's buffer need not outlive the stream. Null data or a
    // size of 0 or less gives an empty stream.
    MemoryStream(h_ap ap, const void* data, int64_t size) : ap_(ap) {
        if (data && size > 0) {
            const auto* p = static_cast<const uint8_t*>(data);
            bytes_.assign(p, p + size);
        }
    }
    ~MemoryStream() = default;

    h_ap hGetAP() const override { return ap_; }
    int64_t lGetPos() const override { return pos_; }
    int64_t lGetSize() const override { return static_cast<int64_t>(bytes_.size()); }
    int16_t sSeek(int64_t pos) override {
        if (pos < 0 || pos > lGetSize()) return 1;
        pos_ = pos;
        return 0;
    }
    int16_t sWrite(const void* data, int32_t size) override {
        if (size < 0 || (size > 0 && !data)) return 1;
        // Writing overwrites in place and grows only past the end: with 10 bytes and position 8, a
        // write of 4 gives end 12, replacing two bytes and adding two.
        const size_t end = static_cast<size_t>(pos_) + static_cast<size_t>(size);
        if (end > bytes_.size()) bytes_.resize(end);
        if (size > 0) std::memcpy(bytes_.data() + pos_, data, static_cast<size_t>(size));
        pos_ = static_cast<int64_t>(end);
        return 0;
    }
    int16_t sRead(void* data, int32_t size) override {
        // A read is all or nothing: when fewer bytes remain than asked for, neither the position
        // nor the caller's buffer changes.
        if (size < 0 || (size > 0 && !data) || size > lGetSize() - pos_) return 1;
        if (size > 0) std::memcpy(data, bytes_.data() + pos_, static_cast<size_t>(size));
        pos_ += size;
        return 0;
    }
    // Stores a 4-byte count, high byte first, then the text without its NUL: "abc" takes 7 bytes.
    // The capacity includes the NUL, so the longest text accepted has capacity - 1 bytes.
    int16_t sWriteText(const char* text, int32_t capacity) override {
        if (!text || capacity < 1) return 1;
        const size_t n = std::strlen(text);
        if (n >= static_cast<size_t>(capacity)) return 1;
        uint8_t count[4];
        put_word(count, static_cast<uint32_t>(n));
        if (sWrite(count, 4) != 0) return 1;
        return sWrite(text, static_cast<int32_t>(n));
    }
    int16_t sReadText(char* text, int32_t capacity) override {
        if (!text || capacity < 1) return 1;
        const int64_t start = pos_;
        uint8_t count[4];
        if (sRead(count, 4) != 0) return 1;
        const uint32_t n = get_word(count);
        // The count is compared unsigned before it is cast, so one above the int32_t range is
        // refused too. On failure the position returns to the count, and the caller can retry with
        // a larger buffer.
        if (n >= static_cast<uint32_t>(capacity) || sRead(text, static_cast<int32_t>(n)) != 0) {
            pos_ = start;
            return 1;
        }
        text[n] = '\0';
        return 0;
    }

    // The pointer holds only until a write makes the vector grow.
    const uint8_t* data() const { return bytes_.data(); }

    static void put_word(uint8_t* b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    static uint32_t get_word(const uint8_t* b) {
        return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    }

private:
    h_ap ap_;
    std::vector<uint8_t> bytes_;
    int64_t pos_ = 0;
};

// --- XDR ---------------------------------------------------------------------------------------

void order_word(uint32_t v, uint8_t* b, int32_t mode) {
    // For 0x01020304 the little-endian mode gives 04 03 02 01, any other mode 01 02 03 04; the
    // cast keeps the low byte of each shift.
    for (int i = 0; i < 4; ++i) {
        const int shift = mode == XDR_MODE_LITTLE_ENDIAN ? 8 * i : 24 - 8 * i;
        b[i] = static_cast<uint8_t>(v >> shift);
    }
}

uint32_t read_ordered(const uint8_t* b, int32_t mode) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int shift = mode == XDR_MODE_LITTLE_ENDIAN ? 8 * i : 24 - 8 * i;
        v |= uint32_t(b[i]) << shift;
    }
    return v;
}

// XDR calls return 1 for success, the reverse of the stream's 0. A failed read leaves `value` as
// it was.
int32_t bf_getlong(XDR* x, int32_t* value) {
    uint8_t b[4];
    if (!x->x_bf || x->x_bf->sRead(b, 4) != 0) return 0;
    *value = static_cast<int32_t>(read_ordered(b, x->x_mode));
    return 1;
}

int32_t bf_putlong(XDR* x, const int32_t* value) {
    uint8_t b[4];
    order_word(static_cast<uint32_t>(*value), b, x->x_mode);
    return x->x_bf && x->x_bf->sWrite(b, 4) == 0 ? 1 : 0;
}

// Nothing to release: the byte stream belongs to the caller. The stream is closed so that a
// coding call after the destroy fails instead of touching the byte stream.
void bf_destroy(XDR* x) { x->x_ops = nullptr; }

const XDR_OPS kByteStreamOps = {bf_getlong, bf_putlong, bf_destroy};

}  // namespace

IBF* pCreatMemory_BF(h_ap ap, const void* data, int64_t size) {
    return new (std::nothrow) MemoryStream(ap, data, size);
}

// The cast requires a stream made by pCreatMemory_BF.
void Destr_BF(IBF* bf) { delete static_cast<MemoryStream*>(bf); }

const uint8_t* pData_BF(IBF* bf) { return bf ? static_cast<MemoryStream*>(bf)->data() : nullptr; }

void xdrBF_create(XDR* xdrs, IBF* bf, int32_t op, int32_t mode) {
    if (!xdrs) return;
    // Bad arguments leave the operations table null, which makes xdrLong_BF return 0.
    const bool valid = bf && (op == XDR_ENCODE || op == XDR_DECODE) &&
                       (mode == XDR_MODE_STANDARD || mode == XDR_MODE_LITTLE_ENDIAN);
    *xdrs = XDR{op, valid ? &kByteStreamOps : nullptr, bf, mode};
}

// The stream's direction decides whether `value` is read or written, so one coding routine can
// serve both.
int32_t xdrLong_BF(XDR* xdrs, int32_t* value) {
    if (!xdrs || !xdrs->x_ops || !value) return 0;
    return xdrs->x_op == XDR_ENCODE ? xdrs->x_ops->putlong(xdrs, value)
                                    : xdrs->x_ops->getlong(xdrs, value);
}
