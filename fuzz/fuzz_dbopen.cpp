// Fuzz target of opening a damaged database: the input bytes replace a stretch of a small valid
// database file (at an offset taken from the input), which is then opened and walked completely.
// Opening may fail; nothing may crash.
#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The files of a run live in a folder of the working folder, removed when the run ends (a crash
// keeps it, with the input that caused it).
char run_dir[] = "vexo-fuzz-dbopen-XXXXXX";

std::string dir() {
    static const bool made = [] {
        if (!mkdtemp(run_dir)) std::abort();
        std::atexit([] { std::filesystem::remove_all(run_dir); });
        return true;
    }();
    (void)made;
    return run_dir;
}

// A small valid database with lines, channels, series, a registry, made once.
const std::vector<char>& pristine(h_ap ap) {
    static std::vector<char> bytes = [ap] {
        std::string f = dir() + "/seed.vdb";
        std::remove(f.c_str());
        sCreat_DB(ap, f.c_str(), 4, 4, 20, 1, 1, "SUPER", "", 4096, 0);
        h_db db = hOpen_DB(ap, f.c_str(), "SUPER", "", DB_OPEN_READWRITE);
        DB_SYMB line = hNewSymb_DB(db, "L10", DB_SYMB_LINE, DB_NEW_FAIL, 0);
        DB_SYMB ch = hNewSymbEx_DB(db, "EM", DB_SYMB_CHAN, DB_NEW_FAIL, GS_FLOAT, 3, -1);
        DB_SYMB id = hNewSymb_DB(db, "Id", DB_SYMB_CHAN, DB_NEW_FAIL, -16);
        sLockSymb_DB(db, ch, DB_LOCK_READWRITE, DB_WAIT_NONE);
        sLockSymb_DB(db, id, DB_LOCK_READWRITE, DB_WAIT_NONE);
        h_vv v = hCreat_VV(GS_DOUBLE, 3000);
        Fill_VV(v, 1.5);
        sWriteData_DB(db, line, ch, v, 0, 1);
        SetLn_VV(v, 10);
        sWriteData_DB(db, line, id, v, 0, 1);
        sSetRegSymbSetting_DB(db, ch, "UNITS", "mV");
        sCommit_DB(db);
        Destr_VV(v);
        Destr_DB(db);
        std::ifstream in(f, std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(in)), {});
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    h_ap ap = hCreat_AP("fuzz", "0");
    std::vector<char> bytes = pristine(ap);
    if (size >= 2 && !bytes.empty()) {
        size_t at = (static_cast<size_t>(data[0]) << 8 | data[1]) * 7 % bytes.size();
        for (size_t i = 2; i < size && at < bytes.size(); ++i) bytes[at++] = static_cast<char>(data[i]);
    }
    std::string f = dir() + "/case.vdb";
    for (const char* s : {"", "-journal", "-wal", "-shm"}) std::remove((f + s).c_str());
    std::ofstream(f, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (h_db db = hOpen_DB(ap, f.c_str(), "SUPER", "", DB_OPEN_READONLY)) {
        h_vv lines = hCreat_VV(DB_SYMB_LST_TYPE, 0), chans = hCreat_VV(DB_SYMB_LST_TYPE, 0);
        h_vv v = hCreat_VV(GS_DOUBLE, 0);
        sListSymb_DB(db, lines, DB_SYMB_LINE);
        sListSymb_DB(db, chans, DB_SYMB_CHAN);
        char text[256];
        for (int32_t c = 0; c < Len_VV(chans); ++c) {
            DB_SYMB_LST ch;
            GetE_VV(chans, c, &ch);
            sLockSymb_DB(db, ch.symb, DB_LOCK_READONLY, DB_WAIT_NONE);
            sGetRegSymbSetting_DB(db, ch.symb, "UNITS", text, sizeof text);
            for (int32_t l = 0; l < Len_VV(lines); ++l) {
                DB_SYMB_LST ln;
                GetE_VV(lines, l, &ln);
                sReadData_DB(db, ln.symb, ch.symb, v, nullptr, nullptr);
                sReadDataAt_DB(db, ln.symb, ch.symb, v, 5, 3);
            }
        }
        Destr_VV(v);
        Destr_VV(lines);
        Destr_VV(chans);
        Destr_DB(db);
    }
    DestrEx_AP(ap);
    return 0;
}
