// Prioritisation of targets: the rows of a target database reordered by up to four channels as a
// stable sort orders them, every channel following; a channel of another length; the line modes;
// the entry point without a user and with the "Prioritization" dialog driven as a user would.
#include "tests/fitted/fitted_fixture.h"

#include "dialogs/odxprioritize.h"
#include "frame/vxx_ordilex.h"
#include "ordilexutil/odxtargetsort.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace {

class Prioritize : public FittedTest {
protected:
    void SetUp() override {
        FittedTest::SetUp();
        db = path("targets.vdb");
    }
    // Five targets: sizes with ties, depths breaking them, an identifier, a comment, a channel
    // with its own fiducial record.
    void FiveTargets(const std::string& line = "Targets") {
        MakeTable(
            db, line,
            {{"Fit_Size", {0.3, 0.5, 0.3, 0.5, 0.1}},
             {"Fit_Depth", {0.4, 0.9, 0.2, 0.9, 0.1}},
             {"Fit_X", {10, 20, 30, 40, 50}}},
            {{"Target_ID", {"1", "2", "3", "4", "5"}}, {"Comments", {"a", "", "c", "d", "e"}}});
    }
    int16_t Sort(int16_t mode, const char* line, std::vector<const char*> keys,
                 std::vector<int16_t> orders, bool interactive = false) {
        h_db h = Open(db);
        const int16_t r = sPrioritizeTargets_DB(ap, h, mode, line, int16_t(keys.size()),
                                                keys.data(), orders.data(), interactive);
        Destr_DB(h);
        return r;
    }
    void Slots(std::vector<std::pair<std::string, int>> slots) {
        for (size_t k = 0; k < 4; ++k) {
            const std::string n = std::to_string(k) + "1";
            sSetString_INI(ini, "ORDILEX", ("SORTCHAN" + n).c_str(),
                           k < slots.size() ? slots[k].first.c_str() : "");
            sSetLong_INI(ini, "ORDILEX", ("ASCEND" + n).c_str(),
                         k < slots.size() ? slots[k].second : 0);
        }
        sSetString_INI(ini, "ORDILEX", "CURRINSTANCE", "1");
        sSetString_INI(ini, "ORDILEX", "CURRLINE", "Targets");
    }
    int32_t Entry(int32_t mode = 0) { return iPrioritize_GUI_ODX(vxx, db.c_str(), &mode); }
    std::string db;
};

const std::vector<std::string> kSizeThenDepth = {"2", "4", "3", "1", "5"};

}  // namespace

TEST_F(Prioritize, EveryChannelFollowsTheOrderOfTheKeys) {
    FiveTargets();
    h_db h = Open(db);
    DB_SYMB line = hFindSymb_DB(h, "Targets", DB_SYMB_LINE);
    Write(h, line, hFindSymb_DB(h, "Fit_X", DB_SYMB_CHAN), {10, 20, 30, 40, 50}, 100, 2);
    ASSERT_EQ(sCommit_DB(h), 0);
    Destr_DB(h);
    // Largest first; equal sizes by depth, shallowest first; targets 2 and 4 tie on both and keep
    // their order.
    ASSERT_EQ(Sort(0, "Targets", {"Fit_Size", "fit_depth"}, {1, 0}), 0) << errors();
    EXPECT_EQ(Texts(db, "Targets", "Target_ID"), kSizeThenDepth);
    EXPECT_EQ(Texts(db, "Targets", "Comments"), (std::vector<std::string>{"", "d", "c", "a", "e"}));
    EXPECT_EQ(Numbers(db, "Targets", "Fit_Size"), (std::vector<double>{0.5, 0.5, 0.3, 0.3, 0.1}));
    EXPECT_EQ(Numbers(db, "Targets", "Fit_Depth"), (std::vector<double>{0.9, 0.9, 0.2, 0.4, 0.1}));
    EXPECT_EQ(Numbers(db, "Targets", "Fit_X"), (std::vector<double>{20, 40, 30, 10, 50}));
    h = Open(db, DB_OPEN_READONLY);
    h_vv v = Temp(GS_DOUBLE);
    double start = 0, incr = 0;
    DB_SYMB x = hFindSymb_DB(h, "Fit_X", DB_SYMB_CHAN);
    sLockSymb_DB(h, x, DB_LOCK_READONLY, DB_WAIT_NONE);
    sReadData_DB(h, hFindSymb_DB(h, "Targets", DB_SYMB_LINE), x, v, &start, &incr);
    Destr_DB(h);
    EXPECT_EQ(start, 100);
    EXPECT_EQ(incr, 2) << "the fiducial record stays the series' own";

    // A text key, descending; a missing key channel or line is refused by name, nothing sorted.
    ASSERT_EQ(Sort(0, "Targets", {"Target_ID"}, {1}), 0);
    EXPECT_EQ(Texts(db, "Targets", "Target_ID"),
              (std::vector<std::string>{"5", "4", "3", "2", "1"}));
    const std::string before = Digest(db);
    EXPECT_EQ(Sort(0, "Targets", {"Fit_Size", "Fit_Coh"}, {0, 0}), 1);
    EXPECT_NE(errors().find("\"Fit_Coh\" is not a channel"), std::string::npos) << errors();
    EXPECT_EQ(Sort(0, "Nowhere", {"Fit_Size"}, {0}), 1);
    EXPECT_NE(errors().find("\"Nowhere\" is not a line"), std::string::npos) << errors();
    EXPECT_EQ(Digest(db), before);
}

// A channel with one value less than the keys: the question in an interactive run (Yes: the
// channel keeps its order, the others are sorted; No: nothing changes and the sort fails); a run
// without a user goes on without asking.
TEST_F(Prioritize, AChannelOfAnotherLengthIsLeftAfterTheQuestion) {
    struct Case {
        bool interactive;
        int32_t answer;
        int16_t result;
        size_t questions;
    };
    for (const Case c : {Case{true, GUI_ANSWER_YES, 0, 1}, Case{true, GUI_ANSWER_NO, 1, 1},
                         Case{false, GUI_ANSWER_NO, 0, 0}}) {
        Restart();
        db = path("targets.vdb");
        FiveTargets();
        MakeTable(db, "Targets", {{"Short", {1, 2, 3, 4}}});
        questions.clear();
        answer = c.answer;
        const std::string before = Digest(db);
        EXPECT_EQ(Sort(0, "Targets", {"Fit_Size", "Fit_Depth"}, {1, 0}, c.interactive), c.result);
        ASSERT_EQ(questions.size(), c.questions);
        if (c.questions) {
            EXPECT_EQ(questions[0],
                      "The length of channel  Short  does not match the length of "
                      "the sort channel(s). \nThis channel will not be sorted.  "
                      "Continue sorting?");
        }
        if (c.result != 0) {
            EXPECT_EQ(Digest(db), before);
            continue;
        }
        EXPECT_EQ(Texts(db, "Targets", "Target_ID"), kSizeThenDepth);
        EXPECT_EQ(Numbers(db, "Targets", "Short"), (std::vector<double>{1, 2, 3, 4}));
    }
}

// Mode 0 sorts the named line, mode 1 every line, mode 2 the selected lines.
TEST_F(Prioritize, LineModesChooseTheLines) {
    for (int16_t mode : {0, 1, 2}) {
        Restart();
        db = path("targets.vdb");
        FiveTargets("Targets");
        FiveTargets("Other");
        h_db h = Open(db);
        sSelectLine_DB(h, "Other", DB_LINE_ONLY);
        ASSERT_EQ(sCommit_DB(h), 0);
        Destr_DB(h);
        ASSERT_EQ(Sort(mode, "Targets", {"Fit_Size", "Fit_Depth"}, {1, 0}), 0) << errors();
        const bool targets = mode != 2, other = mode != 0;
        EXPECT_EQ(Texts(db, "Targets", "Target_ID")[0], targets ? "2" : "1") << "mode " << mode;
        EXPECT_EQ(Texts(db, "Other", "Target_ID")[0], other ? "2" : "1") << "mode " << mode;
    }
}

// The entry point without a user sorts by the stored slots; its order, the one the exported index
// routine gives, and a stable sort of the rows in this test are the same, ties and dummies
// included.
TEST_F(Prioritize, EntryPointDirectCallAndAStableSortAgree) {
    std::mt19937 rng(11);
    const int n = 300;
    std::vector<double> size(n), depth(n), row(n);
    for (int i = 0; i < n; ++i) {
        size[i] = (rng() % 7) * 0.1;
        depth[i] = rng() % 5 == 0 ? GS_R8DM : (rng() % 4) * 0.25;
        row[i] = i;
    }
    MakeTable(db, "Targets", {{"Fit_Size", size}, {"Fit_Depth", depth}, {"Row", row}});
    std::vector<int> expected(n);
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
        if (size[a] != size[b]) return size[a] > size[b];
        const bool da = depth[a] == GS_R8DM, dbm = depth[b] == GS_R8DM;
        if (da != dbm) return dbm;  // dummies last
        return !da && depth[a] < depth[b];
    });

    h_db h = Open(db, DB_OPEN_READONLY);
    h_vv index = Temp(GS_LONG);
    const char* keys[] = {"Fit_Size", "Fit_Depth"};
    const int16_t orders[] = {1, 0};
    ASSERT_EQ(sODXPriorityIndex_DB(ap, h, hFindSymb_DB(h, "Targets", DB_SYMB_LINE), 2, keys, orders,
                                   index),
              0);
    Destr_DB(h);
    std::vector<int> direct;
    for (double v : values(index)) direct.push_back(int(v));
    EXPECT_EQ(direct, expected);

    Slots({{"Fit_Size", 1}, {"Fit_Depth", 0}});
    ASSERT_EQ(Entry(), 0) << errors();
    std::vector<int> sorted;
    for (double v : Numbers(db, "Targets", "Row")) sorted.push_back(int(v));
    EXPECT_EQ(sorted, expected);
}

// The shipped script runs the entry point on the database it is given, by the stored keys; without
// a database it says which key names it.
TEST_F(Prioritize, TheScriptSortsByTheStoredKeys) {
    FiveTargets();
    Slots({{"Fit_Size", 1}, {"Fit_Depth", 0}});
    int32_t result = -1;
    ASSERT_EQ(sRunVX_VXX(vxx, "odxprioritize.vx", &result), 1);
    EXPECT_NE(errors().find("ODXPRIORITIZE.VDB=FILE"), std::string::npos) << errors();
    sClearErrTo_AP(ap, 0);
    sSetString_INI(ini, "ODXPRIORITIZE", "VDB", db.c_str());
    ASSERT_EQ(sRunVX_VXX(vxx, "odxprioritize.vx", &result), 0) << errors();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Texts(db, "Targets", "Target_ID"), kSizeThenDepth);
}

// The dialog of an interactive run: Cancel changes nothing; "<BLANK>" in the third list with the
// fourth set makes the fourth key 2 and leaves both slots naming it; choosing a channel twice is
// reported and the dialog stays open.
TEST_F(Prioritize, DialogChoicesAreStoredCompacted) {
    FiveTargets();
    Interactive(true);
    Slots({{"Fit_Size", 1}, {"Fit_X", 0}, {"Target_ID", 0}, {"Fit_Depth", 0}});
    const std::string before = Digest(db);
    SetDialogDriver_MFC([](CDialog& d) {
        EXPECT_EQ(d.GetDlgItemText(ODXSortChanId(0)), CString(L"Fit_Size"));
        EXPECT_EQ(d.IsDlgButtonChecked(ODXDescendId(0)), BST_CHECKED);
        EXPECT_EQ(d.IsDlgButtonChecked(ODXAscendId(1)), BST_CHECKED);
        drive::Click(d, IDCANCEL);
    });
    ASSERT_EQ(Entry(), 0) << errors();
    EXPECT_EQ(Digest(db), before);
    EXPECT_EQ(Text("SORTCHAN21"), "Target_ID");

    std::vector<CString> items;
    SetDialogDriver_MFC([&](CDialog& d) {
        auto* second = d.GetControl<CComboBox>(ODXSortChanId(1));
        drive::DropDown(d, ODXSortChanId(1));
        for (int i = 0; i < second->GetCount(); ++i) {
            CString t;
            second->GetLBText(i, t);
            items.push_back(t);
        }
        // Fit_Size again in the second list: reported, the dialog stays.
        testing::internal::CaptureStderr();
        drive::Select(d, ODXSortChanId(1), second->FindStringExact(-1, L"Fit_Size"));
        const std::string shown = testing::internal::GetCapturedStderr();
        EXPECT_NE(
            shown.find(
                "[host error 20324] CODXPrioritize: Each channel must be uniquely identified."),
            std::string::npos)
            << shown;
        EXPECT_TRUE(d.IsWindowVisible());
        drive::Select(d, ODXSortChanId(1), second->FindStringExact(-1, L"Fit_X"));
        drive::Select(d, ODXSortChanId(2), 0);  // <BLANK>
        drive::Click(d, ODXAscendId(0));
        EXPECT_EQ(d.IsDlgButtonChecked(ODXDescendId(0)), BST_UNCHECKED) << "the pair's partner";
        drive::Click(d, ODXDescendId(3));
        drive::Click(d, IDOK);
    });
    ASSERT_EQ(Entry(), 0) << errors();
    EXPECT_EQ(items, (std::vector<CString>{L"<BLANK>", L"Comments", L"Fit_Depth", L"Fit_Size",
                                           L"Fit_X", L"Target_ID"}));
    EXPECT_EQ(Text("SORTCHAN01"), "Fit_Size");
    EXPECT_EQ(Text("SORTCHAN11"), "Fit_X");
    EXPECT_EQ(Text("SORTCHAN21"), "Fit_Depth");
    EXPECT_EQ(Text("SORTCHAN31"), "Fit_Depth");
    EXPECT_EQ(Long("ASCEND01"), 0);
    EXPECT_EQ(Long("ASCEND21"), 1);
    // Size ascending, then X: targets 5, 1, 3, 2, 4.
    const std::vector<std::string> dialogOrder = Texts(db, "Targets", "Target_ID");
    EXPECT_EQ(dialogOrder, (std::vector<std::string>{"5", "1", "3", "2", "4"}));

    // A command that ranks an unsorted copy by the stored keys, with no dialog and without
    // writing, gets the dialog's order; "<BLANK>" and empty slots name no key.
    char names[ODX_SORT_MAX_KEYS][ODX_SORT_NAME_SIZE];
    int16_t orders[ODX_SORT_MAX_KEYS];
    ASSERT_EQ(sODXStoredPriorityKeys_INI(ini, 1, names, orders), 4);
    EXPECT_STREQ(names[3], "Fit_Depth");
    EXPECT_EQ(orders[2], 1);
    db = path("unsorted.vdb");
    FiveTargets();
    h_db h = Open(db, DB_OPEN_READONLY);
    h_vv index = Temp(GS_LONG);
    const char* keys[] = {names[0], names[1], names[2], names[3]};
    ASSERT_EQ(sODXPriorityIndex_DB(ap, h, hFindSymb_DB(h, "Targets", DB_SYMB_LINE), 4, keys, orders,
                                   index),
              0)
        << errors();
    Destr_DB(h);
    const std::vector<std::string> ids = Texts(db, "Targets", "Target_ID");
    std::vector<std::string> ranked;
    for (double row : values(index)) ranked.push_back(ids[size_t(row)]);
    EXPECT_EQ(ranked, dialogOrder);
    sSetString_INI(ini, "ORDILEX", "SORTCHAN0", "Fit_X");
    sSetString_INI(ini, "ORDILEX", "SORTCHAN1", "<BLANK>");
    sSetLong_INI(ini, "ORDILEX", "ASCEND0", 1);
    ASSERT_EQ(sODXStoredPriorityKeys_INI(ini, 0, names, orders), 1) << "the keys without instance";
    EXPECT_STREQ(names[0], "Fit_X");
    EXPECT_EQ(orders[0], 1);
}
