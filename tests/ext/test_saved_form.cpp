// The saved form of the extension objects: the XDR header, the stream frame around it, saving
// and rebuilding through the host (database close and reopen, map close and reopen), and the
// refusal of damaged or foreign saved blocks.
#include "ext_fixture.h"

#include "frame/vxx_ordilex.h"
#include "host/bf.h"
#include "host/ini.h"
#include "host/sr.h"
#include "host/vxx.h"
#include "host/xdr.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the whole buffer whatever its current position, so the result outlives Destr_BF.
Bytes bytes_of(IBF* bf) { return Bytes(pData_BF(bf), pData_BF(bf) + bf->lGetSize()); }

// Most significant byte first: 0x56585352 is stored as 56 58 53 52, whatever the byte order of the
// machine.
void append_word(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
// A length word and then the characters, with no terminator and no padding to a multiple of four:
// "ODXDBEXT" takes 4 + 8 = 12 bytes.
void append_text(Bytes& b, const std::string& t) {
    append_word(b, static_cast<uint32_t>(t.size()));
    b.insert(b.end(), t.begin(), t.end());
}

// The frame the host's serialisation stream writes around one block.
Bytes framed(const std::string& stream, const Bytes& content) {
    // With the stream name "ODXDBEXT" and a 12-byte header the frame is 48 bytes long: the content
    // starts at 32 and the end mark at 44. The damage table below relies on these offsets.
    Bytes b;
    append_word(b, 0x56585352);  // "VXSR"
    append_word(b, 1);           // frame version
    append_word(b, 1);           // flags: standard XDR
    append_text(b, stream);
    append_word(b, 0x424C4B53);  // "BLKS"
    append_word(b, static_cast<uint32_t>(content.size()));
    b.insert(b.end(), content.begin(), content.end());
    append_word(b, 0x53454E44);  // "SEND"
    return b;
}

// Signature, kind tag and version, one big-endian word each. The two headers differ only in the
// last byte of the tag, at offset 7.
const Bytes kDbHeader = {0xFF, 0xCC, 0x1A, 0x00, 0x4F, 0x44, 0x58, 0x59, 0, 0, 0, 0};
const Bytes kMapHeader = {0xFF, 0xCC, 0x1A, 0x00, 0x4F, 0x44, 0x58, 0x58, 0, 0, 0, 0};

}  // namespace

TEST(XdrHeader, TheThreeFieldsAreBigEndianWordsAndDecodeBack) {
    for (const auto& [tag, expected] :
         {std::pair{ODXDBEXT_TAG, kDbHeader}, std::pair{ODXMAPEXT_TAG, kMapHeader}}) {
        IBF* bf = pCreatMemory_BF(nullptr, nullptr, 0);
        XDR xdr;
        xdrBF_create(&xdr, bf, XDR_ENCODE, XDR_MODE_STANDARD);
        ODXDBEXT_Header h{ODXEXT_SIGNATURE, static_cast<int32_t>(tag), ODXEXT_VERSION};
        ASSERT_EQ(xdr_ODXDBEXT_Header(&xdr, &h), 1);
        xdrDestroy_BF(&xdr);
        EXPECT_EQ(bytes_of(bf), expected);
        EXPECT_EQ(ODXEXT_SIGNATURE, -3401216);

        // Encoding left the position at the end of the buffer; without going back to the start the
        // decoder would find nothing to read.
        bf->sSeek(0);
        ODXMAPEXT_Header back{};
        xdrBF_create(&xdr, bf, XDR_DECODE, XDR_MODE_STANDARD);
        ASSERT_EQ(xdr_ODXMAPEXT_Header(&xdr, &back), 1);  // the same routine
        EXPECT_EQ(back.signature, ODXEXT_SIGNATURE);
        EXPECT_EQ(back.tag, static_cast<int32_t>(tag));
        EXPECT_EQ(back.version, 0);
        // The three fields used up all 12 bytes, so a fourth word has nothing to come from.
        EXPECT_EQ(xdrLong_BF(&xdr, &back.version), 0) << "reading past the end fails";
        Destr_BF(bf);
    }
    // Eight bytes hold two fields: the third fails and decoding stops there.
    IBF* cut = pCreatMemory_BF(nullptr, kDbHeader.data(), 8);
    XDR xdr;
    xdrBF_create(&xdr, cut, XDR_DECODE, XDR_MODE_STANDARD);
    ODXDBEXT_Header h{};
    EXPECT_EQ(xdr_ODXDBEXT_Header(&xdr, &h), 0);
    // Fields decoded before the failure stay filled in, so a caller must go by the return value
    // and not by the contents of the header.
    EXPECT_EQ(h.tag, static_cast<int32_t>(ODXDBEXT_TAG));
    Destr_BF(cut);
    // A stream written least significant byte first reads the same in that mode.
    const Bytes little = {0x00, 0x1A, 0xCC, 0xFF};
    IBF* le = pCreatMemory_BF(nullptr, little.data(), 4);
    xdrBF_create(&xdr, le, XDR_DECODE, XDR_MODE_LITTLE_ENDIAN);
    int32_t v = 0;
    EXPECT_EQ(xdrLong_BF(&xdr, &v), 1);
    EXPECT_EQ(v, ODXEXT_SIGNATURE);
    Destr_BF(le);
}

// Neither object is attached to a database or a view here: they are saved directly, so the exact
// bytes can be compared with a frame built by hand.
TEST_F(ExtTest, SavingWritesTheHeaderInItsStreamBlockAndReusesTheStream) {
    h_ODXDBEXT db_ext = hCreat_ODXDBEXT(ap);
    auto* map_ext = hCreat_ODXMAPEXT(ap);
    ASSERT_TRUE(db_ext && map_ext);
    std::snprintf(map_ext->map, sizeof map_ext->map, "%s", "site_tmp.map");
    // A map extension saves its map name after the header, inside the same block; a database
    // extension saves the header alone.
    Bytes map_content = kMapHeader;
    append_text(map_content, "site_tmp.map");

    // The first round makes the streams and the second uses them again on a new buffer. Equal
    // bytes in both rounds show that nothing of the first save is left over in the stream.
    for (int round = 0; round < 2; ++round) {
        IBF* bf = pCreatMemory_BF(ap, nullptr, 0);
        ASSERT_EQ(sSerial_ODXDBEXT(db_ext, bf), 0);
        // Both objects go into one buffer, back to back. The size after the first save is
        // therefore where the second frame starts.
        const int64_t end = bf->lGetSize();
        ASSERT_EQ(sSerial_ODXMAPEXT(map_ext, bf), 0);
        Bytes all = bytes_of(bf);
        EXPECT_EQ(Bytes(all.begin(), all.begin() + end), framed("ODXDBEXT", kDbHeader));
        EXPECT_EQ(Bytes(all.begin() + end, all.end()), framed("ODXMAPEXT", map_content));
        Destr_BF(bf);
    }
    // The object keeps its stream in head.sr after saving. The third save, into yet another
    // buffer, must leave that handle as it is.
    h_sr first = db_ext->head.sr;
    IBF* again = pCreatMemory_BF(ap, nullptr, 0);
    sSerial_ODXDBEXT(db_ext, again);
    EXPECT_EQ(db_ext->head.sr, first) << "a second save reuses the stream of the first";
    Destr_BF(again);
    Destr_ODXDBEXT(db_ext);
    Destr_ODXMAPEXT(map_ext);
}

TEST_F(ExtTest, TheDatabaseExtensionSurvivesCloseAndReopen) {
    h_db db = new_db("targets.vdb");
    ASSERT_TRUE(db);
    EXPECT_EQ(bExist_EXT(ext, db), 0);
    ASSERT_EQ(sCreate_ODXDBEXT(ap, db), 0);
    void* first = attached(db);
    ASSERT_TRUE(first);
    // A wrong name is planted so that the second attach has something to correct: it must keep the
    // same object but set its database name anew.
    std::strcpy(static_cast<h_ODXDBEXT>(first)->database, "stale");
    ASSERT_EQ(sCreate_ODXDBEXT(ap, db), 0) << "attaching again reuses the object";
    EXPECT_EQ(attached(db), first);
    EXPECT_STREQ(static_cast<h_ODXDBEXT>(first)->database, szGetName_DB(db, 0));
    Destr_DB(db);  // never committed: the object is saved on its own when the handle closes

    // The read-only pass comes first, so the second pass also shows that closing a read-only
    // handle left the saved object in place.
    for (int16_t mode : {DB_OPEN_READONLY, DB_OPEN_READWRITE}) {
        h_db again = open_db("targets.vdb", mode);
        ASSERT_TRUE(again);
        auto* restored = static_cast<h_ODXDBEXT>(attached(again));
        ASSERT_TRUE(restored) << "rebuilt through its locator " << szLocator_ODXDBEXT();
        EXPECT_EQ(restored->head.tag, ODXDBEXT_TAG);
        EXPECT_STREQ(restored->database, "") << "the database name is not saved";
        EXPECT_TRUE(restored->head.sr) << "the reading stream stays with the object";
        Destr_DB(again);
    }
    EXPECT_EQ(sNumErrors_AP(ap), 0) << error_text(0);
}

TEST_F(ExtTest, TheMapExtensionSurvivesCloseAndReopenThroughTheEntryPoint) {
    const std::string map = path("site.map");
    h_ini ini = hCreatMemory_INI();
    h_vxx vxx = hCreat_VXX(ap, ini, 0);
    // The map file does not exist yet, so the first call has to create it with its view; the
    // second finds the extension already there and must succeed without adding another.
    ASSERT_EQ(iAddMapExtension_ODX(vxx, map.c_str()), 0);
    ASSERT_EQ(iAddMapExtension_ODX(vxx, map.c_str()), 0) << "a view with one keeps it";
    Destr_VXX(vxx);
    Destr_INI(ini);
    std::ifstream in(map);
    std::stringstream text;
    text << in.rdbuf();
    // The first and the last occurrence are at the same place only if the line is not repeated.
    // Both searches would also agree if the line were absent; the restored object below rules that
    // out.
    EXPECT_EQ(text.str().find("ext EXT"), text.str().rfind("ext EXT")) << text.str();

    h_map m = hCreat_MAP(ap, map.c_str(), MAP_READ);
    ASSERT_TRUE(m);
    h_mview view = hCreat_MVIEW(m, "Data", MVIEW_READ);
    auto* restored = static_cast<h_odxmapext>(attached(view));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->head.tag, ODXMAPEXT_TAG);
    EXPECT_EQ(std::string(restored->map), map) << "the map name is saved and restored";
    EXPECT_TRUE(restored->link) << "a restored object makes its map link";
    Destr_MVIEW(view);
    Destr_MAP(m);
    EXPECT_EQ(sNumErrors_AP(ap), 0) << error_text(0);
}

TEST_F(ExtTest, AttachingIsRefusedWhereTheObjectCouldNotBeSaved) {
    // The database is created and closed first, because a read-only handle needs an existing file.
    // The extension is saved when the handle closes, which such a handle could not do.
    h_db db = new_db("t.vdb");
    Destr_DB(db);
    db = open_db("t.vdb", DB_OPEN_READONLY);
    EXPECT_EQ(sCreate_ODXDBEXT(ap, db), 1);
    EXPECT_EQ(bExist_EXT(ext, db), 0);
    // The refusal registers exactly one error and leaves the database without an attached object.
    ASSERT_EQ(errors(), std::vector<int32_t>{10000});
    EXPECT_NE(error_text(0).find("reading only"), std::string::npos) << error_text(0);
    Destr_DB(db);

    // The view is written and closed before it is opened for reading, for the same reason as the
    // database above.
    h_map m = hCreat_MAP(ap, path("v.map").c_str(), MAP_NEW);
    h_mview view = hCreat_MVIEW(m, "Data", MVIEW_WRITE_NEW);
    Destr_MVIEW(view);
    Destr_MAP(m);
    m = hCreat_MAP(ap, path("v.map").c_str(), MAP_READ);
    view = hCreat_MVIEW(m, "Data", MVIEW_READ);
    EXPECT_EQ(sCreate_ODXMAPEXT(ap, view, "v.map"), 1);
    EXPECT_EQ(bExist_EXT(ext, view), 0);
    Destr_MVIEW(view);
    Destr_MAP(m);
}

// --- Damaged and foreign saved blocks ---------------------------------------------------------

namespace {

// One way to spoil the 48-byte frame of a database extension: either a single byte is replaced or
// the end is cut off. The header flag separates a complete header with a wrong value, which the
// module reports, from a failure in the frame around it, which it does not.
struct Damage {
    const char* what;
    size_t offset;  // into the framed block; the byte there is replaced (unless cut)
    uint8_t value;
    bool cut;     // the block ends at `offset` instead
    bool header;  // the module itself reports the header as unreadable (26000)
};

// Offsets in framed("ODXDBEXT", header): 12-byte frame head, 12-byte name, 8-byte block head.
constexpr size_t kHeaderAt = 32;
// Offset 16 is the first letter of the stream name (12 + 4), 7 the low byte of the frame version,
// and 31 the low byte of the content size, which drops from 12 to 8. Cutting at kHeaderAt + 8
// leaves the size at 12 with only 8 bytes behind it. Rows that cut ignore their value.
const Damage kDamage[] = {
    {"signature", kHeaderAt + 1, 0xCD, false, true},
    {"kind tag of the map extension", kHeaderAt + 7, 0x58, false, true},
    {"version 1", kHeaderAt + 11, 0x01, false, true},
    {"stream of another name", 16, 'X', false, false},
    {"frame version", 7, 2, false, false},
    {"block shorter than the header", 31, 8, false, false},
    {"no end mark", 44, 0, true, false},
    {"header cut after two fields", kHeaderAt + 8, 0, true, false},
    {"block head only", kHeaderAt, 0, true, false},
    {"nothing", 0, 0, true, false},
};

// Each call starts from a new intact frame, so damage from one case never carries over to the
// next.
Bytes damaged(const Damage& d) {
    Bytes b = framed("ODXDBEXT", kDbHeader);
    if (d.cut)
        b.resize(d.offset);
    else
        b[d.offset] = d.value;
    return b;
}

}  // namespace

TEST_F(ExtTest, DamagedBlocksAreRefusedWithTheStreamBackAndTheTablesUntouched) {
    for (const Damage& d : kDamage) {
        SCOPED_TRACE(d.what);
        // Errors add up in the application, so they are cleared to let each case be judged by its
        // own.
        sClearErrTo_AP(ap, 0);
        Bytes b = {0xAB, 0xCD};  // the object's bytes start after what precedes them
        Bytes block = damaged(d);
        b.insert(b.end(), block.begin(), block.end());
        IBF* bf = pCreatMemory_BF(ap, b.data(), static_cast<int64_t>(b.size()));
        bf->sSeek(2);
        EXT_FUNCS hooks;
        // A fill pattern instead of zeros, so that a table cleared by the failed call would show
        // up as well as one filled in.
        std::memset(&hooks, 0x5A, sizeof hooks);
        EXT_SERIAL_FUNCS serial;
        std::memset(&serial, 0x5A, sizeof serial);
        EXT_DESTROY_FUNC destroy = nullptr;
        EXPECT_EQ(hExtCreatS_ODXDBEXT(bf, ext, &hooks, &serial, &destroy), nullptr);
        // The position must be back where the block began, not at 0 and not where reading stopped,
        // whichever step failed.
        EXPECT_EQ(bf->lGetPos(), 2);
        EXPECT_EQ(destroy, nullptr);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&hooks)[0], 0x5A);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&serial)[0], 0x5A);
        if (d.header) {
            ASSERT_EQ(errors(), std::vector<int32_t>{26000});
            EXPECT_NE(error_text(0).find("hCreatS_ODXDBEXT"), std::string::npos);
            EXPECT_NE(error_text(0).find("ODXDBEXT Object"), std::string::npos);
        } else {
            EXPECT_EQ(errors(), std::vector<int32_t>{}) << "only a header failure is the module's";
        }
        Destr_BF(bf);
    }
    // The intact block is rebuilt, and a map extension's block is not a database extension.
    Bytes good = framed("ODXDBEXT", kDbHeader);
    IBF* bf = pCreatMemory_BF(ap, good.data(), static_cast<int64_t>(good.size()));
    // The tables are left unset on purpose: a successful rebuild has to write every slot, the
    // unused ones as null, which the loop below checks.
    EXT_FUNCS hooks;
    EXT_SERIAL_FUNCS serial;
    EXT_DESTROY_FUNC destroy = nullptr;
    void* object = hExtCreatS_ODXDBEXT(bf, ext, &hooks, &serial, &destroy);
    ASSERT_TRUE(object);
    for (int i = 0; i < EXT_NUM_HOOKS; ++i)
        EXPECT_EQ(hooks.pfn[i] != nullptr, i == EXT_HOOK_DB_LINEFID) << "hook slot " << i;
    // The locator is the library and the function joined by a colon. It is the text the host saves
    // with the block and uses to find the rebuilding function again.
    EXPECT_STREQ(serial.pfnLocator(), "libvexocsodx.so:hExtCreatS_ODXDBEXT");
    // The caller owns the rebuilt object and releases it through the function handed back with it.
    destroy(object);
    Destr_BF(bf);
    Bytes map_content = kMapHeader;
    append_text(map_content, "m.map");
    Bytes foreign = framed("ODXMAPEXT", map_content);
    bf = pCreatMemory_BF(ap, foreign.data(), static_cast<int64_t>(foreign.size()));
    // This calls the inner routine directly, without the hook tables. The map block is well
    // formed, but its stream name and its kind tag are both those of the other extension.
    EXPECT_EQ(hCreatS_ODXDBEXT(bf), nullptr);
    Destr_BF(bf);
}

namespace {

// A database's saved extension: the host's form around a block.
Bytes saved_form(const std::string& locator, const Bytes& block) {
    // A mark, a form version, the locator as counted text, and then the framed block running to
    // the end. An empty block is allowed, which suits the cases below that should fail on the
    // locator alone.
    Bytes b;
    append_word(b, 0x56584558);  // "VXEX"
    append_word(b, 1);
    append_text(b, locator);
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

// The first call, with no buffer, only asks for the length. A negative answer counts as 0, so a
// blob that cannot be read gives an empty vector instead of a huge size.
Bytes read_blob(h_db db) {
    Bytes b(static_cast<size_t>(std::max(0, lReadBlob_DB(db, "EXTENSION", nullptr, 0))));
    lReadBlob_DB(db, "EXTENSION", b.data(), static_cast<int32_t>(b.size()));
    return b;
}

}  // namespace

TEST_F(ExtTest, ADatabaseOpensWithoutAnUnreadableExtensionWhichIsReportedAndKept) {
    struct Case {
        const char* what;
        Bytes saved;
        const char* reason;  // in the host's report
        bool module_reports;
    };
    const std::string module = "libvexocsodx.so:hExtCreatS_ODXDBEXT";
    Damage version{"version 1", kHeaderAt + 11, 0x01, false, true};
    Damage cut{"cut", kHeaderAt + 8, 0, true, false};
    // The first two cases name the right function and fail inside it, but only the wrong version
    // is a header failure that the module reports itself. The others are stopped by the host
    // before any rebuilding function runs: no valid form, a library it does not accept, or a
    // function it does not accept or find.
    const Case cases[] = {
        {"version 1", saved_form(module, damaged(version)), "could not rebuild", true},
        {"truncated", saved_form(module, damaged(cut)), "could not rebuild", false},
        {"not the host's form", Bytes{1, 2, 3}, "not an extension object", false},
        {"unknown library", saved_form("libnosuch.so:hExtCreatS_X", {}), "not in the host's",
         false},
        {"a path", saved_form("../lib/libvexocsodx.so:hExtCreatS_ODXDBEXT", {}), "does not name",
         false},
        {"another function", saved_form("libvexocore.so:sCommit_DB", {}), "does not name", false},
        {"missing function", saved_form("libvexocsodx.so:hExtCreatS_NONE", {}), "does not export",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The index of the case gives each one its own database, t0.vdb to t6.vdb.
        const std::string name = std::string("t") + std::to_string(&c - cases) + ".vdb";
        h_db db = new_db(name);
        // The blob is written straight into the database, bypassing the attach call, and committed
        // so that it is there for the next open.
        ASSERT_EQ(sWriteBlob_DB(db, "EXTENSION", c.saved.data(), int32_t(c.saved.size())), 0);
        ASSERT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
        // Only errors raised by the opening that follows should be counted.
        sClearErrTo_AP(ap, 0);

        db = open_db(name);
        ASSERT_TRUE(db) << "the database still opens";
        EXPECT_EQ(bExist_EXT(ext, db), 0);
        // Every case gives the same two numbers in this order; what differs is whether the first
        // text comes from the module. The second is the host's report, with the path of the
        // database and the reason.
        std::vector<int32_t> expected{26000, 26001};
        ASSERT_EQ(errors(), expected);
        EXPECT_EQ(error_text(0).find("ODXDBEXT Object") != std::string::npos, c.module_reports);
        const std::string report = error_text(1);
        EXPECT_NE(report.find(path(name)), std::string::npos) << report;
        EXPECT_NE(report.find(c.reason), std::string::npos) << report;
        // Committing with no object attached must not erase or rewrite the saved bytes. They are
        // read back through a new handle, so the comparison is with what is stored in the file.
        ASSERT_EQ(sCommit_DB(db), 0);
        Destr_DB(db);
        db = open_db(name, DB_OPEN_READONLY);
        EXPECT_EQ(read_blob(db), c.saved) << "the saved object is kept as it was";
        Destr_DB(db);
    }
}

TEST_F(ExtTest, AMapOpensWithoutAnUnreadableExtensionAndKeepsItsLine) {
    const std::string map = path("bad.map");
    {
        // The hex is the mark and the form version that saved_form writes, with nothing after
        // them, so the locator is missing. The inner scope closes the file, and so flushes it,
        // before the map is opened.
        std::ofstream out(map);
        out << "# vexo map\nmap 1\nview \"Data\"\next EXT 5658455800000001\ngroup \"G\"\n";
    }
    // Opened for writing, because the test goes on to save the map again.
    h_map m = hCreat_MAP(ap, map.c_str(), MAP_WRITE_OLD);
    ASSERT_TRUE(m);
    ASSERT_EQ(errors(), (std::vector<int32_t>{26000, 26001}));
    EXPECT_NE(error_text(1).find("View \"Data\" of map \"" + map + "\""), std::string::npos)
        << error_text(1);
    // The view itself stays usable and simply has no extension object.
    h_mview view = hCreat_MVIEW(m, "Data", MVIEW_WRITE_OLD);
    EXPECT_EQ(bExist_EXT(ext, view), 0);
    Destr_MVIEW(view);
    // Saving writes the map out from memory, so the unread extension line has to have been carried
    // along to survive.
    ASSERT_EQ(sSave_MAP(m), 0);
    Destr_MAP(m);
    std::ifstream in(map);
    std::stringstream text;
    text << in.rdbuf();
    // The line break is part of the searched text, so the line must end where it did before, with
    // nothing added to it.
    EXPECT_NE(text.str().find("ext EXT 5658455800000001\n"), std::string::npos) << text.str();
}
