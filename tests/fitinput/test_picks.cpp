// Pick lists: header columns in any order and case, the three delimiters (with a decimal comma
// where the comma is not the delimiter), optional columns; every error names file, line and
// column.
#include "vexo/lib/fit_picks.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using vexo::fit::PickList;

// Parses pick lists held in memory under the name "picks.csv", which the expected messages repeat.
// The first test writes the same two picks with each delimiter and expects identical values, then
// checks the defaults of absent columns. The second pairs faulty lists with a fragment of the
// message they must cause, from single values up to rules over the whole list, such as the size of
// a cluster.
PickList read(const std::string& text) {
    std::istringstream in(text);
    return vexo::fit::read_picks(in, "picks.csv");
}

TEST(Picks, ReadsEveryDelimiterAndTheOptionalColumns) {
    struct Case {
        const char* what;
        std::string text;
        char delimiter;
    };
    // The comma text also carries a byte order mark, CRLF line ends, a comment, a blank line and a
    // Depth column that the checks ignore. In the semicolon text 287000,25 must be read as
    // 287000.25.
    const Case cases[] = {
        {"comma", "\xEF\xBB\xBFid,Depth,x,Y,mask,fixed_z,CLUSTER\r\n"
                  "# a comment\r\n\r\n"
                  "12,0.4,287000.25,2476410.5,1,*,a\r\n"
                  "\"13_b\",0.5,287001,2476411,0,0.3,\"b, c\"\r\n",
         ','},
        {"semicolon, decimal comma", "ID;X;Y;Mask;FIXED_Z;Cluster\n12;287000,25;2476410,5;1;;a\n"
                                     "13_b;287001;2476411;0;0,3;b, c\n",
         ';'},
        {"tab", "ID\tX\tY\tMask\tFIXED_Z\tCluster\n12\t287000.25\t2476410.5\t1\t*\ta\n"
                "13_b\t287001\t2476411\t0\t0.3\tb, c\n",
         '\t'},
    };
    for (const auto& c : cases) {
        PickList l = read(c.text);
        EXPECT_EQ(l.delimiter, c.delimiter) << c.what;
        // This has to stop the test, since both picks are indexed below.
        ASSERT_EQ(l.picks.size(), 2u) << c.what;
        EXPECT_TRUE(l.has_mask && l.has_fixed_z && l.has_cluster) << c.what;
        const auto &a = l.picks[0], &b = l.picks[1];
        EXPECT_EQ(a.id, "12") << c.what;
        EXPECT_EQ(a.number, 12);
        EXPECT_EQ(a.x, 287000.25) << c.what;
        EXPECT_EQ(a.y, 2476410.5) << c.what;
        EXPECT_EQ(a.mask, 1);
        // The comma and tab texts write "*" for this depth and the semicolon text leaves it empty;
        // both must give the dummy value.
        EXPECT_EQ(a.fixed_z, GS_R8DM) << c.what;
        EXPECT_EQ(b.id, "13_b") << c.what;
        // The number is the whole number at the start of the ID, so "13_b" gives 13. Two IDs with
        // different texts can therefore still collide.
        EXPECT_EQ(b.number, 13);
        EXPECT_EQ(b.mask, 0);
        EXPECT_EQ(b.fixed_z, 0.3) << c.what;
        // The comma inside the name survives because the comma text quotes it; with the other
        // delimiters it needs no quotes.
        EXPECT_EQ(b.cluster, "b, c") << c.what;
    }
    // Without the optional columns every target is selected and its depth is fitted.
    PickList l = read("y,ID,x\n5,7 old,3\n");
    EXPECT_FALSE(l.has_mask || l.has_fixed_z || l.has_cluster);
    EXPECT_EQ(l.picks[0].mask, 1);
    EXPECT_EQ(l.picks[0].number, 7);
    EXPECT_EQ(l.picks[0].line, 2u);
    // A "*" in the Mask column is stored as a dummy, which differs from the 1 given when the
    // column is absent.
    EXPECT_EQ(read("ID,X,Y,Mask\n1,0,0,*\n").picks[0].mask, GS_S4DM);
}

TEST(Picks, ErrorsNameFileLineAndColumn) {
    const std::pair<std::string, std::string> cases[] = {
        {"ID,X,Y\n1,0,0\n2,12.5.3,0\n", "picks.csv:3: column 2 (X): \"12.5.3\" is not a number"},
        {"ID,X,Y\n1,0,\n", "picks.csv:2: column 3 (Y): the value is missing"},
        {"ID,Easting,Y\n1,0,0\n", "picks.csv:1: the header has no column X (it names \"ID\", "
                                  "\"Easting\", \"Y\")"},
        {"ID,X,Y,x\n", "picks.csv:1: column 4 (x) names X again (column 2)"},
        {"ID,X,Y\n7,0,0\n8,1,1\n7,2,2\n", "picks.csv:4: column 1 (ID): the ID \"7\" is already the "
                                          "ID of line 2"},
        {"ID,X,Y\n7_a,0,0\n7 b,2,2\n",
         "picks.csv:3: column 1 (ID): the ID \"7 b\" has the number 7 of the ID on line 2"},
        {"ID,X,Y\nT12,0,0\n", "the ID \"T12\" does not begin with a whole number"},
        {"ID,X,Y\n,0,0\n", "picks.csv:2: column 1 (ID): the ID is empty"},
        {"ID,X,Y\n1,0\n", "picks.csv:2: expected 3 values (one per column of the header), found 2"},
        {"ID,X,Y,Mask\n1,0,0,1.5\n", "picks.csv:2: column 4 (Mask): \"1.5\" is not a mask value"},
        {"ID,X,Y\n1,-1e32,0\n", "column 2 (X): \"-1e32\" is not a number"},
        {"ID,X,Y\n\"1,0,0\n", "picks.csv:2: a quoted value is not closed"},
        {"ID,X,Y\n", "picks.csv: no picks after the header"},
        {"# nothing\n", "picks.csv: no header row"},
        {"ID,X,Y,Cluster\n1,0,0,a\n2,1,0,b\n3,0,1,a\n4,1,1,a\n5,2,2,a\n",
         "picks.csv: the cluster \"a\" has 4 targets (lines 2, 4, 5, 6); at most three are "
         "fitted together"},
        {"ID,X,Y,Mask,Cluster\n1,0,0,1,a\n2,1,0,0,a\n",
         "picks.csv:3: the cluster \"a\" mixes mask groups: Mask 0 here, 1 on line 2"},
        {"ID,X,Y,Cluster\n1,0,0,\"a\tb\"\n", "column 4 (Cluster): the cluster \"a"},
    };
    for (const auto& [text, expect] : cases) {
        try {
            read(text);
            // Reached only when the faulty text was accepted. The failure is recorded without
            // leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const vexo::fit::InputError& e) {
            EXPECT_NE(std::string(e.what()).find(expect), std::string::npos)
                << text << " -> " << e.what();
        }
    }
    EXPECT_THROW(vexo::fit::read_picks_file("no-such-picks.csv"), vexo::fit::InputError);
}

}  // namespace
