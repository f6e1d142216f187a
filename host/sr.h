// Serialisation streams: the frame a saved object is written in inside a host byte stream.
//
// A stream has a name (the kind of object it saves) and flags. Writing puts, into the byte
// stream: a stream header (the mark "VXSR", the frame version, the flags and the name), then
// blocks (the mark "BLKS", the byte count of the block's content, the content), then the end
// mark "SEND". Reading checks each of those: a stream of another name, a block longer than what
// remains, or a missing end mark is refused. All words are 32-bit big-endian.
//
//     h_sr sr = hCreat_SR(ap, "ODXDBEXT");
//     sStartWrite_SR(sr, bf);  sStartWriteBlock_SR(sr);  ...content...
//     sEndWriteBlock_SR(sr);   sEndWrite_SR(sr);
#pragma once

#include "host/bf.h"
#include "host/host_base.h"

typedef struct vexo_sr_* h_sr;  // a serialisation stream

// Flags of a stream. A stream written by this host carries SR_FLAG_XDR: its contents are coded
// in standard XDR. Other flags mark a stream written with least significant bytes first.
constexpr int32_t SR_FLAG_XDR = 1;

// A stream of `name` for writing (flags SR_FLAG_XDR). 0 for a null or empty name.
VEXO_API h_sr hCreat_SR(h_ap ap, const char* name);
// A stream of `name` for reading from `bf` (its application is the byte stream's).
VEXO_API h_sr hCreatBF_SR(IBF* bf, const char* name);
VEXO_API void Destr_SR(h_sr sr);

// All return 0 on success and 1 on failure. A stream may be started again for writing or
// reading (a stream made for reading can save the object later).
VEXO_API int16_t sStartWrite_SR(h_sr sr, IBF* bf);
VEXO_API int16_t sStartWriteBlock_SR(h_sr sr);
VEXO_API int16_t sEndWriteBlock_SR(h_sr sr);
VEXO_API int16_t sEndWrite_SR(h_sr sr);
VEXO_API int16_t sStartRead_SR(h_sr sr, IBF* bf);
VEXO_API int16_t sStartReadBlock_SR(h_sr sr);
// Ends the current block: fails when the reader went beyond it; unread content is skipped.
VEXO_API int16_t sEndReadBlock_SR(h_sr sr);
VEXO_API int16_t sEndRead_SR(h_sr sr);

// The stream's flags: those it was made with, or those read by sStartRead_SR.
VEXO_API int32_t lGetFlags_SR(h_sr sr);
