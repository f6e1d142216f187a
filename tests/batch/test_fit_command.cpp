// `vexo fit` and the workflow script odxbatchfit.vx as a user runs them: a simulated site from
// picks to the dig list, the exit statuses and messages of bad input, and a run killed part way.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/batch/batch_fixture.h"
#include "vexo/core/geomag.h"

namespace {

struct RunResult {
    int status = -1;
    std::string output;
};

class FitCommand : public BatchTest {
protected:
    RunResult Vexo(const std::string& args) {
        const std::string cmd = "cd '" + dir + "' && '" VEXO_BIN "' " + args + " 2>&1";
        RunResult r;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return r;
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
        const int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }
    void WritePicks(const std::string& name, const std::vector<std::string>& lines) {
        std::ofstream out(path(name));
        for (const std::string& l : lines) out << l << "\n";
    }
    // An EM61 site of `n` targets along the lines, and picks 0.1 m off them ("ID,X,Y").
    std::vector<std::string> Site(int n = 3, double length = 20) {
        vexo::sim::Config sim = Config("em61", 0, 0, 21, length);
        std::vector<vexo::sim::Target> targets;
        for (int i = 0; i < n; ++i) {
            vexo::sim::Target t;
            t.x = 3 + 4 * (i % 2);
            t.y = 3 + 3.5 * i;
            t.depth = 0.4 + 0.05 * (i % 5);
            targets.push_back(t);
        }
        Simulate(sim, targets);
        std::vector<std::string> picks = {"ID,X,Y"};
        for (int i = 0; i < n; ++i)
            picks.push_back(std::to_string(i + 1) + "," + std::to_string(truth[i].x + 0.1) + "," +
                            std::to_string(truth[i].y - 0.1));
        return picks;
    }
    // job.ini: the kind's example configuration with the job's files: survey.csv imported into
    // imported.vdb, picks.csv fitted into job.vdb, the dig list job.csv.
    void WriteJob(const std::string& kind) {
        char data[1040] = "";
        sGetDir_SYS(SYS_DIR_DATA, data, sizeof data);
        std::ofstream(path("job.ini")) << Read(std::string(data) + "fit/" + kind + ".ini")
                                       << "VDB = imported.vdb\nTARGETVDB = job.vdb\n"
                                       << "[ODXBATCHFIT]\nSURVEY = survey.csv\n"
                                       << "LINECOLUMN = Line\nPICKS = picks.csv\n"
                                       << "DIGLIST = job.csv\n";
    }
    // Runs vexo with `args` and kills it (SIGKILL) once `database` holds at least `atLeast`
    // fitted targets, or once it ends. Returns the fitted targets seen before the kill.
    size_t KillOnceStored(const std::vector<std::string>& args, const std::string& database,
                          size_t atLeast) {
        const pid_t child = fork();
        if (child < 0) return 0;
        if (child == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            std::vector<char*> argv = {const_cast<char*>(VEXO_BIN)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(VEXO_BIN, argv.data());
            _exit(127);
        }
        const std::string was = target;
        target = database;
        size_t stored = 0;
        for (int polls = 0; polls < 3000 && stored < atLeast; ++polls) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (waitpid(child, nullptr, WNOHANG) == child) {
                target = was;
                return stored;  // ended before
            }
            if (!std::filesystem::exists(target)) continue;
            try {
                stored = 0;
                const auto now = Rows();
                for (const auto& s : now.at("Status")) stored += s == "fitted";
            } catch (const std::exception&) {
                stored = 0;  // not yet a target database, or being written: look again
            }
            sClearErrTo_AP(ap, 0);
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        target = was;
        return stored;
    }
    static std::string Read(const std::string& file) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(FitCommand, FromPicksToTheDigList) {
    auto picks = Site();
    picks.push_back("4,30,30");  // outside the site
    picks[1] += ",0";            // not selected
    picks[0] += ",Mask";
    for (size_t i = 2; i < picks.size(); ++i) picks[i] += ",1";
    WritePicks("picks.csv", picks);
    RunResult r = Vexo(
        "fit site.vdb --kind em61 --targets picks.csv --out targets.vdb "
        "--dig-list dig.csv");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("coil size 0 \"1X1 m\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("4 targets: 2 fitted, 1 not fitted, 1 not selected"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("instrument constants used: COILSIZE 0"), std::string::npos)
        << r.output;

    std::istringstream dig(Read(path("dig.csv")));
    std::string header, line;
    std::getline(dig, header);
    EXPECT_EQ(header.rfind("X,Y,Target_ID,Fit_X,Fit_Y,Fit_Depth,Fit_Error,", 0), 0u) << header;
    EXPECT_EQ(header.substr(header.size() - 7), ",Status");
    EXPECT_NE(header.find("Fit_Iterations"), std::string::npos);
    std::vector<std::string> status;
    while (std::getline(dig, line)) status.push_back(line.substr(line.rfind(',') + 1));
    EXPECT_EQ(status, (std::vector<std::string>{"not selected", "fitted", "fitted",
                                                "no binned line at the pick (outside the site or "
                                                "not binned for these window sizes)"}));
    EXPECT_TRUE(std::filesystem::exists(path("site_targets_Targets.vdb")));
    EXPECT_TRUE(std::filesystem::is_directory(path("targets_plys")));
    EXPECT_FALSE(std::filesystem::exists(path("_wrk")));
}

// Bad input stops the command before anything is written, with a message naming the fault.
TEST_F(FitCommand, BadInputIsRefusedWithItsReason) {
    WritePicks("picks.csv", Site());
    WritePicks("bad.csv", {"ID,X,Y", "1,3.1,2.9", "2,north,4"});
    WritePicks("four.csv", {"ID,X,Y,Cluster", "1,3,3,c7", "2,3.5,3,c7", "3,3,3.5,c7", "4,4,4,c7"});
    struct Case {
        std::string args, says;
    };
    const Case cases[] = {
        {"--set COILSIZ=1", "COILSIZ is not a key of group ORDILEX (did you mean COILSIZE?)"},
        {"--set COILSIZE=5", "COILSIZE = \"5\" is not one of the values"},
        {"--set SEARCHRADIUS=-1", "SEARCHRADIUS = \"-1\" is out of range"},
        {"--set SENSORTYPE=3", "--kind em61 is analysed with SENSORTYPE 1"},
        {"--channels Upper,Lower,X,Y,Z,W", "6 channels, but SENSORTYPE 1 has 5"},
        {"--targets bad.csv", "bad.csv:3"},
        {"--targets four.csv", "the cluster \"c7\" has 4 targets"},
        {"--out site.vdb", "site.vdb exists already"},
        {"--threads 0", "--threads: Value 0 not in range"},
    };
    for (const Case& c : cases) {
        std::string args = "fit site.vdb --kind em61 --targets picks.csv --out t.vdb " + c.args;
        if (c.args.rfind("--targets", 0) == 0 || c.args.rfind("--out", 0) == 0)
            args = "fit site.vdb --kind em61 " + std::string(c.args.rfind("--targets", 0) == 0
                                                                 ? c.args + " --out t.vdb"
                                                                 : "--targets picks.csv " + c.args);
        RunResult r = Vexo(args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_FALSE(std::filesystem::exists(path("t.vdb"))) << c.args;
    }
    RunResult r = Vexo("fit nowhere.vdb --kind em61 --targets picks.csv --out t.vdb");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("nowhere.vdb: no such site database"), std::string::npos) << r.output;
}

// A sensor channel the site does not have fails the run once, naming the key and the value.
TEST_F(FitCommand, AChannelTheSiteLacksFailsTheRun) {
    WritePicks("picks.csv", Site());
    RunResult r = Vexo(
        "fit site.vdb --kind em61 --targets picks.csv --out t.vdb --channels "
        "Upper,Lowr");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("no channel \"Lowr\" (workspace key ORDILEX SENCHAN11)"),
              std::string::npos)
        << r.output;
}

// The workflow script with a configuration of its own: the survey imported from CSV, binned,
// fitted, the dig list written.
TEST_F(FitCommand, TheWorkflowScriptRunsAJobFromItsConfiguration) {
    const auto picks = Site();
    WritePicks("picks.csv", picks);
    {
        std::ofstream csv(path("survey.csv"));
        csv << "Line,X,Y,Z,Upper,Lower\n";
        for (const auto& [name, line] : Load(site))
            for (size_t i = 0; i < line.at("X").v.size(); ++i)
                csv << name << "," << line.at("X").v[i] << "," << line.at("Y").v[i] << ","
                    << line.at("Z").v[i] << "," << line.at("Upper").v[i] << ","
                    << line.at("Lower").v[i] << "\n";
    }
    WriteJob("em61");
    RunResult r = Vexo("run odxbatchfit.vx --workspace job.workspace ODXBATCHFIT.CONFIG=job.ini");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("imported survey.csv into imported.vdb"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("fitted 3 picks of imported.vdb into job.vdb, dig list job.csv"),
              std::string::npos)
        << r.output;
    const std::string dig = Read(path("job.csv"));
    EXPECT_EQ(std::count(dig.begin(), dig.end(), '\n'), 4);
    EXPECT_EQ(dig.find("not fitted"), std::string::npos) << dig;
}

// A towed array's survey file as it comes from the field: UTM coordinates, each coil's track a
// line of its own, the cart standing still at every line's start. Imported, binned and fitted by
// the workflow script, every target is found.
TEST_F(FitCommand, ARealSurveyFileOfATowedArrayIsImportedAndFitted) {
    vexo::sim::Config sim = Config("em61array", 287000, 2476000, 21, 20);
    sim.attitude = true;
    sim.noise = 0.2;
    sim.margin = 3;
    sim.minSeparation = 6;
    Simulate(sim, vexo::sim::RandomTargets(sim, 3));
    std::vector<std::string> picks = {"ID,X,Y"};
    for (size_t i = 0; i < truth.size(); ++i)
        picks.push_back(std::to_string(i + 1) + "," + std::to_string(truth[i].x + 0.15) + "," +
                        std::to_string(truth[i].y - 0.1));
    WritePicks("picks.csv", picks);
    {
        std::ofstream csv(path("survey.csv"));
        csv.precision(12);
        const char* cols[] = {"X", "Y", "Z", "Pitch", "Roll", "Yaw", "Coil", "Upper", "Lower"};
        csv << "Line";
        for (const char* c : cols) csv << "," << c;
        csv << "\n";
        for (const auto& [name, line] : Load(site)) {
            const auto& coil = line.at("Coil").v;
            for (int32_t k = 1; k <= 3; ++k) {
                bool first = true;
                for (size_t i = 0; i < coil.size(); ++i) {
                    if (coil[i] != k) continue;
                    for (int repeat = 0; repeat < (first ? 12 : 1); ++repeat) {
                        csv << name << "_" << k;
                        for (const char* c : cols) csv << "," << line.at(c).v[i];
                        csv << "\n";
                    }
                    first = false;
                }
            }
        }
    }
    WriteJob("em61array");
    RunResult r = Vexo("run odxbatchfit.vx --workspace job.workspace ODXBATCHFIT.CONFIG=job.ini");
    ASSERT_EQ(r.status, 0) << r.output;
    target = path("job.vdb");
    auto rows = Rows();
    ASSERT_EQ(rows["Status"].size(), truth.size());
    for (size_t i = 0; i < truth.size(); ++i) {
        EXPECT_EQ(rows["Status"][i], "fitted") << i;
        EXPECT_NEAR(Number(rows["Fit_X"][i]), truth[i].x, 0.05) << i;
        EXPECT_NEAR(Number(rows["Fit_Y"][i]), truth[i].y, 0.05) << i;
    }
}

// Killed part way (SIGKILL), a run leaves both databases readable at their last commit, and
// every target stored has its subset lines.
TEST_F(FitCommand, AKilledRunLeavesBothDatabasesReadable) {
    WritePicks("picks.csv", Site(40, 142));
    const size_t stored =
        KillOnceStored({"fit", "site.vdb", "--kind", "em61", "--targets", "picks.csv", "--out",
                        "targets.vdb", "--set", "COMMITINTERVAL=0"},
                       target, 3);
    ASSERT_GE(stored, 3u) << "the run never stored three targets";
    auto rows = Rows();
    auto subset = Load(path("site_targets_Targets.vdb"));
    size_t fitted = 0;
    for (size_t i = 0; i < rows["Status"].size(); ++i) {
        if (rows["Status"][i] != "fitted") continue;
        ++fitted;
        EXPECT_TRUE(subset.count("D" + rows["Target_ID"][i])) << rows["Target_ID"][i];
    }
    EXPECT_GE(fitted, stored);
}

// A run killed at random points and resumed each time with the same command ends with the
// databases of a run that was never interrupted; a resume with other settings or from another
// site is refused, naming what differs.
TEST_F(FitCommand, AResumedRunEndsAsAnUninterruptedOne) {
    auto picks = Site(40, 142);
    picks[0] += ",Mask";
    for (size_t i = 1; i < picks.size(); ++i) picks[i] += i % 7 == 3 ? ",0" : ",1";
    picks.push_back("41,30,30,1");  // outside the site
    WritePicks("picks.csv", picks);
    const std::string common = "fit site.vdb --kind em61 --targets picks.csv --threads 3 ";
    RunResult whole = Vexo(common + "--out whole.vdb");
    ASSERT_EQ(whole.status, 0) << whole.output;

    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<std::string> args = {"fit",       "site.vdb",  "--kind",    "em61",
                                     "--targets", "picks.csv", "--threads", "3",
                                     "--out",     "part.vdb",  "--set",     "COMMITINTERVAL=20"};
    size_t stored = 0;
    for (int kill = 0; kill < 2; ++kill) {
        stored = KillOnceStored(args, path("part.vdb"), stored + 1 + random() % 12);
        args.push_back("--resume");  // from the second run on
    }
    RunResult last = Vexo(common + "--out part.vdb --resume");
    ASSERT_EQ(last.status, 0) << last.output;
    EXPECT_EQ(Digest(path("part.vdb")), Digest(path("whole.vdb")));
    EXPECT_EQ(Digest(path("site_part_Targets.vdb")), Digest(path("site_whole_Targets.vdb")));
    target = path("whole.vdb");
    const auto expected = Rows();
    target = path("part.vdb");
    EXPECT_EQ(Rows(), expected);

    // Resumed once more, complete already: nothing changes.
    ASSERT_EQ(Vexo(common + "--out part.vdb --resume").status, 0);
    EXPECT_EQ(Digest(path("part.vdb")), Digest(path("whole.vdb")));

    std::filesystem::copy_file(site, path("other.vdb"));
    struct Refusal {
        std::string args, says;
    };
    const Refusal refusals[] = {
        {common + "--out part.vdb --resume --set SEARCHRADIUS=2",
         "SEARCHRADIUS is 1.5 in the target database, 2 in this run"},
        {"fit other.vdb --kind em61 --targets picks.csv --out part.vdb --resume",
         "SITE is site.vdb in the target database, other.vdb in this run"},
    };
    for (const Refusal& r : refusals) {
        RunResult run = Vexo(r.args);
        EXPECT_EQ(run.status, 1) << r.args << "\n" << run.output;
        EXPECT_NE(run.output.find(r.says), std::string::npos) << r.args << "\n" << run.output;
    }
    EXPECT_EQ(Digest(path("part.vdb")), Digest(path("whole.vdb")));
}

// The batch over three MPI ranks (rank 0 writes, two fit) gives the databases of a run on one
// thread, cell by cell.
TEST_F(FitCommand, MpiRanksGiveWhatOneThreadGives) {
#ifndef VEXO_MPIRUN
    GTEST_SKIP() << "built without MPI";
#else
    auto picks = Site(9, 40);
    picks[0] += ",Mask";
    for (size_t i = 1; i < picks.size(); ++i) picks[i] += i == 4 ? ",0" : ",1";
    picks.push_back("10,30,30,1");  // outside the site
    WritePicks("picks.csv", picks);
    const std::string args = "fit site.vdb --kind em61 --targets picks.csv --out ";
    RunResult one = Vexo(args + "one.vdb --threads 1");
    ASSERT_EQ(one.status, 0) << one.output;
    // As root, Open MPI asks for the first two to run at all. Under the address sanitizer the
    // leak check is off in the ranks: Open MPI's components, unloaded when it ends, leave what
    // they allocated without a name to suppress it by.
    const std::string mpirun =
        "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 ASAN_OPTIONS=detect_leaks=0 "
        "'" VEXO_MPIRUN "' -np 3 --oversubscribe '" VEXO_BIN "' ";
    const std::string cmd = "cd '" + dir + "' && " + mpirun + args + "ranks.vdb 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    std::array<char, 4096> buf;
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) output.append(buf.data(), n);
    const int st = pclose(p);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << output;
    EXPECT_NE(output.find("10 targets: 8 fitted, 1 not fitted, 1 not selected"), std::string::npos)
        << output;
    EXPECT_EQ(Digest(path("ranks.vdb")), Digest(path("one.vdb")));
    EXPECT_EQ(Digest(path("site_ranks_Targets.vdb")), Digest(path("site_one_Targets.vdb")));
    target = path("one.vdb");
    const auto expected = Rows();
    target = path("ranks.vdb");
    EXPECT_EQ(Rows(), expected);
#endif
}

}  // namespace

// A magnetometer fit whose configuration dates the survey takes the field from the field model,
// at the configuration's latitude and longitude or at the site's centre through its CRS, and fits
// exactly as with the same field typed in; a place or date the model cannot answer is refused.
TEST_F(FitCommand, AMagnetometerFitTakesItsFieldFromTheModel) {
    // About 50 N, 10 E in UTM zone 32N; the simulated field is near the model's there.
    const std::string sim =
        "simulate --kind mag --random 3 --seed 2 --set inclination=65.76 "
        "--set declination=3.25 --set field=48945 --x0 571666 --y0 5539109 ";
    ASSERT_EQ(Vexo(sim + "--out mag.vdb --crs EPSG:32632").status, 0);
    ASSERT_EQ(Vexo(sim + "--out plain.vdb").status, 0);
    std::istringstream list(Read(path("mag.vdb.targets.csv")));
    std::vector<std::string> picks = {"ID,X,Y"};
    std::string line;
    std::getline(list, line);
    while (std::getline(list, line)) {
        std::istringstream f(line);
        std::string id, x, y;
        std::getline(f, id, ',');
        std::getline(f, x, ',');
        std::getline(f, y, ',');
        picks.push_back(std::to_string(picks.size()) + "," + std::to_string(std::stod(x) + 0.1) +
                        "," + std::to_string(std::stod(y) - 0.1));
    }
    WritePicks("picks.csv", picks);
    const vexo::geomag::Elements e = vexo::geomag::field_at(50, 10, 0, 2020.5);
    char typed[160];
    std::snprintf(typed, sizeof typed,
                  "--set INCLINATION=%.17g --set DECLINATION=%.17g --set FIELDSTRENGTH=%.17g",
                  e.inclination, e.declination, e.f);
    const std::string fit = "fit mag.vdb --kind mag --targets picks.csv ";
    auto targets = [&](const std::string& out, const std::string& args) {
        RunResult r = Vexo(fit + "--out " + out + ".vdb " + args);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(Vexo("export " + out + ".vdb --line Targets --out " + out + ".csv").status, 0);
        return std::make_pair(r.output, Read(path(out + ".csv")));
    };
    const auto model = targets("model", "--set LATITUDE=50 --set LONGITUDE=10 --set DATE=2020.5");
    EXPECT_NE(model.first.find("the field at 50.00000 N, 10.00000 E (LATITUDE, LONGITUDE), 0 km "
                               "on 2020.5 from IGRF-14: F = 48944.94 nT"),
              std::string::npos)
        << model.first;
    EXPECT_NE(model.first.find("in place of INCLINATION = 65 ("), std::string::npos);
    EXPECT_EQ(model.second, targets("typed", typed).second);
    const auto plain = targets("default", "");
    EXPECT_NE(model.second, plain.second);  // the field matters to the fit

    // In a configuration file: the date and place in place of the field, or beside it (as the
    // set-up pages write a date), where the field typed in stands.
    char data[1040] = "";
    sGetDir_SYS(SYS_DIR_DATA, data, sizeof data);
    std::string example = Read(std::string(data) + "fit/mag.ini");
    example += "DATE = 2020.5\nLATITUDE = 50\nLONGITUDE = 10\n";
    std::ofstream(path("both.ini")) << example;
    std::istringstream lines(example);
    std::ofstream without(path("without.ini"));
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("INCLINATION", 0) && l.rfind("DECLINATION", 0) && l.rfind("FIELDSTRENGTH", 0))
            without << l << "\n";
    without.close();
    EXPECT_EQ(targets("file", "--config without.ini").second, model.second);
    const auto both = targets("both", "--config both.ini");
    EXPECT_EQ(both.second, plain.second);
    EXPECT_EQ(both.first.find("the field at"), std::string::npos) << both.first;

    // The site's centre (571668.5, 5539119) is 50.0000823 N, 10.0000303 E by PROJ.
    const auto centre = targets("centre", "--set DATE=2020.5");
    EXPECT_NE(centre.first.find("the field at 50.00008 N, 10.00003 E (the centre of the site, "
                                "(571668.50, 5539119.00) in EPSG:32632)"),
              std::string::npos)
        << centre.first;
    h_db db = Open(path("centre.vdb"), DB_OPEN_READONLY);
    char crs[64] = "";
    sGetRegSymbSetting_DB(db, NULLSYMB, "CRS", crs, sizeof crs);
    EXPECT_STREQ(crs, "EPSG:32632");  // the target database takes over the site's CRS
    Destr_DB(db);

    struct Case {
        std::string site, args, says;
    };
    for (const Case& c : {
             Case{"mag", "--set LATITUDE=50 --set DATE=2020.5",
                  "LATITUDE = 50 (--set) is given without LONGITUDE"},
             Case{"mag", "--set LATITUDE=50 --set LONGITUDE=10 --set DATE=2050",
                  "no field model covers the date 2050"},
             Case{"plain", "--set DATE=2020.5",
                  "DATE = 2020.5 (--set) asks for the field model, but the site has no place"},
         }) {
        RunResult r =
            Vexo("fit " + c.site + ".vdb --kind mag --targets picks.csv --out x.vdb " + c.args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(path("x.vdb")));
    }
}
