// The vexo commands as a user runs them: import, db info, db dump, export (a round trip), simulate
// and run, with their results on standard output, their messages on standard error, their exit
// status and the files they leave.
#include "app_fixture.h"

#include <unistd.h>

namespace {

// A survey as a spreadsheet writes it: a byte-order mark, ";" between values, UTM coordinates.
const char* const kSurvey =
    "\xEF\xBB\xBFLine;Easting;Northing;Mag;Id\n"
    "10;2476410.53;512000.25;48000.5;T1\n"
    "10;2476410.63;512000.35;;T2\n"
    "20;2476411.53;512001.25;48002.5;3\n";

// The line of `text` that begins with `prefix` (empty when none).
std::string line_of(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    // rfind with position 0 tests only the start of the line, so it is a "begins with" check. The
    // first match wins; a caller after a later one must cut the text first.
    for (std::string l; std::getline(in, l);)
        if (l.rfind(prefix, 0) == 0) return l;
    return {};
}

}  // namespace

TEST_F(AppTest, ImportInfoDumpAndExportRoundTrip) {
    // In kSurvey the second row has no Mag and the last Id is a bare number. The steps below
    // follow both: the empty value comes out as "*", and Id stays a text channel.
    write("site.csv", kSurvey);
    // The second unit is given for "easting" while the header says "Easting", so the check for " m
    // " below also proves that channel names match without regard to case.
    Outcome imp = vexo({"import", "site.csv", "--db", "site.vdb", "--line-column", "Line",
                        "--units", "Mag=nT", "--units", "easting=m"});
    // ASSERT ends the test here because every later step reads site.vdb; the EXPECT checks let the
    // rest run on.
    ASSERT_EQ(imp.status, 0) << imp;
    EXPECT_EQ(imp.out, "") << "confirmations go to standard error";
    EXPECT_TRUE(has(imp.err,
                    "site.csv: CSV separated by \";\"; 2 lines, 3 samples; channels Line, Easting, "
                    "Northing, Mag, Id (text)"))
        << imp;
    EXPECT_TRUE(has(imp.err, "imported site.csv into site.vdb: 2 lines, 5 channels, 3 samples"))
        << imp;

    Outcome info = vexo({"db", "info", "site.vdb"});
    ASSERT_EQ(info.status, 0) << info;
    EXPECT_EQ(info.err, "");
    EXPECT_TRUE(has(info.out, "current X: Easting   current Y: Northing")) << info;
    EXPECT_TRUE(has(info.out, "statistics over the selected lines (all 2 lines): L10, L20"))
        << info;
    EXPECT_TRUE(has(line_of(info.out, "  Mag "), " nT ")) << info;
    EXPECT_TRUE(has(line_of(info.out, "  Easting "), " m ")) << info;
    // The channel table further up also has a line for Easting, so the search starts at the word
    // "statistics" to reach the second one.
    const std::string easting = line_of(info.out.substr(info.out.find("statistics")), "  Easting ");
    // The blanks on both sides demand the whole number. 2476410.53 and 2476411.53 are the smallest
    // and largest Easting of the survey; printed with fewer digits they would lose the
    // centimetres.
    EXPECT_TRUE(has(easting, " 2476410.53 ") && has(easting, " 2476411.53 "))
        << "centimetres shown\n"
        << info;

    Outcome dump = vexo({"db", "dump", "site.vdb", "--line", "L10"});
    ASSERT_EQ(dump.status, 0) << dump;
    EXPECT_TRUE(has(dump.out, "channel Mag: 2 values, fiducial start 0, increment 1\n")) << dump;
    EXPECT_TRUE(has(dump.out,
                    "Line,Easting,Northing,Mag,Id\n10,2476410.53,512000.25,48000.5,T1\n"
                    "10,2476410.63,512000.35,*,T2\n"))
        << dump;

    Outcome all = vexo({"export", "site.vdb"});
    ASSERT_EQ(all.status, 0) << all;
    EXPECT_EQ(all.err, "");
    // Line_ holds the name of the database line (L10), Line the survey's own channel (10). The two
    // headings must differ, or the export could not be imported again without confusion.
    const std::string csv =
        "Line_,Line,Easting,Northing,Mag,Id\nL10,10,2476410.53,512000.25,48000.5,T1\n"
        "L10,10,2476410.63,512000.35,*,T2\nL20,20,2476411.53,512001.25,48002.5,3\n";
    EXPECT_EQ(all.out, csv);
    Outcome one = vexo(
        {"export", "site.vdb", "--lines", "L20", "--channels", "Easting,Mag", "--out", "l20.csv"});
    ASSERT_EQ(one.status, 0) << one;
    EXPECT_EQ(one.out, "");
    EXPECT_TRUE(has(one.err, "exported line L20 of site.vdb to l20.csv (1 row)")) << one;
    // With only Easting and Mag exported there is no Line channel in the way, and the name column
    // is headed plain Line.
    EXPECT_EQ(read("l20.csv"), "Line,Easting,Mag\nL20,2476411.53,48002.5\n");

    // The export imports again into the same lines and values.
    write("all.csv", all.out);
    // The line column now holds names such as L10 instead of numbers. The comparison below shows
    // that they come back as L10, without a second L in front.
    ASSERT_EQ(vexo({"import", "all.csv", "--db", "again.vdb", "--line-column", "Line_"}).status, 0);
    // The channels are named so that just the five of the survey are compared with the first
    // export.
    Outcome back = vexo({"export", "again.vdb", "--channels", "Line,Easting,Northing,Mag,Id"});
    EXPECT_EQ(back.out, csv) << back;
    // The exact set also rules out temporary files. The captured output does not appear in it
    // because the fixture keeps it beside the folder, not inside.
    EXPECT_EQ(files(),
              (std::set<std::string>{"site.csv", "site.vdb", "l20.csv", "all.csv", "again.vdb"}));
}

// Each refused import says why, exits with a failure, writes nothing and leaves its input alone.
TEST_F(AppTest, RefusedImportsSayWhyAndLeaveNothing) {
    // `args` are added to a fixed import command and `survey` is the file's whole text. Status 1
    // stands for refusals that depend on what the survey holds, 2 for option values that are
    // malformed in themselves.
    struct Case {
        std::vector<std::string> args;
        const char* survey;
        int status;
        const char* message;
    };
    // A valid survey, so that in the cases using it the option is the only possible reason for the
    // refusal.
    const char* good = "X,Y,Mag\n1,2,3\n";
    for (const Case& c : {
             Case{{},
                  "X,Y,Mag\n1,2,nan\n3,4,5\n",
                  1,
                  "s.csv:2: column 3 (Mag): \"nan\" is not a finite number"},
             Case{{},
                  "X,Y,Mag\n1,2,3\n3,4,-Infinity\n",
                  1,
                  "s.csv:3: column 3 (Mag): \"-Infinity\" is not a finite"},
             Case{
                 {}, "X,Y\n1,2\n3,\x1b]0;title\x07\n", 1, "\"\\x1b]0;title\\x07\" is not a number"},
             Case{{"--units", "Nope=m"},
                  good,
                  1,
                  "units for \"Nope\": the survey has no such channel"},
             Case{{"--units", "Mag"}, good, 2, "--units takes CHANNEL=UNITS, not \"Mag\""},
             Case{{"--delimiter", "|"}, good, 2, "--delimiter takes \",\", \";\", tab or blank"},
         }) {
        // All cases share one folder. Each overwrites s.csv, and the check of the files at the end
        // of a pass ensures that the next one starts without a database.
        write("s.csv", c.survey);
        std::vector<std::string> args{"import", "s.csv", "--db", "s.vdb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = vexo(args);
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r;
        EXPECT_TRUE(has(r.err, c.message)) << r;
        // One survey holds raw ESC and BEL bytes, which a terminal would obey. The message must
        // show them as the visible text \x1b and \x07, so the byte itself may not occur.
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "control characters are escaped";
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(files(), std::set<std::string>{"s.csv"}) << c.message;
    }
    // The database must not take the place of the survey it is made from.
    write("s.csv", good);
    // The "./" makes the two names differ as text though they mean the same file, and --replace
    // must not lift the refusal.
    Outcome self = vexo({"import", "s.csv", "--db", "./s.csv", "--replace"});
    EXPECT_EQ(self.status, 1) << self;
    EXPECT_TRUE(has(self.err, "./s.csv is the survey file being imported")) << self;
    EXPECT_EQ(read("s.csv"), good);
}

// An export onto the database it reads (under any name) replaced the database with its own CSV
// and reported success; no database is ever replaced by an export.
TEST_F(AppTest, ExportNeverWritesOverADatabase) {
    write("site.csv", "Line,X,Y,Mag\n10,1,2,3\n20,4,5,6\n");
    ASSERT_EQ(vexo({"import", "site.csv", "--db", "site.vdb", "--line-column", "Line"}).status, 0);
    ASSERT_EQ(vexo({"import", "site.csv", "--db", "other.vdb"}).status, 0);
    // A hard link is a second name for the same file, and resolving paths does not reveal that;
    // only the file's identity does.
    ASSERT_EQ(::link(path("site.vdb").c_str(), path("hard.vdb").c_str()), 0);
    // The link's target is relative and is resolved from the folder that holds the link, so it
    // leads to site.vdb there.
    ASSERT_EQ(::symlink("site.vdb", path("soft.vdb").c_str()), 0);
    // The bytes of both databases are kept from before the exports and compared at the end, since
    // a failure status alone would not prove that nothing was written.
    const std::string site = read("site.vdb"), other = read("other.vdb");
    const auto before = files();
    for (const std::string& out :
         {std::string("site.vdb"), std::string("./site.vdb"), path("site.vdb"),
          std::string("hard.vdb"), std::string("soft.vdb")}) {
        Outcome r = vexo({"export", "site.vdb", "--line", "L10", "--out", out});
        EXPECT_EQ(r.status, 1) << out << "\n" << r;
        EXPECT_TRUE(has(r.err, out + " is the database being exported")) << r;
    }
    // other.vdb is not the database being read, so this refusal rests on a different rule: the
    // target is a database at all.
    Outcome r = vexo({"export", "site.vdb", "--out", "other.vdb"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(has(r.err, "other.vdb is a database; the CSV is not written over it")) << r;
    EXPECT_EQ(read("site.vdb"), site);
    EXPECT_EQ(read("other.vdb"), other);
    EXPECT_EQ(files(), before) << "no temporary file left";
    // Opening through the symbolic link shows that neither the link nor the file behind it was
    // replaced by a CSV.
    EXPECT_EQ(vexo({"db", "info", "soft.vdb"}).status, 0);
}

TEST_F(AppTest, SimulateWritesASiteAndRefusesImpossibleTargets) {
    Outcome sim = vexo({"simulate", "--kind", "em61", "--out", "sim.vdb", "--random", "2", "--seed",
                        "3", "--lines", "9", "--line-length", "8", "--fit"});
    ASSERT_EQ(sim.status, 0) << sim;
    EXPECT_TRUE(has(sim.err, "vexo simulate: sim.vdb: em61 site, 9 lines")) << sim;
    // The two random targets appear as T1 and T2 on standard output, while the summary checked
    // above goes to standard error.
    EXPECT_TRUE(has(sim.out, "T1") && has(sim.out, "T2")) << "the fit table is the result\n" << sim;
    Outcome info = vexo({"db", "info", "sim.vdb"});
    EXPECT_EQ(info.status, 0) << info;
    EXPECT_TRUE(has(info.out, "lines (9):")) << info;

    struct Case {
        // `targets` is the text after the header of t.csv: null means that no list is written, an
        // empty string gives a list with a header and no targets.
        std::vector<std::string> args;
        const char* targets;
        const char* message;
    };
    // Depth counts downwards, so a negative one lies above the ground. A target at -0.4 with the
    // sensor 0.4 m up is exactly level with it and already refused; -0.5 with a height of 0.3 is
    // 0.2 m above it.
    const char* header = "id,x,y,depth,b1,b2,b3,theta,phi,psi\n";
    for (const Case& c : {
             Case{{"--random", "-3"},
                  nullptr,
                  "the number of random targets must not be negative (-3 given)"},
             Case{{"--targets", "t.csv"}, "", "the target list t.csv holds no targets"},
             Case{{"--targets", "t.csv"},
                  "T1,4,2,-0.4,5,2,1,0,0,0\n",
                  "target T1 lies at or above the sensor: depth -0.4 m, sensor 0.4 m above ground"},
             Case{{"--targets", "t.csv", "--height", "0.3"},
                  "T7,4,2,-0.5,5,2,1,0,0,0\n",
                  "target T7 lies at or above the sensor: depth -0.5 m, sensor 0.3 m above ground"},
         }) {
        if (c.targets) write("t.csv", header + std::string(c.targets));
        std::vector<std::string> args{"simulate", "--kind", "em61", "--out", "bad.vdb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = vexo(args);
        EXPECT_NE(r.status, 0) << r;
        EXPECT_TRUE(has(r.err, c.message)) << r;
        // Only bad.vdb is looked for, because sim.vdb and t.csv are rightly in the folder by now.
        EXPECT_FALSE(files().count("bad.vdb")) << c.message;
    }
}

TEST_F(AppTest, RunPrintsResultsAndExitsWithTheScriptsStatus) {
    write("sum.vx", "print(\"sum \" .. (2 + 3))\n");
    write("fails.vx", "local x = nil\nprint(x.y)\n");
    Outcome ok = vexo({"run", "./sum.vx", "--workspace", "ws"});
    EXPECT_EQ(ok.status, 0) << ok;
    EXPECT_EQ(ok.out, "sum 5\n");
    Outcome bad = vexo({"run", "./fails.vx", "--workspace", "ws"});
    EXPECT_EQ(bad.status, 1) << bad;
    // The script fails while the argument of print is worked out, before print runs, so nothing
    // reaches standard output.
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(has(bad.err, "fails.vx:2: attempt to index a nil value")) << bad;
}
