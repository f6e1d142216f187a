// The Add/Review window's edges and refusals: launches the parameters refuse, the edges of the
// window grid and of Go To, picks that cannot be fitted (off the site, in a bin that does not
// exist, a repeated click, a target already there, a fit that fails) with the messages they give
// and nothing half-written, a missing host script, closing the window while a pick runs, Cancel,
// the line-break question of chronological data, and the window's picture against its reference.
#include "tests/review/review_fixture.h"

#include "host/ipj.h"
#include "host/link.h"
#include "ordilexutil/odxlinebreak.h"

#include <QImage>

namespace {

class ReviewCases : public ReviewTest {
protected:
    // An EM61-MK2 site of two bins by three, three targets; ready for the window.
    void MakeSite() {
        vexo::sim::Config sim = Config("em61mk2", 287000, 2476000, 21, 20);
        sim.margin = 3;
        sim.minSeparation = 6;
        sim.options = {{"coilsize", "1"}};
        sim.noise = 0.2;
        sim.seed = 11;
        Simulate(sim, vexo::sim::RandomTargets(sim, 3));
        Configure("em61mk2", {"ANOMALYWINDOW=3"});
    }
    void OpenSite() {
        MakeSite();
        ASSERT_EQ(Open(), 0) << errors() << reports;
        ASSERT_NE(window, nullptr);
    }
    // Runs the window's set-up script and changes keys before the entry point, which opens the
    // window (0) or refuses (1).
    int32_t OpenWith(const std::vector<std::pair<const char*, const char*>>& keys) {
        vexo::ScriptContext* ctx = vexo::context_of(vxx);
        const std::string setup =
            vexo::find_file("odxreviewsetup.vx", SYS_DIR_SCRIPT, ctx->user_script_dirs());
        int32_t result = -1;
        EXPECT_EQ(vexo::script::run_file(*ctx, setup, &result), 0) << errors();
        for (const auto& [k, v] : keys) Set(k, v);
        siteDb.reset(Open(site, DB_OPEN_READWRITE));
        int32_t handle = Resource(siteDb.get(), VXX_RES_DB);
        const std::string map = Text("MAP1");
        const int32_t rc = iLaunchAddReview_GUI_ODX(vxx, &handle, map.c_str(), map.c_str());
        window = pODXCurrentWindow();
        return rc;
    }
    bool Reported(const char* what) const { return reports.find(what) != std::string::npos; }
};

TEST_F(ReviewCases, LaunchRefusesCorruptTicksAndShortEM63Arrays) {
    MakeSite();
    EXPECT_EQ(OpenWith({{"XTICS1", "-1"}}), 1);
    EXPECT_EQ(window, nullptr);
    EXPECT_NE(errors().find("the parameter space seems corrupt.  Please clear the parameters dan "
                            "try again."),
              std::string::npos)
        << errors();
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);

    Restart();
    vexo::sim::Config sim = Config("em63", 287000, 2476000, 11, 10);
    Simulate(sim, vexo::sim::RandomTargets(sim, 1));
    Configure("em63", {"SENCHAN0=Z"});  // a channel of one value where 26 time gates are needed
    EXPECT_EQ(OpenWith({}), 1);
    EXPECT_EQ(window, nullptr);
    EXPECT_NE(errors().find(" it must be an array of at simension 26."), std::string::npos)
        << errors();
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);
}

TEST_F(ReviewCases, StepsOnlyWithinTheWindowGrid) {
    MakeSite();
    ASSERT_EQ(OpenWith({{"XTICS1", "3"}, {"YTICS1", "3"}}), 0) << errors() << reports;
    auto frame = [&] { return std::vector<double>(W().Frame(), W().Frame() + 4); };
    const auto steps = std::vector<std::tuple<int, bool, int, int, const char*>>{
        {IDC_ODX_SPINX, true, 1, 1, ""},
        {IDC_ODX_SPINX, true, 1, 1, "Reached the right edge of the X axis."},
        {IDC_ODX_SPINY, false, 1, 2, ""},
        {IDC_ODX_SPINY, false, 1, 2, "Reached the bottom edge of the Y axis"},
        {IDC_ODX_SPINY, true, 1, 1, ""},
        {IDC_ODX_SPINY, true, 1, 1, "Reached the top edge of the Y axis"},
        {IDC_ODX_SPINX, false, 0, 1, ""},
        {IDC_ODX_SPINX, false, 0, 1, "Reached the left edge of the X axis."},
    };
    for (const auto& [spin, up, column, row, message] : steps) {
        const auto before = frame();
        drive::Spin(W(), spin, up);
        const auto boxes = Boxes();
        EXPECT_EQ(W().Column(), column);
        EXPECT_EQ(W().Row(), row);
        if (*message) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], message);
            EXPECT_EQ(frame(), before) << "the frame stays at the edge";
        } else {
            EXPECT_TRUE(boxes.empty());
        }
    }
}

TEST_F(ReviewCases, GoesToTheWindowOfACoordinate) {
    OpenSite();
    const double x0 = std::stod(Text("MIN_DATA_X1")), x1 = std::stod(Text("MAX_DATA_X1"));
    const double y0 = std::stod(Text("MIN_DATA_Y1")), y1 = std::stod(Text("MAX_DATA_Y1"));
    const long xtics = Long("XTICS1");
    GoTo(x0, y1);
    EXPECT_EQ(W().Column(), 0);
    EXPECT_EQ(W().Row(), 1);
    GoTo(x1, y0);
    EXPECT_EQ(W().Column(), xtics - 2);
    EXPECT_TRUE(Boxes().empty());
    const int column = W().Column(), row = W().Row();
    GoTo(x1 + 0.01, y0);
    GoTo(x0, y0 - 0.01);
    drive::TypeText(W(), IDC_ODX_XPOS, L"");
    drive::Click(W(), IDC_ODX_GOTO);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Specified X coordinate out of range.",
                                                 "Specified Y coordinate out of range.",
                                                 "X coordinate is empty."}));
    EXPECT_EQ(W().Column(), column) << "nothing moves";
    EXPECT_EQ(W().Row(), row);
}

// Picks that give no fitted target: the Part's messages, and each row written whole.
TEST_F(ReviewCases, PicksThatCannotBeFittedSayWhyAndWriteWholeRows) {
    OpenSite();
    const auto& t = truth[0];
    GoTo(t.x + 0.4, t.y - 0.4);
    ClickAt(t.x, t.y);
    ASSERT_EQ(Ids().size(), 1u) << reports;
    // The same point again: a warning, nothing added.
    drive::MouseUp(W(), W().MapPixel(t.x, t.y));
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           "Warning: This data point has been already added to the fit database."});
    EXPECT_EQ(Ids().size(), 1u);
    // Beside it: the question whether to go on (the continuing answer of a run without a user).
    ClickAt(t.x + 0.1, t.y);
    const auto asked = Boxes();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("There is already a target within the tolerance"), std::string::npos);
    EXPECT_EQ(Ids().size(), 2u);
    // In the frame's margin off the site: too few samples, a row with the pick and its
    // identifier, every fitted value dummy, no marker.
    reports.clear();
    const size_t markers = W().Markers().size();
    ClickAt(W().Frame()[0] + 0.2, W().Frame()[2] + 0.2);
    EXPECT_TRUE(Reported("[module error 79]")) << reports;
    const auto ids = Ids();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[2], "3");
    EXPECT_EQ(Column("Fit_X")[2], GS_R8DM);
    EXPECT_NEAR(Column("X")[2], W().Frame()[0] + 0.2, 0.05);
    EXPECT_EQ(W().Markers().size(), markers);
}

TEST_F(ReviewCases, AWindowWithoutItsBinNamesTheMissingLine) {
    MakeSite();
    ASSERT_EQ(OpenWith({{"CURYTIC1", "0"}}), 0) << errors() << reports;
    EXPECT_EQ(W().Row(), 0);  // the top tick: the row above the bins
    const std::string line = W().BinLineName();
    ClickAt((W().Frame()[0] + W().Frame()[1]) / 2, (W().Frame()[2] + W().Frame()[3]) / 2);
    EXPECT_TRUE(Reported("[module error 77]")) << reports;
    EXPECT_TRUE(Reported(line.c_str())) << reports;
    EXPECT_EQ(Ids(), std::vector<std::string>{"1"});
    EXPECT_TRUE(W().Markers().empty());
}

TEST_F(ReviewCases, AFitWithoutSignalIsReportedAndKept) {
    // A site without targets or noise: every reading the same, no dipole to fit.
    vexo::sim::Config sim = Config("em61mk2", 287000, 2476000, 21, 20);
    sim.randomTargets = 0;
    sim.options = {{"coilsize", "1"}};
    Simulate(sim, {});
    Configure("em61mk2", {"ANOMALYWINDOW=3"});
    ASSERT_EQ(Open(), 0) << errors() << reports;
    GoTo(287005.2, 2476005.2);
    ClickAt(287005, 2476005);
    EXPECT_TRUE(
        Reported("Fitting of target 1  could not be completed: not enough data points "
                 "have been supplied"))
        << reports;
    ASSERT_EQ(Ids().size(), 1u);
    EXPECT_LT(Column("Fit_Error")[0], 0);
    EXPECT_GE(Load(Text("SUBSETVDB1")).count("D1"), 1u) << "its data are kept";
}

TEST_F(ReviewCases, AMissingHostScriptKeepsTheWindowShut) {
    MakeSite();
    // A copy of the host's folders without the window grid's script.
    const char* share = std::getenv("VEXO_SHARE_DIR");
    const std::string saved = share ? share : vexo::share_dir();
    namespace fs = std::filesystem;
    fs::create_directories(path("share/scripts"));
    fs::create_directory_symlink(saved + "/data", path("share/data"));
    for (const auto& e : fs::directory_iterator(saved + "/scripts"))
        if (e.path().filename() != "odxgridwind.vx")
            fs::copy_file(e.path(), path("share/scripts") + "/" + e.path().filename().string());
    setenv("VEXO_SHARE_DIR", path("share").c_str(), 1);
    const int32_t rc = OpenWith({});
    if (share)
        setenv("VEXO_SHARE_DIR", saved.c_str(), 1);
    else
        unsetenv("VEXO_SHARE_DIR");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(window, nullptr);
    EXPECT_TRUE(Reported("odxgridwind VX") || errors().find("odxgridwind VX") != std::string::npos)
        << reports << errors();
    EXPECT_EQ(lNumLegacy_OBJ(nullptr), 0);
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);
}

// Cancel asked while a pick waits for its question: the pick ends, then the window closes.
TEST_F(ReviewCases, ClosingDuringAPickWaitsForIt) {
    MakeSite();
    SetInteractive_VXX(vxx, 1);
    ASSERT_EQ(OpenWith({}), 0) << errors() << reports;
    const auto& t = truth[0];
    GoTo(t.x + 0.4, t.y - 0.4);
    ClickAt(t.x, t.y);
    ASSERT_EQ(Ids().size(), 1u);
    SetMessageBoxAnswerer_MFC([&](const MESSAGE_BOX_RECORD& box) {
        if (box.text.ToUtf8().find("already a target") == std::string::npos) return IDOK;
        drive::Click(W(), IDCANCEL);  // the user closes the window meanwhile
        EXPECT_NE(pODXCurrentWindow(), nullptr) << "the window waits for the pick";
        return IDYES;
    });
    ClickAt(t.x + 0.1, t.y);
    window = nullptr;
    EXPECT_EQ(Ids().size(), 2u) << "the pick was written";
    EXPECT_EQ(pODXCurrentWindow(), nullptr);
    EXPECT_EQ(lNumLegacy_OBJ(nullptr), 0);
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);
}

TEST_F(ReviewCases, NoAnswersNoTargetAndCancelReleasesTheWindow) {
    MakeSite();
    SetInteractive_VXX(vxx, 1);
    ASSERT_EQ(OpenWith({}), 0) << errors() << reports;
    // ReFit wants a target.
    drive::Click(W(), IDC_ODX_REVIEW);
    drive::Click(W(), IDC_ODX_REFIT);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Please select a target to refit."});
    drive::Click(W(), IDC_ODX_ADD);
    const auto& t = truth[1];
    GoTo(t.x + 0.4, t.y - 0.4);
    ClickAt(t.x, t.y);
    SetMessageBoxAnswerer_MFC([](const MESSAGE_BOX_RECORD&) { return IDNO; });
    ClickAt(t.x + 0.1, t.y);
    EXPECT_EQ(Ids().size(), 1u);
    // ReFit of the target picked: without a fitted-results dialog the window stays shown.
    drive::Click(W(), IDC_ODX_REVIEW);
    drive::Click(W(), IDC_ODX_REFIT);
    EXPECT_TRUE(W().IsWindowVisible());
    EXPECT_EQ(Long("REFRESH_TARGET_LIST1"), 1);
    const std::string work = Text("MAP1");
    drive::Click(W(), IDCANCEL);
    window = nullptr;
    EXPECT_EQ(pODXCurrentWindow(), nullptr);
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);
    EXPECT_TRUE(std::filesystem::exists(work)) << "Cancel closes no map";
}

// The fitted-results dialog closing runs the closing script with DONTCLOSESITEMAP = 1: the window
// goes on with its maps and its window grid. Done closes them all the same and lets go of the
// target and subset databases (no handle left: their logs are folded into the files).
TEST_F(ReviewCases, DoneClosesTheMapsTheFittedResultsLeft) {
    OpenSite();
    const auto& t = truth[0];
    GoTo(t.x + 0.4, t.y - 0.4);
    ClickAt(t.x, t.y);
    ASSERT_EQ(Ids().size(), 1u) << errors() << reports;
    Set("DONTCLOSESITEMAP", "1");
    Set("DONTCLOSESITEMAP1", "1");
    vexo::ScriptContext* ctx = vexo::context_of(vxx);
    int32_t result = -1;
    ASSERT_EQ(vexo::script::run_file(
                  *ctx, vexo::find_file("odxclosemaps.vx", SYS_DIR_SCRIPT, ctx->user_script_dirs()),
                  &result),
              0);
    char grid[1040] = "";
    sGetString_INI(ini, "GRIDWIND", "NEW", grid, sizeof grid);
    const std::string work = Text("MAP1"), colour = work.substr(0, work.size() - 8) + "_col.map";
    for (const std::string& file : {work, colour, std::string(grid)})
        EXPECT_TRUE(std::filesystem::exists(file)) << file << " went while the window uses it";
    drive::Spin(W(), IDC_ODX_SPINX, W().Column() == 0);  // the window draws on
    EXPECT_TRUE(Boxes().empty());
    ASSERT_EQ(pODXCurrentWindow(), window) << errors();
    drive::Click(W(), IDOK);
    window = nullptr;
    EXPECT_EQ(pODXCurrentWindow(), nullptr);
    for (const std::string& file : {work, colour, std::string(grid)})
        EXPECT_FALSE(std::filesystem::exists(file)) << file << " outlived the window";
    EXPECT_TRUE(std::filesystem::exists(Text("MAPORIG1")));
    for (const std::string& db : {Text("TARGETVDB1"), Text("SUBSETVDB1")})
        EXPECT_FALSE(std::filesystem::exists(db + "-wal")) << db << " is still open";
}

// Chronological data: the line-break question when the window opens; its Cancel opens nothing.
TEST_F(ReviewCases, ChronologicalDataAskForTheLineBreaks) {
    MakeSite();
    Set("CHRONOLOGICAL1", "1");
    SetInteractive_VXX(vxx, 1);
    static int16_t answer;
    vSetLineBreakDialogODX([](int16_t* gaps, double* angle, int16_t*) {
        *gaps = 7;
        *angle = 0.5;
        return answer;
    });
    answer = ODX_LINE_BREAK_OK;
    ASSERT_EQ(OpenWith({}), 0) << errors() << reports;
    EXPECT_EQ(Long("NGAPS1"), 7);
    EXPECT_EQ(Text("DEVANGLE1"), "0.5");
    const auto& t = truth[0];
    GoTo(t.x + 0.4, t.y - 0.4);
    ClickAt(t.x, t.y);
    EXPECT_GE(Load(Text("SUBSETVDB1")).count("D1"), 1u) << reports;
    DestrAllLegacy_OBJ(nullptr);

    Restart();
    MakeSite();
    Set("CHRONOLOGICAL1", "1");
    SetInteractive_VXX(vxx, 1);
    answer = ODX_LINE_BREAK_CANCELLED;
    EXPECT_EQ(OpenWith({}), 0) << "a cancelled question is not a failure";
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(Long("NUMORDILEXINSTANCES"), 0);
    vSetLineBreakDialogODX(nullptr);
}

// Linked views: the window's click goes to the peers of the map link, and a linked view's cursor
// shows in the window's readout.
TEST_F(ReviewCases, TheCursorGoesToLinkedViewsAndComesFromThem) {
    OpenSite();
    struct Seen {
        std::vector<std::string> texts;
    } seen;
    h_link peer = hCreat_LINK(hGetGlobal_LSRV(nullptr), "MAPLINK", "GLOBAL");
    SetNotify_LINK(peer, &seen, LINK_NOTIFY_ON, [](void* to, void* message) {
        static_cast<Seen*>(to)->texts.push_back(szText_LMSG(static_cast<h_lmsg>(message)));
    });
    const auto& t = truth[0];
    GoTo(t.x + 0.4, t.y - 0.4);
    ClickAt(t.x, t.y);
    ASSERT_EQ(seen.texts.size(), 1u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.2f;%.2f", W().CursorX(), W().CursorY());
    EXPECT_EQ(seen.texts[0], expected);
    h_ipj ipj = hCreat_IPJ(nullptr);
    h_lmsg m = hMoveCursor_LMSG(nullptr, t.x - 1, t.y + 1, GS_R8DM, ipj);
    MessagePeers_LINK(peer, m);
    Destr_LMSG(m);
    Destr_IPJ(ipj);
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.2f,%.2f", t.x - 1, t.y + 1);
    EXPECT_EQ(W().GetDlgItemText(IDC_ODX_CURSORTEXT).ToUtf8(), shown);
    Destr_LINK(peer);
}

// The window on a target just added, against its picture: at most 2 % of the pixels off by more
// than 40 in a colour channel (fonts and antialiasing may differ a little between machines, and
// the site database's folder is another each run).
TEST_F(ReviewCases, WindowLooksLikeItsPicture) {
    OpenSite();
    const auto& t = truth[0];
    GoTo(t.x + 0.4, t.y - 0.4);
    ClickAt(t.x, t.y);
    ASSERT_EQ(W().Markers().size(), 1u);
    const std::string out = path("window.png");
    ASSERT_TRUE(W().Screenshot().Save(out.c_str()));
    const QImage shot = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
    const QImage ref =
        QImage(REVIEW_REFERENCE_DIR "/window.png").convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(ref.isNull()) << "no reference picture";
    ASSERT_EQ(shot.size(), ref.size());
    size_t differ = 0;
    for (int y = 0; y < ref.height(); ++y)
        for (int x = 0; x < ref.width(); ++x) {
            const QRgb a = shot.pixel(x, y), b = ref.pixel(x, y);
            differ += std::abs(qRed(a) - qRed(b)) > 40 || std::abs(qGreen(a) - qGreen(b)) > 40 ||
                      std::abs(qBlue(a) - qBlue(b)) > 40;
        }
    const double off = static_cast<double>(differ) / (ref.width() * ref.height());
    if (off >= 0.02) {  // kept where the test ran: the test's own folder goes at its end
        const std::string kept = (std::filesystem::current_path() / "window-differs.png").string();
        std::filesystem::copy_file(out, kept, std::filesystem::copy_options::overwrite_existing);
        ADD_FAILURE() << "the window differs from its picture in " << 100 * off
                      << " % of its pixels; it is saved in " << kept;
    }
}

}  // namespace
