// Serialisation streams (host/sr.h): the stream header, blocks and end mark around a saved
// object inside a byte stream.
#include "host/sr.h"

#include "vexo/core/stream_words.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

// One handle serves either direction. The start calls set `bf` and the end calls clear it; block
// calls fail while it is null. The stream is borrowed and not deleted here. `blocks` is a stack,
// so blocks nest and the innermost ends first.
struct vexo_sr_ {
    h_ap ap = nullptr;
    std::string name;
    int32_t flags = SR_FLAG_XDR;
    IBF* bf = nullptr;
    std::vector<int64_t> blocks;  // writing: positions of the count words; reading: block ends
};

namespace {

using vexo::get_word;
using vexo::put_word;

constexpr uint32_t kStreamMark = 0x56585352;  // "VXSR"
constexpr uint32_t kBlockMark = 0x424C4B53;   // "BLKS"
constexpr uint32_t kEndMark = 0x53454E44;     // "SEND"
constexpr uint32_t kFrameVersion = 1;
constexpr int32_t kNameCapacity = 256;

// The word is consumed even when it does not match, so a failed check leaves the stream past it.
bool expect(IBF* bf, uint32_t mark) {
    uint32_t v = 0;
    return get_word(bf, v) && v == mark;
}

int16_t status(bool ok) { return ok ? 0 : 1; }

h_sr make(h_ap ap, const char* name) {
    // The name is stored in a field of kNameCapacity bytes. Requiring a shorter one, at most 255,
    // leaves room for the terminating zero.
    if (!name || !*name || std::strlen(name) >= size_t(kNameCapacity)) return nullptr;
    auto* sr = new (std::nothrow) vexo_sr_;
    if (!sr) return nullptr;
    sr->ap = ap;
    sr->name = name;
    return sr;
}

}  // namespace

h_sr hCreat_SR(h_ap ap, const char* name) { return make(ap, name); }

h_sr hCreatBF_SR(IBF* bf, const char* name) { return bf ? make(bf->hGetAP(), name) : nullptr; }

void Destr_SR(h_sr sr) { delete sr; }

int32_t lGetFlags_SR(h_sr sr) { return sr ? sr->flags : 0; }

int16_t sStartWrite_SR(h_sr sr, IBF* bf) {
    if (!sr || !bf) return 1;
    sr->bf = bf;
    sr->blocks.clear();
    sr->flags = SR_FLAG_XDR;
    // Mark, version, flags, name: sStartRead_SR reads them in this same order, so both must change
    // together. The chain stops at the first failed write.
    return status(put_word(bf, kStreamMark) && put_word(bf, kFrameVersion) &&
                  put_word(bf, static_cast<uint32_t>(sr->flags)) &&
                  bf->sWriteText(sr->name.c_str(), kNameCapacity) == 0);
}

int16_t sStartWriteBlock_SR(h_sr sr) {
    if (!sr || !sr->bf || !put_word(sr->bf, kBlockMark)) return 1;
    // Taken after the mark and before the count, so the saved position is that of the count word
    // itself.
    sr->blocks.push_back(sr->bf->lGetPos());
    return status(put_word(sr->bf, 0));  // the count, filled in when the block ends
}

int16_t sEndWriteBlock_SR(h_sr sr) {
    if (!sr || !sr->bf || sr->blocks.empty()) return 1;
    IBF* bf = sr->bf;
    const int64_t at = sr->blocks.back(), end = bf->lGetPos();
    sr->blocks.pop_back();
    // The count leaves out its own four bytes: with the count word at 100 and the end at 124, the
    // block holds 20 bytes.
    const int64_t count = end - at - 4;
    if (count < 0 || count > INT32_MAX) return 1;
    // The second seek returns to the end of the block; without it the next write would overwrite
    // the block's contents.
    return status(bf->sSeek(at) == 0 && put_word(bf, static_cast<uint32_t>(count)) &&
                  bf->sSeek(end) == 0);
}

int16_t sEndWrite_SR(h_sr sr) {
    // A block still open has a count of 0 in the stream, so ending is refused until each one is
    // closed.
    if (!sr || !sr->bf || !sr->blocks.empty()) return 1;
    const bool ok = put_word(sr->bf, kEndMark);
    sr->bf = nullptr;
    return status(ok);
}

int16_t sStartRead_SR(h_sr sr, IBF* bf) {
    if (!sr || !bf) return 1;
    sr->bf = bf;
    sr->blocks.clear();
    uint32_t version = 0, flags = 0;
    char name[kNameCapacity];
    // The stored name must equal the handle's, so a stream saved for another kind of object is
    // refused.
    if (!expect(bf, kStreamMark) || !get_word(bf, version) || version != kFrameVersion ||
        !get_word(bf, flags) || bf->sReadText(name, kNameCapacity) != 0 || sr->name != name)
        return 1;
    sr->flags = static_cast<int32_t>(flags);
    return 0;
}

int16_t sStartReadBlock_SR(h_sr sr) {
    if (!sr || !sr->bf) return 1;
    uint32_t count = 0;
    if (!expect(sr->bf, kBlockMark) || !get_word(sr->bf, count)) return 1;
    // The sum is made in 64 bits, so a large count cannot wrap around.
    const int64_t end = sr->bf->lGetPos() + count;
    // A block must fit in the stream and in the block around it: inside one that ends at 200, an
    // inner end of 210 is refused.
    if (end > sr->bf->lGetSize() || (!sr->blocks.empty() && end > sr->blocks.back())) return 1;
    sr->blocks.push_back(end);
    return 0;
}

int16_t sEndReadBlock_SR(h_sr sr) {
    if (!sr || !sr->bf || sr->blocks.empty()) return 1;
    const int64_t end = sr->blocks.back();
    sr->blocks.pop_back();
    // Contents left unread are skipped by the seek to the block's end. Having read past that end
    // is an error.
    return status(sr->bf->lGetPos() <= end && sr->bf->sSeek(end) == 0);
}

int16_t sEndRead_SR(h_sr sr) {
    if (!sr || !sr->bf || !sr->blocks.empty()) return 1;
    // The end mark must come right after the last block. The handle lets go of the stream whether
    // or not it matches.
    const bool ok = expect(sr->bf, kEndMark);
    sr->bf = nullptr;
    return status(ok);
}
