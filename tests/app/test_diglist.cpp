// vexo diglist on a small fitted target database made here, and the site's CRS recorded by vexo
// import and vexo simulate: the ranking (stable, several keys, dummies last, fitted targets first),
// the columns, GeoJSON and KML in longitude and latitude against PROJ's values for known UTM
// points, and the refusals.
#include "app_fixture.h"

#include "host/ap.h"
#include "host/db.h"
#include "host/vv.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace {

// One row of the target group line; a dummy is GS_R8DM, an empty status "" (none written).
struct Row {
    const char* id;
    // x, y is the place where the target was picked, fit_x, fit_y the place the fit found. They
    // differ by 0.1 m so that a test can tell which one was used.
    double x, y, fit_x, fit_y, depth, size;
    const char* status;
    // 1 for a selected target, 0 for one left out; with an empty status, 0 is reported as "not
    // selected".
    int mask;
    double score;
};
constexpr double D = GS_R8DM;

// Sizes and depths with ties: 2 and 4 tie on both keys, 1 and 3 on size; 5 is fitted without a
// size; 6 failed; 7 is not selected. Fits lie 0.1 m from their picks; the site is UTM zone 17N.
const Row kRows[] = {
    {"1", 612345.578, 4812345.778, 612345.678, 4812345.678, 0.5, 0.2, "fitted", 1, 1.5},
    {"2", 612350.0, 4812340.0, 612350.1, 4812340.0, 0.6, 0.3, "fitted", 1, -0.5},
    {"3", 612355.0, 4812335.0, 612355.1, 4812335.0, 0.4, 0.2, "fitted", 1, 2.5},
    {"4", 612360.0, 4812330.0, 612360.1, 4812330.0, 0.6, 0.3, "fitted", 1, D},
    {"5", 612365.0, 4812325.0, 612365.1, 4812325.0, 0.7, D, "fitted", 1, 0.0},
    {"6", 500000.0, 4649776.224, D, D, D, D, "not enough data points", 1, D},
    {"7", 612375.0, 4812315.0, D, D, D, D, "", 0, D},
};

// Creates one channel, has `set` fill a vector with one value per row of kRows, and writes it to
// `line`. Index i is the same target in every channel, which is what joins the channels into rows.
// A failed ASSERT leaves only this function, not the test that called it.
void write_channel(h_db db, DB_SYMB line, const char* name, int32_t type,
                   const std::function<void(h_vv, int32_t, const Row&)>& set) {
    DB_SYMB c = hNewSymbEx_DB(db, name, DB_SYMB_CHAN, DB_NEW_FAIL, type, 1, 3);
    ASSERT_NE(c, NULLSYMB) << name;
    h_vv v = hCreat_VV(type, 0);
    for (int32_t i = 0; i < int32_t(std::size(kRows)); ++i) set(v, i, kRows[i]);
    // The channel is locked for writing before its data goes in and released afterwards; keep the
    // write between the two calls.
    sLockSymb_DB(db, c, DB_LOCK_READWRITE, DB_WAIT_INFINITY);
    ASSERT_EQ(sWriteData_DB(db, line, c, v, 0, 1), 0) << name;
    sUnLockSymb_DB(db, c);
    Destr_VV(v);
}

// The target database of kRows, with the CRS `crs` in its registry when not empty.
void make_targets(const std::string& file, const char* crs) {
    // `file` must be a full path: the tests' own process stays in its starting folder, and only
    // the vexo child changes into the test folder.
    h_ap ap = hCreat_AP("test", "0");
    ASSERT_EQ(sCreat_DB(ap, file.c_str(), 10, 40, 60, 10, 100, "SUPER", "", 65536, 0), 0);
    h_db db = hOpen_DB(ap, file.c_str(), "SUPER", "", DB_OPEN_READWRITE);
    ASSERT_NE(db, nullptr);
    sSetRegSymbSetting_DB(db, NULLSYMB, "CATEGORY", "TARGET");
    // An empty `crs` leaves the setting out altogether, which the tests for a missing CRS depend
    // on.
    if (*crs) sSetRegSymbSetting_DB(db, NULLSYMB, "CRS", crs);
    DB_SYMB line = hNewSymb_DB(db, "Targets", DB_SYMB_LINE, DB_NEW_FAIL, 200);
    // The pointer to member picks the field of Row, so one helper serves all the number channels.
    auto number = [&](const char* name, double Row::*field) {
        write_channel(db, line, name, GS_DOUBLE,
                      [field](h_vv v, int32_t i, const Row& r) { SetDE_VV(v, i, r.*field); });
    };
    auto text = [&](const char* name, const char* Row::*field) {
        // Type -64 makes a text channel 64 bytes wide. The buffer has the same size, and snprintf
        // cuts longer texts and always ends them with a zero.
        write_channel(db, line, name, -64, [field](h_vv v, int32_t i, const Row& r) {
            char b[64] = {};
            std::snprintf(b, sizeof b, "%s", r.*field);
            SetE_VV(v, i, b);
        });
    };
    number("X", &Row::x);
    number("Y", &Row::y);
    text("Target_ID", &Row::id);
    number("Fit_X", &Row::fit_x);
    number("Fit_Y", &Row::fit_y);
    number("Fit_Depth", &Row::depth);
    number("Fit_Size", &Row::size);
    number("Score_SVM", &Row::score);
    text("Fit_Status", &Row::status);
    // The mask is a short integer channel, yet it is filled through the setter for doubles, so the
    // int is converted on the way.
    write_channel(db, line, "Mask", GS_SHORT,
                  [](h_vv v, int32_t i, const Row& r) { SetDE_VV(v, i, r.mask); });
    sSetXYZChan_DB(db, 0, "X");
    sSetXYZChan_DB(db, 1, "Y");
    // The data is committed and the database closed before its ap handle goes, so that the vexo
    // process started next finds a complete file.
    ASSERT_EQ(sCommit_DB(db), 0);
    Destr_DB(db);
    DestrEx_AP(ap);
}

// Splits at every comma and knows no quotes, which suffices because no text in kRows contains a
// comma.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        std::vector<std::string> f;
        size_t p = 0;
        // For "1,3,fitted" the commas at 1 and 3 yield "1" and "3" and leave p at 4; the push
        // after the loop adds "fitted". That last push also keeps an empty field at the end of a
        // line.
        for (size_t c; (c = l.find(',', p)) != std::string::npos; p = c + 1)
            f.push_back(l.substr(p, c - p));
        f.push_back(l.substr(p));
        rows.push_back(f);
    }
    return rows;
}

// Column `name` of every row after the header.
std::vector<std::string> column(const std::vector<std::vector<std::string>>& rows,
                                const std::string& name) {
    // A name missing from the header gives an index past its end, and at() below then throws
    // instead of reading a wrong column. `rows` must hold at least the header.
    const auto at = std::find(rows[0].begin(), rows[0].end(), name) - rows[0].begin();
    std::vector<std::string> out;
    for (size_t i = 1; i < rows.size(); ++i) out.push_back(rows[i].at(size_t(at)));
    return out;
}

using Ids = std::vector<std::string>;

}  // namespace

TEST_F(AppTest, DigListRanksStablyByUpToFourChannelsFittedFirst) {
    make_targets(path("t.vdb"), "");
    struct Case {
        std::vector<std::string> rank;
        Ids ids;
    };
    // Size descending puts 2 and 4 (0.3) before 1 and 3 (0.2); depth, ascending when no order is
    // given, then puts 3 (0.4) before 1 (0.5). For the score, 5 with 0.0 ranks above 2 with -0.5,
    // since zero is a real value, and 4 without a score ends the fitted ones. By Target_ID the
    // targets without a fit are sorted too (7, 6), but still after the fitted.
    const Case cases[] = {
        {{}, {"1", "2", "3", "4", "5", "6", "7"}},
        // Ties on size broken by depth; 2 and 4 tie on both and keep their order; 5 has no size
        // and comes last of the fitted in either direction; 6 and 7 keep theirs.
        {{"--rank", "Fit_Size:desc", "--rank", "Fit_Depth"}, {"2", "4", "3", "1", "5", "6", "7"}},
        {{"--rank", "fit_size:ASC", "--rank", "Fit_Depth:desc"},
         {"1", "3", "2", "4", "5", "6", "7"}},
        {{"--rank", "Target_ID:desc"}, {"5", "4", "3", "2", "1", "7", "6"}},
        {{"--rank", "Score_SVM:desc"}, {"3", "1", "5", "2", "4", "6", "7"}},
    };
    for (const Case& c : cases) {
        // Each --rank takes one channel: the database may follow them.
        std::vector<std::string> args = {"diglist"};
        args.insert(args.end(), c.rank.begin(), c.rank.end());
        args.insert(args.end(), {"t.vdb", "--csv", "dig.csv"});
        Outcome r = vexo(args);
        ASSERT_EQ(r.status, 0) << r;
        const auto rows = csv_rows(read("dig.csv"));
        EXPECT_EQ(column(rows, "Target_ID"), c.ids) << c.rank.size() << "\n" << read("dig.csv");
        // The same in each case: the numbers follow the order of the rows, and the two targets
        // without a fit get none.
        EXPECT_EQ(column(rows, "Rank"), (Ids{"1", "2", "3", "4", "5", "", ""}));
    }
    // Each run overwrites dig.csv, so this is the output of the last case, ranked by score, with
    // target 3 in the first row.
    const auto rows = csv_rows(read("dig.csv"));
    // Fit_Error is listed although the database made here has no such channel; its cells show "*".
    EXPECT_EQ(rows[0], (Ids{"Rank", "Target_ID", "Status", "Fit_X", "Fit_Y", "Fit_Depth",
                            "Fit_Size", "Fit_Error", "Score_SVM", "X", "Y"}));
    EXPECT_EQ(column(rows, "Status").back(), "not selected");
    EXPECT_EQ(column(rows, "Status")[5], "not enough data points");
    EXPECT_EQ(rows[1][3], "612355.100");
    // The leading line break ties the match to the start of a row: rank 1, target 3.
    EXPECT_TRUE(has(read("dig.csv"), "\n1,3,fitted,612355.100,4812335.000,0.400,0.200,*,2.500,"))
        << read("dig.csv");
}

TEST_F(AppTest, DigListGeoJsonAndKmlInLongitudeAndLatitude) {
    make_targets(path("t.vdb"), "EPSG:32617");
    Outcome r = vexo({"diglist", "t.vdb", "--csv", "dig.csv", "--geojson", "dig.geojson", "--kml",
                      "dig.kml", "--rank", "Fit_Size:desc"});
    ASSERT_EQ(r.status, 0) << r;
    // The score channel was not named on the command line; the program finds it and says so.
    EXPECT_TRUE(has(r.err, "classifier channels shown: Score_SVM")) << r;
    const auto j = nlohmann::json::parse(read("dig.geojson"));
    EXPECT_EQ(j["type"], "FeatureCollection");
    EXPECT_FALSE(j.contains("crs"));  // RFC 7946: WGS84 longitude and latitude, no crs member
    // Targets without a fit are features too, so all seven rows must be there.
    ASSERT_EQ(j["features"].size(), std::size(kRows));
    // PROJ 9 (gdaltransform -s_srs EPSG:32617 -t_srs EPSG:4326): 612345.678 4812345.678 is
    // -79.6113705336203 43.4555891084132; 500000 4649776.224 is 81 W, 42 N.
    struct Place {
        const char* id;
        double lon, lat;
        // Tells which coordinates the point was made from: "fitted", or "picked" when there is no
        // fit. Target 6 has only its pick.
        const char* position;
    };
    for (const Place& p : {Place{"1", -79.6113705336203, 43.4555891084132, "fitted"},
                           Place{"6", -81.0, 41.9999999926219, "picked"}}) {
        // Features come in dig order, so a target is looked up by its id instead of its row in
        // kRows.
        const auto f = std::find_if(j["features"].begin(), j["features"].end(),
                                    [&](const auto& g) { return g["id"] == p.id; });
        ASSERT_NE(f, j["features"].end()) << p.id;
        EXPECT_EQ((*f)["type"], "Feature");
        EXPECT_EQ((*f)["geometry"]["type"], "Point");
        // Longitude comes first. 1e-8 degrees is about a millimetre on the ground, so using the
        // pick of target 1, 0.1 m from its fit, would fail.
        EXPECT_NEAR((*f)["geometry"]["coordinates"][0].get<double>(), p.lon, 1e-8) << p.id;
        EXPECT_NEAR((*f)["geometry"]["coordinates"][1].get<double>(), p.lat, 1e-8) << p.id;
        EXPECT_EQ((*f)["properties"]["Position"], p.position);
    }
    // Targets 2 and 4 share the largest size and keep their order, which makes 2 the first
    // feature.
    const auto& first = j["features"][0]["properties"];
    EXPECT_EQ(first["Rank"], 1);
    EXPECT_EQ(first["Target_ID"], "2");                            // texts stay texts
    EXPECT_DOUBLE_EQ(first["Fit_X"].get<double>(), 612350.1);      // the site's coordinates kept
    EXPECT_TRUE(first["Fit_Error"].is_null());                     // a dummy
    EXPECT_TRUE(j["features"][6]["geometry"]["type"] == "Point");  // 7 at its pick
    EXPECT_TRUE(j["features"][6]["properties"]["Rank"].is_null());

    const std::string kml = read("dig.kml");
    // The XML declaration has to be the very first thing in the file, hence the comparison at
    // position 0.
    EXPECT_EQ(kml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml "
                        "xmlns=\"http://www.opengis.net/kml/2.2\">",
                        0),
              0u);
    // "1. 2" is the rank followed by the target's id.
    EXPECT_TRUE(has(
        kml, "<Folder><name>5 fitted targets, in dig order</name>\n<Placemark><name>1. 2</name>"));
    // Target 1 again, rounded to eight decimals, with a height of 0 as the third value.
    EXPECT_TRUE(has(kml, "<coordinates>-79.61137053,43.45558911,0</coordinates>"));
    EXPECT_TRUE(has(kml, "<Folder><name>2 targets not fitted</name>")) << kml;
    // With a CRS the CSV also carries longitude, latitude and the kind of position; this is target
    // 6 at its pick.
    EXPECT_TRUE(has(read("dig.csv"), ",-81.00000000,41.99999999,picked,")) << read("dig.csv");
}

TEST_F(AppTest, DigListRefusalsSayWhy) {
    // No CRS is recorded, so the cases that ask for GeoJSON or KML have to fail for want of one.
    make_targets(path("t.vdb"), "");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
        // It goes with the status: wrong options (2) end the run before anything is written, while
        // trouble with a map file (1) leaves the finished CSV in place.
        bool csv;  // the CSV is written all the same
    };
    const Case cases[] = {
        {{"--rank", "Fit_Siz"}, 2, "--rank Fit_Siz: the target database has no channel", false},
        {{"--rank", "Fit_Size:down"},
         2,
         "the order after \":\" is asc or desc, not \"down\"",
         false},
        {{"--rank", "A", "--rank", "B", "--rank", "C", "--rank", "D", "--rank", "E"},
         2,
         "5 --rank channels: at most 4",
         false},
        {{"--crs", "EPSG:99999"}, 2, "--crs: the CRS \"EPSG:99999\" is not known to PROJ", false},
        {{"--crs", "UTM17"}, 2, "is neither an authority code", false},
        {{"--geojson", "dig.geojson"}, 1, "the GeoJSON and KML need the site's CRS", true},
        {{"--kml", "dig.kml"}, 1, "give it with --crs EPSG:NNNN", true},
        {{"--geojson", "t.vdb"}, 1, "t.vdb is a database", true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"diglist", "t.vdb", "--csv", "dig.csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // This case is about the database in the way. Without a CRS the run would be refused for
        // that reason first.
        if (c.args[0] == "--geojson" && c.args[1] == "t.vdb")
            args.insert(args.end(), {"--crs", "EPSG:32617"});
        Outcome r = vexo(args);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_TRUE(has(r.err, c.says)) << r;
        const std::set<std::string> left =
            c.csv ? std::set<std::string>{"t.vdb", "dig.csv"} : std::set<std::string>{"t.vdb"};
        EXPECT_EQ(files(), left) << c.says;
        // A CSV left behind would hide that a later run failed to write its own. Removing a file
        // that does not exist is no error.
        std::filesystem::remove(path("dig.csv"));
    }
}

TEST_F(AppTest, ImportAndSimulateRecordTheSitesCrs) {
    write("s.csv", "X,Y,Mag\n612345.678,4812345.678,3\n612346,4812346,4\n");
    // The blanks around the code are deliberate: the recorded value is compared below with
    // "EPSG:32617" without them.
    Outcome r = vexo({"import", "s.csv", "--db", "s.vdb", "--crs", " EPSG:32617 "});
    ASSERT_EQ(r.status, 0) << r;
    r = vexo({"simulate", "--kind", "mag", "--out", "m.vdb", "--random", "1", "--crs",
              "+proj=utm +zone=17 +datum=WGS84", "--x0", "612300", "--y0", "4812300"});
    ASSERT_EQ(r.status, 0) << r;
    // The setting is read through the database library itself, so the check does not depend on
    // what a vexo command prints.
    h_ap ap = hCreat_AP("test", "0");
    for (const auto& [file, crs] : {std::pair{"s.vdb", "EPSG:32617"},
                                    std::pair{"m.vdb", "+proj=utm +zone=17 +datum=WGS84"}}) {
        h_db db = hOpen_DB(ap, path(file).c_str(), "SUPER", "", DB_OPEN_READONLY);
        ASSERT_NE(db, nullptr) << file;
        // Starts empty for each file, so the second cannot pass on text left from the first.
        char value[1024] = "";
        sGetRegSymbSetting_DB(db, NULLSYMB, "CRS", value, sizeof value);
        EXPECT_STREQ(value, crs) << file;
        Destr_DB(db);
    }
    DestrEx_AP(ap);
    // One code that is well formed but unknown and one invalid PROJ string, one for each command.
    // Both must be refused before b.vdb is created.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"import", "s.csv", "--db", "b.vdb", "--crs", "EPSG:99999"},
          std::vector<std::string>{"simulate", "--kind", "mag", "--out", "b.vdb", "--crs",
                                   "+proj=nonsense"}}) {
        r = vexo(bad);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_TRUE(has(r.err, "--crs: the CRS \"")) << r;
        EXPECT_FALSE(std::filesystem::exists(path("b.vdb"))) << bad[0];
    }
}
