// Analysis configurations: sections, comments, quoted values and named values; overrides after
// the file; every error names the place, the key and the value; the example configurations read
// cleanly and name the channels the simulator writes for their kind.
#include "tools/simulate/sensor_kind.h"
#include "vexo/lib/fit_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace {

using vexo::fit::AnalysisConfig;
using vexo::fit::InputError;

// Runs the reader, the checker and the overrides of analysis configurations on short texts held in
// memory. read() labels its stream "fit.ini", which is why origins and messages can be compared
// with fixed places. The work is split over three calls: read_config refuses a line that is wrong
// by itself, apply_override changes a configuration already read, and check_config compares the
// settings with each other. error_of() turns a refusal into its message, so failures are compared
// as text. The last test reads real files from the directory in VEXO_SHARE_DIR.
AnalysisConfig read(const std::string& text) {
    std::istringstream in(text);
    return vexo::fit::read_config(in, "fit.ini");
}

// The message of the InputError that `f` throws ("" when it throws none).
template <class F>
std::string error_of(F&& f) {
    // Only InputError is caught, so an exception of another type escapes and fails the test. Input
    // that is wrongly accepted gives "", in which no expected fragment can be found, so that fails
    // too.
    try {
        f();
    } catch (const InputError& e) {
        return e.what();
    }
    return "";
}

TEST(Config, ReadsSectionsCommentsQuotesAndNamedValues) {
    AnalysisConfig c = read(
        "\xEF\xBB\xBF; settings before a section belong to ORDILEX\n"
        "sensortype = EM61MKII   # by name\n"
        "[ordilex]\n"
        "CoilSize = \"0.5x1 m\"\n"
        "SENCHAN0 =\n"
        "SENCHAN1 = \"Lower; gate #1\"  ; a quoted text keeps its ; and #\n"
        "SEARCHRADIUS=1.5\n"
        "7 = -0.25\n"
        "NCOILS = 3\n"
        "[PARENTPROCESS]\n"
        "MODELING = site 7\n");
    ASSERT_NE(c.find("SENSORTYPE"), nullptr);
    EXPECT_EQ(c.find("SENSORTYPE")->integer, 2);
    EXPECT_EQ(c.find("SENSORTYPE")->origin, "fit.ini:2");
    // The quoted label is stored as its index: "0.5x1 m" is value 1.
    EXPECT_EQ(c.find("COILSIZE")->integer, 1);
    // An empty value is kept as a setting with empty text, so find() returns an entry and not
    // null. TARGETVDB in the next test shows that some keys refuse an empty value.
    EXPECT_EQ(c.find("SENCHAN0")->text, "");
    EXPECT_EQ(c.find("SENCHAN1")->text, "Lower; gate #1");
    EXPECT_EQ(c.find("SENCHAN1")->info->form, vexo::fit::KeyForm::Instance);
    EXPECT_EQ(c.find("SEARCHRADIUS")->real, 1.5);
    // Key 7 is an offset of coil 3, so the NCOILS = 3 in the text is needed for check_config to
    // pass below.
    EXPECT_EQ(c.find("7")->real, -0.25);
    EXPECT_EQ(c.find("MODELING", "PARENTPROCESS")->text, "site 7");
    EXPECT_NO_THROW(vexo::fit::check_config(c));

    // Overrides replace what the file set and add what it did not.
    vexo::fit::apply_override(c, "COILSIZE=2");
    // An override may name its group before a dot, in either case and with blanks around the
    // equals sign.
    vexo::fit::apply_override(c, "ordilex.FITFLAG = 9");
    vexo::fit::apply_override(c, "PARENTPROCESS.MODELING=north");
    EXPECT_EQ(c.find("COILSIZE")->integer, 2);
    // A replaced setting takes "--set" as its origin, so a later message no longer points at the
    // line of the file.
    EXPECT_EQ(c.find("COILSIZE")->origin, "--set");
    EXPECT_EQ(c.find("FITFLAG")->integer, 9);
    EXPECT_EQ(c.find("MODELING", "PARENTPROCESS")->text, "north");
    // The file sets eight keys and FITFLAG is the one override that adds a key, which makes nine.
    // The overrides of COILSIZE and MODELING replace their entries and must not add second ones.
    EXPECT_EQ(c.settings().size(), 9u);
}

TEST(Config, ErrorsNameThePlaceTheKeyAndTheValue) {
    const std::pair<std::string, std::string> cases[] = {
        {"COILSIZE = 5\n", "fit.ini:1: COILSIZE = \"5\" is not one of the values: coil size index "
                           "(instrument constants) is 0 (\"1X1 m\"), 1 (\"0.5x1 m\") or 2 "
                           "(\"1x0.5 m\")"},
        {"\n\nNCOILS = 11\n", "fit.ini:3: NCOILS = \"11\" is out of range: number of coils of a "
                              "towed array is a whole number from 1 to 10"},
        {"NCOILS = 2.5\n", "NCOILS = \"2.5\" is not a whole number"},
        {"SEARCHRADIUS = 0\n", "SEARCHRADIUS = \"0\" is out of range: target search radius is a "
                               "number greater than 0"},
        {"PERCENTAGE = 0\n", "PERCENTAGE = \"0\" is out of range"},
        {"LATITUDE = north\n", "LATITUDE = \"north\" is not a number"},
        {"SENSORTYPE = 7\n", "SENSORTYPE = \"7\" is not one of the values"},
        {"INVERSIONMETHOD = LM\n", "INVERSIONMETHOD = \"LM\" is not one of the values: EM63 "
                                   "inversion method is \"UBC\" or \"PELIDORAX\""},
        {"ALT = high\n", "ALT = \"high\" is not a number"},
        {"TARGETVDB =\n", "TARGETVDB = \"\" is empty"},
        {"XCHAN = " + std::string(64, 'x') + "\n", "is too long: X channel of the site database "
                                                   "is a text of at most 63 bytes"},
        {"COILSIZ = 1\n", "fit.ini:1: COILSIZ is not a key of group ORDILEX (did you mean "
                           "COILSIZE?)"},
        {"SENCHAN27 = a\n", "SENCHAN27 is not a key"},
        {"GUILEFT = 10\n", "fit.ini:1: GUILEFT is not set by a configuration: state of the set-up "
                           "pages"},
        {"NGAPS = 9\n", "NGAPS is not set by a configuration: asked for in interactive runs only"},
        {"FITFLAG = 1\nfitflag = 3\n", "fit.ini:2: FITFLAG is set again (first on line 1)"},
        {"[VEXO]\n", "fit.ini:1: [VEXO] is not a workspace group of an analysis"},
        {"[ORDILEX\n", "fit.ini:1: a section is written [GROUP]"},
        {"COILSIZE 1\n", "fit.ini:1: \"COILSIZE 1\" is neither KEY = VALUE nor [GROUP]"},
        {"XCHAN = \"X\" Y\n", "fit.ini:1: text after the quoted value"},
        {"XCHAN = \"X\n", "fit.ini:1: the quoted value is not closed"},
    };
    for (const auto& [text, expect] : cases) {
        std::string e = error_of([&] { read(text); });
        EXPECT_NE(e.find(expect), std::string::npos) << text << " -> " << e;
    }
    // Overrides also work on an empty configuration and pass the same range check as the file,
    // with "--set" standing where the file and line would be.
    AnalysisConfig c;
    EXPECT_NE(error_of([&] { vexo::fit::apply_override(c, "COILSIZE"); })
                  .find("--set COILSIZE: expected KEY=VALUE"),
              std::string::npos);
    EXPECT_NE(error_of([&] { vexo::fit::apply_override(c, "FITFLAG=64"); })
                  .find("--set: FITFLAG = \"64\" is out of range"),
              std::string::npos);
    EXPECT_THROW(vexo::fit::read_config_file("no-such.ini"), InputError);
}

TEST(Config, SettingsAreCheckedAgainstEachOther) {
    // Each of these lines is valid alone, so reading succeeds and only check_config can refuse
    // them. Sensor type 0 has one channel, SENCHAN0, which leaves SENCHAN1 one too many. The
    // message names both lines that disagree.
    AnalysisConfig mag = read("SENSORTYPE = 0\nSENCHAN0 = Mag\nSENCHAN1 = Mag2\n");
    EXPECT_NE(error_of([&] { vexo::fit::check_config(mag); })
                  .find("fit.ini:3: SENCHAN1 is beyond the 1 sensor channel of SENSORTYPE = 0 "
                        "(fit.ini:1)"),
              std::string::npos);
    // With two coils key 6 is still accepted and key 7 is the first one refused.
    AnalysisConfig array = read("NCOILS = 2\n6 = 0.5\n7 = 1\n");
    EXPECT_NE(error_of([&] { vexo::fit::check_config(array); })
                  .find("fit.ini:3: key 7 is an offset of coil 3, but NCOILS = 2 (fit.ini:1)"),
              std::string::npos);
    // Raising NCOILS to 3 makes the same offsets valid, which shows that the check uses the
    // current values and not those the file had.
    vexo::fit::apply_override(array, "NCOILS=3");
    EXPECT_NO_THROW(vexo::fit::check_config(array));
    // The family's own name, without a number (found by fuzzing: it threw out of the check).
    AnalysisConfig family = read("SENCHAN# = site\n");
    // The # is part of the key here and does not start a comment, so the line is read and the
    // refusal comes from the check.
    EXPECT_NE(error_of([&] { vexo::fit::check_config(family); })
                  .find("fit.ini:1: SENCHAN# does not end with a usable number"),
              std::string::npos);
}

TEST(Config, ExampleConfigurationsMatchTheSimulator) {
    const char* share = std::getenv("VEXO_SHARE_DIR");
    // This must stop the test, because building a std::string from a null pointer below is
    // undefined.
    ASSERT_NE(share, nullptr) << "VEXO_SHARE_DIR is set by the test run (ctest)";
    for (const std::string kind : {"mag", "em61", "em61mk2", "em61array", "em63"}) {
        AnalysisConfig c;
        ASSERT_NO_THROW(c = vexo::fit::read_config_file(std::string(share) + "/data/fit/" + kind +
                                                         ".ini"))
            << kind;
        EXPECT_NO_THROW(vexo::fit::check_config(c)) << kind;
        const auto* sim = vexo::sim::FindSensorKind(kind);
        ASSERT_NE(sim, nullptr);
        vexo::sim::Config config;
        config.kind = kind;
        std::vector<std::string> named;
        // Unset and empty channels are skipped and the rest keep their index order, so the
        // comparison below covers names, order and count. Channels from SENCHAN5 on are not looked
        // at.
        for (int k = 0; k < 5; ++k)
            if (auto* s = c.find("SENCHAN" + std::to_string(k)); s && !s->text.empty())
                named.push_back(s->text);
        EXPECT_EQ(named, sim->channels(config)) << kind;
        // The comparison below works both ways: types 1, 2 and others ending in 2, such as 12,
        // must set COILSIZE, and the remaining types must not.
        const int32_t type = c.find("SENSORTYPE")->integer;
        // Every EM61-family instrument states its coil size.
        EXPECT_EQ(c.find("COILSIZE") != nullptr, type == 1 || type % 10 == 2) << kind;
        for (const char* key : {"XCHAN", "YCHAN", "UNITS", "SEARCHRADIUS", "WINDOWSIZE",
                                "ANOMALYWINDOW", "TARGETGROUP", "TARGETID"})
            EXPECT_NE(c.find(key), nullptr) << kind << " " << key;
    }
}

}  // namespace
