// The host byte stream IBF: a seekable sequence of bytes that belongs to an application. Saved
// extension objects are written into one and read back from one (host/sr.h, host/xdr.h).
//
// Positions and sizes are in bytes from the start of the stream. A read or a text read that
// fails consumes nothing: the position stays where it was.
#pragma once

#include "host/host_base.h"

class IBF {
public:
    // The application the stream belongs to (errors of its readers go there); may be none.
    virtual h_ap hGetAP() const = 0;
    // Current position, and the size of the stream.
    virtual int64_t lGetPos() const = 0;
    virtual int64_t lGetSize() const = 0;
    // Moves to `pos` (0 to the size). 0 on success, 1 for a position outside the stream.
    virtual int16_t sSeek(int64_t pos) = 0;
    // Writes `size` bytes at the position (overwriting, then growing the stream). 0 / 1.
    virtual int16_t sWrite(const void* data, int32_t size) = 0;
    // Reads `size` bytes from the position. 1 when fewer remain.
    virtual int16_t sRead(void* data, int32_t size) = 0;
    // Text write: the text (UTF-8) as a 32-bit big-endian byte count and the bytes, no NUL.
    // A text of `capacity` bytes or more (NUL included it would not fit a buffer of that
    // capacity) is refused: 1, nothing written.
    virtual int16_t sWriteText(const char* text, int32_t capacity) = 0;
    // Text read into `text` of `capacity` bytes, NUL-terminated. 1 when the stream ends first or
    // the saved text does not fit the capacity.
    virtual int16_t sReadText(char* text, int32_t capacity) = 0;

protected:
    ~IBF() = default;
};

// A byte stream in memory for application `ap` (may be null), holding a copy of `size` bytes
// of `data` (none when null) and positioned at 0. 0 on failure.
VEXO_API IBF* pCreatMemory_BF(h_ap ap, const void* data, int64_t size);
// Destroys a stream made by pCreatMemory_BF (null does nothing).
VEXO_API void Destr_BF(IBF* bf);
// The bytes of a memory stream (lGetSize bytes); valid until it changes or is destroyed.
VEXO_API const uint8_t* pData_BF(IBF* bf);
