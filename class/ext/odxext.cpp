/*
 * Implements saving, restoring and rebuilding once for both object kinds, with an ODXEXT_KIND
 * table supplying names, tag and callbacks. A save writes the header inside a stream block and
 * lets write_more add the kind's own data; a restore mirrors those steps, makes the object through
 * the table and hands it the stream. Both note the byte position on entry and return to it when a
 * step fails.
 */
#include "class/ext/odxext.h"

#include "host/ap.h"
#include "host/stack.h"
#include "host/sys.h"

namespace {
constexpr const char* kModule = "odxdbext";
}

int32_t xdr_ODXDBEXT_Header(XDR* xdrs, ODXDBEXT_Header* header) {
    STACK_FRAME("xdr_ODXDBEXT_Header", kModule);
    if (!xdrs || !header) {
        ASSERT_SYS(xdrs && header);
        return 0;
    }
    // The order of the fields is the saved layout, for encoding and decoding alike; changing it
    // makes existing saves unreadable.
    return xdrLong_BF(xdrs, &header->signature) == 1 && xdrLong_BF(xdrs, &header->tag) == 1 &&
                   xdrLong_BF(xdrs, &header->version) == 1
               ? 1
               : 0;
}

// The alias attribute needs its target defined in this same translation unit under its linkage
// name, which extern "C" keeps equal to the plain name.
extern "C" int32_t xdr_ODXMAPEXT_Header(XDR* xdrs, ODXMAPEXT_Header* header)
    __attribute__((alias("xdr_ODXDBEXT_Header")));

ODXEXT_HEAD* pCheckedODXExt(void* object, const ODXEXT_KIND& kind) {
    auto* head = static_cast<ODXEXT_HEAD*>(object);
    const bool ok = head && head->tag == kind.tag;
    ASSERT_SYS(ok);
    return ok ? head : nullptr;
}

ODXEXT_HEAD* pAllocODXExt(h_ap ap, const ODXEXT_KIND& kind, int64_t size, const char* tag) {
    h_mp mp = ap ? hGethMP_AP(ap) : nullptr;
    auto* head = mp ? static_cast<ODXEXT_HEAD*>(IAlloc_MP(mp, size, tag)) : nullptr;
    if (!head) return nullptr;
    *head = ODXEXT_HEAD{kind.tag, ap, mp, nullptr};
    // Fields past the head keep the block's zeroes, so a destroy function can tell that a link was
    // not made yet.
    return head;
}

void FreeODXExt(ODXEXT_HEAD* head) {
    if (head->sr) Destr_SR(head->sr);
    head->sr = nullptr;
    Free_MP(head->mp, head);
}

void FillTablesODXExt(const ODXEXT_KIND& kind, EXT_FUNCS* hooks, EXT_SERIAL_FUNCS* serial) {
    *hooks = EXT_FUNCS{};
    // The sCreate functions pass uninitialised tables, so the whole hook table is cleared before
    // this one slot is set.
    hooks->pfn[kind.hook_index] = kind.hook;
    *serial = kind.serial;
}

int16_t sSerialODXExt(ODXEXT_HEAD* head, IBF* bf, const ODXEXT_KIND& kind) {
    ODXDBEXT_Header header{ODXEXT_SIGNATURE, static_cast<int32_t>(kind.tag), ODXEXT_VERSION};
    const int64_t start = bf->lGetPos();
    // Kept in the object for later saves; a restored object already has one.
    if (!head->sr) head->sr = hCreat_SR(head->ap, kind.stream);
    XDR xdr{};
    bool xdr_open = false;
    bool ok = head->sr && sStartWrite_SR(head->sr, bf) == 0 && sStartWriteBlock_SR(head->sr) == 0;
    if (ok) {
        xdrBF_create(&xdr, bf, XDR_ENCODE, XDR_MODE_STANDARD);
        xdr_open = true;
        ok = xdr_ODXDBEXT_Header(&xdr, &header) == 1;
    }
    ok = ok && (!kind.write_more || kind.write_more(head, bf) == 0);
    ok = ok && sEndWriteBlock_SR(head->sr) == 0 && sEndWrite_SR(head->sr) == 0;
    if (xdr_open) xdrDestroy_BF(&xdr);
    if (ok) return 0;
    bf->sSeek(start);
    return 1;
}

namespace {

// Reads and checks the header; a failure registers host error 26000.
bool read_header(XDR* xdr, h_ap ap, const ODXEXT_KIND& kind) {
    ODXDBEXT_Header header{};
    // A saved map object carries 0x4F445858, one less than the database tag, so restoring it as a
    // database object ends in the error below.
    if (xdr_ODXDBEXT_Header(xdr, &header) == 1 && header.signature == ODXEXT_SIGNATURE &&
        header.tag == static_cast<int32_t>(kind.tag) && header.version == ODXEXT_VERSION)
        return true;
    SetParmS_AP(ap, "%1", kind.label);
    RegistErr_AP(ap, 26000, kind.restorer);
    return false;
}

}  // namespace

ODXEXT_HEAD* pRestoreODXExt(IBF* bf, const ODXEXT_KIND& kind) {
    h_ap ap = bf->hGetAP();
    if (!ap) {
        ASSERT_SYS(ap != nullptr);
        return nullptr;
    }
    const int64_t start = bf->lGetPos();
    h_sr sr = hCreatBF_SR(bf, kind.stream);
    XDR xdr{};
    bool xdr_open = false;
    ODXEXT_HEAD* head = nullptr;
    bool ok = sr && sStartRead_SR(sr, bf) == 0 && sStartReadBlock_SR(sr) == 0;
    if (ok) {
        // Saving uses XDR_MODE_STANDARD, while reading picks the mode from the stream's flags: 0
        // when they equal SR_FLAG_XDR, otherwise 1.
        const int32_t mode = lGetFlags_SR(sr) != SR_FLAG_XDR ? 1 : 0;
        xdrBF_create(&xdr, bf, XDR_DECODE, mode);
        xdr_open = true;
        ok = read_header(&xdr, ap, kind);
    }
    if (ok) head = kind.make(ap);
    ok = ok && head && (!kind.read_more || kind.read_more(head, bf) == 0);
    ok = ok && sEndReadBlock_SR(sr) == 0 && sEndRead_SR(sr) == 0;
    if (xdr_open) xdrDestroy_BF(&xdr);
    if (ok) {
        head->sr = sr;  // the reading stream serves the object's later saves
        return head;
    }
    // head->sr is still null here, so destroying the object leaves sr alone and the next line
    // releases it exactly once.
    if (head) kind.destroy(head);
    if (sr) Destr_SR(sr);
    bf->sSeek(start);
    return nullptr;
}

void* pRebuildODXExt(IBF* bf, void* host, EXT_FUNCS* hooks, EXT_SERIAL_FUNCS* serial,
                     EXT_DESTROY_FUNC* destroy, const ODXEXT_KIND& kind) {
    if (!bf || !host || !hooks || !serial || !destroy) {
        ASSERT_SYS(bf && host && hooks && serial && destroy);
        return nullptr;
    }
    ODXEXT_HEAD* head = pRestoreODXExt(bf, kind);
    if (!head) return nullptr;
    // The caller's tables and destroy slot stay untouched when the restore fails.
    FillTablesODXExt(kind, hooks, serial);
    *destroy = kind.destroy;
    return head;
}

int16_t sSendGeneralInfoODX(h_ap ap, h_link link, const char* name, const char* text) {
    h_lmsg message = hGeneralInfo_LMSG(ap, name, text);
    if (!message) return 1;
    if (link) {
        Message_LINK(link, message);
        MessagePeers_LINK(link, message);
    }
    // The message is owned here and freed after both sends; a null link still counts as success.
    Destr_LMSG(message);
    return 0;
}
