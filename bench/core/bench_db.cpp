// Whole-series write and read throughput of the databases against raw SQLite blobs of the same
// bytes, with the same file settings (WAL, full synchronisation, 64 KiB pages), in the
// same run; single-element reads at growing series lengths (their cost must not grow with the
// length); and the import of many short lines against the same rows as one line (creating a line
// must cost the same however many exist).
//
// Size: VEXO_BENCH_LINES x VEXO_BENCH_CHANNELS series of VEXO_BENCH_SAMPLES doubles
// (default 10 x 20 x 500,000 = 800 MB).
#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"
#include "vexo/core/survey_text.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A variable that is unset, not a number, zero or negative gives the fallback, so the sizes are
// always at least 1.
int env(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}
// Initialised before main, so the environment must be set before the program starts.
const int kLines = env("VEXO_BENCH_LINES", 10), kChans = env("VEXO_BENCH_CHANNELS", 20),
          kSamples = env("VEXO_BENCH_SAMPLES", 500000);

// The folder is made once, on the first call. Each call then deletes the named file with its
// journal, WAL and shared-memory companions, so a benchmark function that runs again begins with
// an empty database and no old log beside it.
std::string scratch(const std::string& name) {
    static std::string dir = [] {
        char t[] = "/tmp/vexo-bench-XXXXXX";
        return std::string(mkdtemp(t));
    }();
    std::string f = dir + "/" + name;
    for (const char* s : {"", "-journal", "-wal", "-shm"}) std::remove((f + s).c_str());
    return f;
}

// The one series that both databases store for every line and channel.
std::vector<double> payload() {
    std::vector<double> v(static_cast<size_t>(kSamples));
    for (size_t i = 0; i < v.size(); ++i) v[i] = 0.001 * static_cast<double>(i);
    return v;
}

void set_bytes(benchmark::State& state) {
    // The cast comes first so that the whole product is 64-bit: three passes of the default
    // 800,000,000 bytes already exceed an int32_t.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLines * kChans * kSamples * 8);
}

// --- ours ---------------------------------------------------------------------------------------

struct Ours {
    h_ap ap = hCreat_AP("bench", "0");
    h_db db = nullptr;
    std::vector<DB_SYMB> lines, chans;
    h_vv v = hCreat_VV(GS_DOUBLE, 0);

    // Does all the setup outside the timed loops: the file, its lines and channels, and one filled
    // vector that write_all stores for every pair.
    explicit Ours(const std::string& file) {
        sCreat_DB(ap, file.c_str(), kLines + 1, kChans + 1, kLines + kChans + 20, 1, 64, "SUPER", "", 65536, 0);
        db = hOpen_DB(ap, file.c_str(), "SUPER", "", DB_OPEN_READWRITE);
        for (int l = 0; l < kLines; ++l)
            lines.push_back(hNewSymb_DB(db, ("L" + std::to_string(l + 1)).c_str(), DB_SYMB_LINE, DB_NEW_FAIL, 0));
        for (int c = 0; c < kChans; ++c) {
            chans.push_back(hNewSymb_DB(db, ("C" + std::to_string(c)).c_str(), DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE));
            // Each channel is locked for writing here and stays locked while the database is open,
            // so the timed loops take no locks.
            sLockSymb_DB(db, chans.back(), DB_LOCK_READWRITE, DB_WAIT_NONE);
        }
        // Commits the new symbols now, so that the first timed commit does not have to.
        sCommit_DB(db);
        auto p = payload();
        // The length is set before the iterator is made, because the copy below fills kSamples
        // contiguous doubles through its pointer.
        SetLn_VV(v, kSamples);
        h_vvv it = hCreat_VVV(v);
        std::memcpy(pPoint_VVV(it, 0), p.data(), p.size() * 8);
        Destr_VVV(it);
    }
    // Runs backwards through the dependencies: the database was opened on `ap`, so it closes
    // before `ap` is destroyed.
    ~Ours() {
        Destr_VV(v);
        Destr_DB(db);
        DestrEx_AP(ap);
    }
    // The commit belongs to the measured work, as it does in Raw::write_all. Any failure aborts,
    // so that a broken run cannot report a throughput.
    void write_all() {
        for (DB_SYMB l : lines)
            for (DB_SYMB c : chans)
                if (sWriteData_DB(db, l, c, v, 0.0, 0.1)) std::abort();
        if (sCommit_DB(db)) std::abort();
    }
    // Reads into the same vector that write_all writes from, and checks its length so that a short
    // read is not counted as a full one.
    void read_all() {
        for (DB_SYMB l : lines)
            for (DB_SYMB c : chans)
                if (sReadData_DB(db, l, c, v, nullptr, nullptr) || Len_VV(v) != kSamples) std::abort();
    }
};

void BM_OursWrite(benchmark::State& state) {
    Ours o(scratch("ours.vdb"));
    for (auto _ : state) o.write_all();
    set_bytes(state);
}

void BM_OursRead(benchmark::State& state) {
    Ours o(scratch("ours.vdb"));
    // The data are written before the loop, so only reading is timed.
    o.write_all();
    for (auto _ : state) o.read_all();
    set_bytes(state);
}

// --- raw SQLite: the same bytes as one blob per (line, channel) --------------------------------------

struct Raw {
    sqlite3* db = nullptr;
    std::vector<double> p = payload();

    explicit Raw(const std::string& file) {
        sqlite3_open(file.c_str(), &db);
        // The page size has to come before WAL mode and the first table, as SQLite does not change
        // it afterwards in that mode. A negative cache size is in KiB: 65536 KiB is 64 MiB.
        sqlite3_exec(db,
                     "PRAGMA page_size=65536; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                     "PRAGMA cache_size=-65536; CREATE TABLE s(id INTEGER PRIMARY KEY, data BLOB);",
                     nullptr, nullptr, nullptr);
    }
    ~Raw() { sqlite3_close(db); }
    void write_all() {
        // One transaction around all rows; without it each insert would commit, and synchronise,
        // on its own.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* s;
        // REPLACE lets a second iteration write the same ids again.
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO s(id, data) VALUES(?, ?)", -1, &s, nullptr);
        for (int i = 0; i < kLines * kChans; ++i) {
            sqlite3_bind_int(s, 1, i);
            // SQLITE_STATIC makes SQLite use the buffer without copying it; `p` is a member and
            // outlives the statement.
            sqlite3_bind_blob64(s, 2, p.data(), p.size() * 8, SQLITE_STATIC);
            if (sqlite3_step(s) != SQLITE_DONE) std::abort();
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    void read_all() {
        sqlite3_stmt* s;
        sqlite3_prepare_v2(db, "SELECT data FROM s WHERE id = ?", -1, &s, nullptr);
        std::vector<double> out(p.size());
        for (int i = 0; i < kLines * kChans; ++i) {
            sqlite3_bind_int(s, 1, i);
            if (sqlite3_step(s) != SQLITE_ROW) std::abort();
            // The blob pointer is valid only until the statement is reset or stepped, so the bytes
            // are copied out first. They fit, because every row was written from `p`, which has
            // the length of `out`.
            std::memcpy(out.data(), sqlite3_column_blob(s, 0), static_cast<size_t>(sqlite3_column_bytes(s, 0)));
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        // Keeps the compiler from dropping copies whose result is never used.
        benchmark::DoNotOptimize(out.data());
    }
};

void BM_RawWrite(benchmark::State& state) {
    Raw r(scratch("raw.db"));
    for (auto _ : state) r.write_all();
    set_bytes(state);
}

void BM_RawRead(benchmark::State& state) {
    Raw r(scratch("raw.db"));
    r.write_all();
    for (auto _ : state) r.read_all();
    set_bytes(state);
}

// --- single elements ----------------------------------------------------------------------------------

void BM_ReadOneElement(benchmark::State& state) {
    // Stores one series of state.range(0) doubles, then reads it one element at a time; only those
    // reads are timed.
    h_ap ap = hCreat_AP("bench", "0");
    std::string file = scratch("one.vdb");
    sCreat_DB(ap, file.c_str(), 2, 2, 30, 1, 0, "SUPER", "", 65536, 0);
    h_db db = hOpen_DB(ap, file.c_str(), "SUPER", "", DB_OPEN_READWRITE);
    DB_SYMB line = hFindSymb_DB(db, "L0", DB_SYMB_LINE);
    DB_SYMB ch = hNewSymb_DB(db, "V", DB_SYMB_CHAN, DB_NEW_FAIL, GS_DOUBLE);
    sLockSymb_DB(db, ch, DB_LOCK_READWRITE, DB_WAIT_NONE);
    h_vv v = hCreat_VV(GS_DOUBLE, static_cast<int32_t>(state.range(0)));
    Fill_VV(v, 2.0);
    sWriteData_DB(db, line, ch, v, 0, 1);
    sCommit_DB(db);
    int32_t i = 0;
    for (auto _ : state) {
        sReadDataAt_DB(db, line, ch, v, i, 1);
        // 7919 is prime and divides neither length, so the reads jump about and reach every index
        // before one repeats: for 1000 elements 0, 919, 838, 757 and so on.
        i = (i + 7919) % static_cast<int32_t>(state.range(0));
    }
    Destr_VV(v);
    Destr_DB(db);
    DestrEx_AP(ap);
}

// --- import: rows on many lines or on one
// -------------------------------------------------------------

// `rows` rows of X, Y, Mag on `lines` lines of equal length.
vexo::survey::Survey survey(int rows, int lines) {
    vexo::survey::Survey s;
    for (const char* name : {"X", "Y", "Mag"}) {
        vexo::survey::Channel ch;
        ch.name = name;
        // The size before the push is the channel's own index, so X, Y and Mag take columns 0, 1
        // and 2.
        ch.columns = {s.channels.size()};
        s.channels.push_back(ch);
    }
    s.x = 0;
    s.y = 1;
    // Whole division: rows left over are dropped, so 100000 rows on 3 lines make 99999. `lines`
    // must be from 1 to `rows`, or the lines would be empty.
    const int per = rows / lines;
    for (int l = 0; l < lines; ++l) {
        vexo::survey::Line line;
        line.name = "L" + std::to_string(l + 1);
        line.rows = static_cast<size_t>(per);
        line.texts.resize(3);
        for (int c = 0; c < 3; ++c) {
            std::vector<double> v(static_cast<size_t>(per));
            // l * per + r is the row's number in the whole survey, so the values are the same
            // however the rows are divided: row 5 of Y is 1005 on one line or on many.
            for (int r = 0; r < per; ++r) v[static_cast<size_t>(r)] = 1000.0 * c + l * per + r;
            line.values.push_back(std::move(v));
        }
        s.lines.push_back(std::move(line));
    }
    return s;
}

void BM_ImportLines(benchmark::State& state) {
    const int rows = env("VEXO_BENCH_IMPORT_ROWS", 100000);
    // Never more lines than rows: with 500 rows the argument 100000 becomes 500 lines of one row
    // each.
    const auto s = survey(rows, static_cast<int>(std::min<int64_t>(state.range(0), rows)));
    h_ap ap = hCreat_AP("bench", "0");
    vexo::survey::ImportOptions o;
    o.replace = true;
    const std::string file = scratch("import.vdb");
    for (auto _ : state) vexo::survey::import_survey(ap, s, file, "bench", o);
    state.counters["rows"] = rows;
    DestrEx_AP(ap);
}

}  // namespace

// One line holding all the rows against, by default, one row per line. Wall-clock time is used
// here and below because waiting for the disk does not show up as processor time.
BENCHMARK(BM_ImportLines)
    ->Arg(1)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Our writes and the raw ones have the same fixed number of passes, and so do the reads below,
// which keeps each pair comparable.
BENCHMARK(BM_OursWrite)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWrite)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursRead)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawRead)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// No fixed count here: the library picks the number of reads and may call the function several
// times to find it.
BENCHMARK(BM_ReadOneElement)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
