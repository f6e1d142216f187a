// Survey import: CSV and XYZ reading, array columns, dummies, the errors that name file, line and
// column, the temporary file, and the round trip through export.
#include "db_fixture.h"

#include "vexo/core/survey_text.h"

#include <filesystem>
#include <sstream>

using vexo::survey::InputError;
using vexo::survey::ReadOptions;
using vexo::survey::read_survey;

namespace {

vexo::survey::Survey read(const std::string& text, ReadOptions o = {}) {
    std::istringstream in(text);
    return read_survey(in, "s.txt", o);
}

}  // namespace

TEST(SurveyRead, CsvArraysDummiesAndLineColumn) {
    ReadOptions o;
    o.line_column = "line";
    auto s = read("Line,Easting,Northing,EM[1],EM[0],Id\n"
                  "10,1,2,0.2,0.1,A\n"
                  "20,3,4,*,,\"B,2\"\n"
                  "10,5,6,0.6,0.5,\n",
                  o);
    ASSERT_EQ(s.channels.size(), 5u);
    EXPECT_EQ(s.channels[3].name, "EM");
    EXPECT_EQ(s.channels[3].width, 2);
    EXPECT_TRUE(s.channels[4].text);
    EXPECT_EQ(s.channels[s.x].name, "Easting");
    EXPECT_EQ(s.channels[s.y].name, "Northing");
    ASSERT_EQ(s.lines.size(), 2u);
    EXPECT_EQ(s.lines[0].name, "L10");
    EXPECT_EQ(s.lines[0].rows, 2u);
    EXPECT_EQ(s.lines[0].values[3], (std::vector<double>{0.1, 0.2, 0.5, 0.6})) << "elements in index order";
    EXPECT_EQ(s.lines[1].values[3], (std::vector<double>{GS_R8DM, GS_R8DM}));
    EXPECT_EQ(s.lines[1].texts[4], (std::vector<std::string>{"B,2"}));
}

TEST(SurveyRead, XyzCommentsNamesAndLineHeaders) {
    auto s = read("/ survey of the north field\n"
                  "/ X Y Mag\n"
                  "Line 10\n"
                  "  1.0  2.0  48000.5\n"
                  "  1.5  2.0  *\n"
                  "Tie 3\n"
                  "  9 9 48001\n");
    ASSERT_EQ(s.lines.size(), 2u);
    EXPECT_EQ(s.lines[0].name, "L10");
    EXPECT_EQ(s.lines[1].name, "T3");
    EXPECT_EQ(s.lines[0].values[2], (std::vector<double>{48000.5, GS_R8DM}));
    EXPECT_EQ(s.channels[s.x].name, "X");
}

// A short row must be reported before its line column is read; huge line numbers are names.
TEST(SurveyRead, ShortRowWithLineColumnAndHugeLineNumber) {
    ReadOptions o;
    o.line_column = "line";
    try {
        read("x,y,line\n1,2,3\n4\n", o);
        FAIL() << "a short row was accepted";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("s.txt:3: expected 3 values"), std::string::npos) << e.what();
    }
    auto s = read("x,y,line\n1,2,1e105\n", o);
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_EQ(s.lines[0].name, "1e105");
    EXPECT_THROW(read("/ x y\nLine 1e30\n1 2\n"), InputError);
}

// A record of separators only before the names used to open a line without columns, and a later
// text column then wrote past it.
TEST(SurveyRead, XyzRecordOfSeparatorsOnlyIsSkipped) {
    auto s = read("/\n"
                  ",\r\n"
                  "/ X Y Id\n"
                  "1 2 A\n");
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_EQ(s.lines[0].rows, 1u);
    EXPECT_TRUE(s.channels[2].text);
}

TEST(SurveyRead, BadInputNamesFileLineAndColumn) {
    struct Case {
        const char* text;
        const char* line_column;
        const char* message;
    };
    for (const Case& c : {
             Case{"X,Y\n1,2\n3,abc\n", "", "s.txt:3: column 2 (Y): \"abc\" is not a number"},
             Case{"X,Y\n1,2\n3\n", "", "s.txt:3: expected 2 values"},
             Case{"X,x\n1,2\n", "", "s.txt:1: column 2 (x): the same name as column 1"},
             Case{"X,EM[0],EM[2]\n1,2,3\n", "", "array \"EM\" needs elements [0] to [1]"},
             Case{"X,Y\n1,\"2\n", "", "s.txt:2: a quoted value is not closed"},
             Case{"X,Y\n1,2\n", "Line", "s.txt:1: there is no column \"Line\""},
             Case{"Line,X\n10,1\n,2\n", "Line", "s.txt:3: column 1 (Line): the row has no line"},
             Case{"/ X Y\n1 2 3\n", "", "s.txt:2: no channel names"},
             Case{"/ X\nLine ten\n1\n", "", "s.txt:2: the line header \"Line ten\" needs a whole line number"},
         }) {
        ReadOptions o;
        o.line_column = c.line_column;
        try {
            read(c.text, o);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(DbTest, ImportRoundTripsAndFailsWithoutLeavingFiles) {
    ReadOptions o;
    o.x = "E";
    o.y = "N";
    auto s = read("E,N,Mag,Id\n0.1,2,1e-7,T1\n3,4,*,\n", o);
    ASSERT_NO_THROW(vexo::survey::import_survey(ap, s, path("s.vdb"), "s.txt", {}));
    std::ostringstream out;
    vexo::survey::export_csv(ap, path("s.vdb"), "SUPER", "", "L0", {}, out);
    EXPECT_EQ(out.str(), "E,N,Mag,Id\n0.1,2,1e-07,T1\n3,4,*,*\n");
    h_db db = hOpen_DB(ap, path("s.vdb").c_str(), "SUPER", "", DB_OPEN_READONLY);
    EXPECT_EQ(hGetXYZChan_DB(db, 0), hFindSymb_DB(db, "E", DB_SYMB_CHAN));
    Destr_DB(db);
    // An existing database is kept unless replacing is asked for; nothing else is left behind.
    EXPECT_THROW(vexo::survey::import_survey(ap, s, path("s.vdb"), "s.txt", {}), std::runtime_error);
    vexo::survey::ImportOptions replace;
    replace.replace = true;
    ASSERT_NO_THROW(vexo::survey::import_survey(ap, s, path("s.vdb"), "s.txt", replace));
    EXPECT_THROW(vexo::survey::export_csv(ap, path("s.vdb"), "SUPER", "", "L0", {"Nope"}, out), std::runtime_error);
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "only s.vdb";
}

// NaN, infinity and numbers beyond a double made a column text when they came first and were an
// error later: they are refused wherever they stand, naming the file, line and column.
TEST(SurveyRead, NonFiniteNumbersAreRefusedOnEveryRow) {
    for (const char* bad : {"nan", "NaN", "-Infinity", "inf", "+inf", "1e400", "-1E999"}) {
        for (const std::string& text : {"X,Y,Mag\n1,2," + std::string(bad) + "\n3,4,5\n",
                                        "X,Y,Mag\n1,2,5\n3,4," + std::string(bad) + "\n"}) {
            const std::string line = text.find(bad) < text.find("5") ? "2" : "3";
            try {
                read(text);
                ADD_FAILURE() << "accepted: " << text;
            } catch (const InputError& e) {
                EXPECT_NE(std::string(e.what()).find("s.txt:" + line + ": column 3 (Mag): \"" +
                                                     bad + "\" is not a finite number"),
                          std::string::npos)
                    << e.what();
            }
        }
    }
    auto s = read("X,Y,Mag\n1,2,1e-400\n");  // below the least double: zero
    EXPECT_EQ(s.lines[0].values[2], std::vector<double>{0.0});
}

// A column's type comes from all its values: a later text makes it a text column that keeps every
// value as written (with a note); words like "inf" among texts are text.
TEST(SurveyRead, ColumnTypeComesFromTheWholeColumn) {
    auto s = read("X,Y,Id,Class,Mag\n1,2,007,inf,*\n3,4,12_a,UXO,\n5,6,12.50,clutter,48000\n");
    ASSERT_EQ(s.channels.size(), 5u);
    EXPECT_TRUE(s.channels[2].text);
    EXPECT_EQ(s.lines[0].texts[2], (std::vector<std::string>{"007", "12_a", "12.50"}));
    EXPECT_EQ(s.lines[0].texts[3], (std::vector<std::string>{"inf", "UXO", "clutter"}));
    EXPECT_FALSE(s.channels[4].text);
    EXPECT_EQ(s.lines[0].values[4], (std::vector<double>{GS_R8DM, GS_R8DM, 48000}));
    ASSERT_EQ(s.notes.size(), 2u);
    EXPECT_EQ(s.notes[0],
              "s.txt: column 3 (Id) is read as text: \"12_a\" on line 3 is not a number");
    // The current X and Y and array channels stay numeric: a text in them is an error there.
    EXPECT_THROW(read("Easting,Northing\n1,2\nx,3\n"), InputError);
    EXPECT_THROW(read("X,Y,EM[0],EM[1]\n1,2,3,4\n1,2,3,n/a\n"), InputError);
}

// A byte-order mark became part of the first name; ";" and tab files read as one text channel.
TEST(SurveyRead, ByteOrderMarkAndDelimiters) {
    struct Case {
        std::string text;
        char delimiter;  // given, or 0
        const char* layout;
    };
    for (const Case& c : {Case{"\xEF\xBB\xBFX,Y,Mag\n1,2,3\n", 0, "CSV separated by \",\""},
                          Case{"X;Y;Mag\n1;2;3\n", 0, "CSV separated by \";\""},
                          Case{"X\tY\tMag\r\n1\t2\t3\r\n", 0, "CSV separated by tabs"},
                          Case{"  X   Y  Mag\n 1  2  3\n", 0, "CSV separated by blanks"},
                          Case{"\"X;1\";Y;Mag\n1;2;3\n", 0, "CSV separated by \";\""},
                          Case{"X;Y;Mag\n1;2;3\n", ';', "CSV separated by \";\""},
                          Case{"\xEF\xBB\xBF/ X Y Mag\n1 2 3\n", 0, "XYZ"}}) {
        ReadOptions o;
        o.delimiter = c.delimiter;
        auto s = read(c.text, o);
        ASSERT_EQ(s.channels.size(), 3u) << c.text;
        EXPECT_EQ(s.channels[1].name, "Y") << c.text;
        EXPECT_EQ(s.channels[0].name, c.text.find("X;1") != std::string::npos ? "X;1" : "X")
            << c.text;
        EXPECT_EQ(s.lines[0].values[2], std::vector<double>{3}) << c.text;
        EXPECT_EQ(vexo::survey::describe_layout(s), c.layout) << c.text;
    }
    ReadOptions comma;
    comma.delimiter = ',';
    auto s = read("X;Y;Mag\n1;2;3\n", comma);
    ASSERT_EQ(s.channels.size(), 1u) << "a given delimiter is used as it is";
    comma.delimiter = '|';
    EXPECT_THROW(read("X|Y\n1|2\n", comma), InputError);
}

TEST_F(DbTest, ImportSetsUnitsAndExportsLinesIntoOneCsv) {
    ReadOptions o;
    o.line_column = "Line";
    auto s = read("Line,X,Y,Mag,Id\n10,1,2,48000.5,a\n20,3,4,*,\"b,1\"\n10,5,6,7,\n", o);
    vexo::survey::ImportOptions io;
    io.units = {{"mag", "nT"}, {"X", "m"}};
    ASSERT_NO_THROW(vexo::survey::import_survey(ap, s, path("s.vdb"), "s.txt", io));
    h_db db = hOpen_DB(ap, path("s.vdb").c_str(), "SUPER", "", DB_OPEN_READONLY);
    char units[64] = "";
    sGetInfoSymb_DB(db, hFindSymb_DB(db, "Mag", DB_SYMB_CHAN), DB_INFO_UNITS, -64, units);
    EXPECT_STREQ(units, "nT");
    Destr_DB(db);
    std::ostringstream all, some;
    EXPECT_EQ(vexo::survey::export_csv(ap, path("s.vdb"), "SUPER", "", {}, true, {}, all), 3u);
    EXPECT_EQ(
        all.str(),
        "Line_,Line,X,Y,Mag,Id\nL10,10,1,2,48000.5,a\nL10,10,5,6,7,*\nL20,20,3,4,*,\"b,1\"\n");
    vexo::survey::export_csv(ap, path("s.vdb"), "SUPER", "", {"L20"}, true, {"X", "Mag"}, some);
    EXPECT_EQ(some.str(), "Line,X,Mag\nL20,3,*\n");
    // The export reads back into the same lines.
    ReadOptions back;
    back.line_column = "Line_";
    auto again = read(all.str(), back);
    ASSERT_EQ(again.lines.size(), 2u);
    EXPECT_EQ(again.lines[0].name, "L10");
    EXPECT_EQ(again.lines[0].values[4], (std::vector<double>{48000.5, 7}));
    // Units of a channel the survey does not have: refused before anything is written.
    io.units = {{"Nope", "m"}};
    io.replace = true;
    EXPECT_THROW(vexo::survey::import_survey(ap, s, path("s.vdb"), "s.txt", io),
                 std::runtime_error);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}
