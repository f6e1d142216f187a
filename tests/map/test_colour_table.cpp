// Colour tables (the shipped ones and refusals of broken ones) and the three zonings.
#include "vexo/map/colour_table.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vexo::map;

// Both the bare names and the one with its extension must load. The grey table is then checked at
// exact points, while rainbow gets only loose bounds on its blue and red ends.
TEST(ColourTable, ShippedTablesLoadByName) {
    for (const char* name : {"rainbow", "grey", "bluered.tbl"}) {
        SCOPED_TRACE(name);
        const ColourTable t = ColourTable::load(name);
        EXPECT_GE(t.colours().size(), 2u);
    }
    const ColourTable grey = ColourTable::load("grey");
    EXPECT_EQ(grey.at(0), (Rgb{0, 0, 0}));
    EXPECT_EQ(grey.at(1), (Rgb{255, 255, 255}));
    // Halfway from 0 to 255 is 127.5, so 128 needs rounding; truncation would give 127.
    EXPECT_EQ(grey.at(0.5), (Rgb{128, 128, 128}));
    EXPECT_EQ(grey.at(-3), grey.at(0)) << "clamped";
    const ColourTable rainbow = ColourTable::load("rainbow");
    EXPECT_GT(rainbow.at(0).b, 100) << "low values blue";
    EXPECT_GT(rainbow.at(0.85).r, 200) << "high values red";
}

TEST(ColourTable, BrokenTablesAreRefusedWithTheLine) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "empty"},
        {"0 0 0\n255 255 255\n", "line 1: not a colour table"},
        {"colour-table 2\n0 0 0\n1 1 1\n", "line 1: not a colour table of this version"},
        {"colour-table 1\n0 0 0\n0 256 0\n", "line 3: \"0 256 0\" is not a colour"},
        {"colour-table 1\n# c\n0 0\n", "line 3"},
        {"colour-table 1\n0 0 0 0\n", "line 2"},
        {"colour-table 1\n-1 0 0\n", "line 2"},
        {"colour-table 1\n10 20 30\n", "at least two colours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ColourTable::parse(c.text, "t.tbl");
            // ADD_FAILURE records the failure without throwing, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const MapError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // rfind with position 0 can match only at the start, so the message must begin with
            // the source name passed to parse.
            EXPECT_EQ(std::string(e.what()).rfind("t.tbl", 0), 0u);
        }
    }
    EXPECT_THROW(ColourTable::load("no-such-table"), MapError);
}

TEST(Zoning, LinearEqualAreaAndLog) {
    const Zones lin = Zones::make(Zoning::Linear, 10, 20);
    EXPECT_DOUBLE_EQ(lin.fraction(15), 0.5);
    // Unclamped, 25 would give 1.5.
    EXPECT_DOUBLE_EQ(lin.fraction(25), 1);
    EXPECT_TRUE(std::isnan(lin.fraction(NAN)));

    // Skewed values: nine tenths near 0, a tenth up to 100. Equal area gives each half of the
    // colours half of the values.
    std::vector<float> v;
    for (int i = 0; i < 9000; ++i) v.push_back(static_cast<float>(i % 10) * 0.1f);
    // Dividing by 999 makes the last value exactly 100, the top of the range.
    for (int i = 0; i < 1000; ++i) v.push_back(1 + 99.0f * static_cast<float>(i) / 999);
    const Zones eq = Zones::make(Zoning::EqualArea, 0, 100, v);
    // The values 0 to 0.4 are five steps of 900 each, so 4500 of 10000 lie below 0.45.
    EXPECT_NEAR(eq.fraction(0.45), 0.45, 0.02);
    EXPECT_NEAR(eq.fraction(50), 0.95, 0.01);
    EXPECT_NEAR(eq.value_at(eq.fraction(30)), 30, 0.5);
    // Ten additions of 0.1 end just under 1, so a last pass also asks for about 1.1.
    for (double f = 0; f < 1; f += 0.1) EXPECT_LE(eq.value_at(f), eq.value_at(f + 0.1));

    const Zones lg = Zones::make(Zoning::Log, 1, 1000);
    EXPECT_NEAR(lg.fraction(10), 1.0 / 3, 1e-12);
    EXPECT_NEAR(lg.value_at(2.0 / 3), 100, 1e-9);
    const Zones shifted = Zones::make(Zoning::Log, -5, 995);  // reaches below zero
    EXPECT_DOUBLE_EQ(shifted.fraction(-5), 0);
    EXPECT_NEAR(shifted.value_at(shifted.fraction(7)), 7, 1e-9);
    // Linear zoning would give 10 / 1000 = 0.01 here.
    EXPECT_GT(shifted.fraction(5), 0.3) << "low values spread over more colours";

    EXPECT_EQ(parse_zoning("Equal-Area"), Zoning::EqualArea);
    EXPECT_THROW(parse_zoning("cubic"), MapError);
    // Brightness 1 goes all the way to white; -0.5 halves each channel towards black.
    EXPECT_EQ(brighten({100, 100, 100}, 1), (Rgb{255, 255, 255}));
    EXPECT_EQ(brighten({100, 100, 100}, -0.5), (Rgb{50, 50, 50}));
}
