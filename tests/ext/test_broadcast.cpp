// The hooks of the extension objects as the host calls them, and the messages they broadcast
// over the link service to linked peers.
#include "ext_fixture.h"

#include "host/link.h"

namespace {

// One message as a listener heard it, held as strings of its own, so the tests can still compare
// it after Destr_LMSG.
struct Received {
    std::string name, text;
};

// The target is the pointer given to SetNotify_LINK, here the listener's own vector, so each
// listener collects only what reached its link.
void record(void* target, void* message) {
    auto* m = static_cast<h_lmsg>(message);
    static_cast<std::vector<Received>*>(target)->push_back({szName_LMSG(m), szText_LMSG(m)});
}

// A peer that listens on a link of the global server.
struct Listener {
    std::vector<Received> got;
    h_link link;
    // The link keeps the address of got, so a Listener must stay where it was built. The
    // destructor body ends the link before got is destroyed.
    Listener(const char* name, const char* scope)
        : link(hCreat_LINK(hGetGlobal_LSRV(nullptr), name, scope)) {
        SetNotify_LINK(link, &got, LINK_NOTIFY_ON, record);
    }
    ~Listener() { Destr_LINK(link); }
};

bool operator==(const Received& a, const Received& b) {
    return a.name == b.name && a.text == b.text;
}

}  // namespace

TEST(LinkService, MessagesReachTheLinkOrItsPeersOfTheSameNameAndScope) {
    // The first two differ only in letter case and must count as peers; the third differs in name
    // and the last in scope.
    Listener own("general", "global"), peer("GENERAL", "GLOBAL"), other("MAPLINK", "GLOBAL"),
        local("GENERAL", "LOCAL");
    h_lmsg m = hGeneralInfo_LMSG(nullptr, "ODX_TEST", "1");
    Message_LINK(own.link, m);
    EXPECT_EQ(own.got.size(), 1u);
    EXPECT_TRUE(peer.got.empty());
    MessagePeers_LINK(own.link, m);
    EXPECT_EQ(own.got.size(), 1u) << "a link is not its own peer";
    EXPECT_EQ(peer.got, (std::vector<Received>{{"ODX_TEST", "1"}}));
    EXPECT_TRUE(other.got.empty());
    EXPECT_TRUE(local.got.empty());
    SetNotify_LINK(peer.link, &peer.got, LINK_NOTIFY_OFF, nullptr);
    MessagePeers_LINK(own.link, m);
    EXPECT_EQ(peer.got.size(), 1u) << "a dropped receiver hears nothing";
    Destr_LMSG(m);
}

TEST_F(ExtTest, TheDatabaseHookBroadcastsTheLineAndFiducial) {
    h_db db = new_db("targets.vdb");
    Listener general("GENERAL", "GLOBAL"), maplink("MAPLINK", "GLOBAL");
    EXPECT_EQ(sCursorMoved_DB(db, 12, 105.0), 0) << "no extension: nothing is called";
    EXPECT_TRUE(general.got.empty());
    ASSERT_EQ(sCreate_ODXDBEXT(ap, db), 0);
    EXPECT_EQ(sCursorMoved_DB(db, 12, 105.0), 0);
    EXPECT_EQ(sCursorMoved_DB(db, -3, 0.04), 0);
    // The fiducial is written with one decimal, so 0.04 becomes "0.0"; a negative line number
    // keeps its sign.
    EXPECT_EQ(general.got,
              (std::vector<Received>{{"ODX_DB_INFO", "12,105.0"}, {"ODX_DB_INFO", "-3,0.0"}}));
    EXPECT_TRUE(maplink.got.empty());
    Destr_DB(db);

    db = open_db("targets.vdb");  // the rebuilt object broadcasts as well
    general.got.clear();
    EXPECT_EQ(sCursorMoved_DB(db, 7, 2.5), 0);
    EXPECT_EQ(general.got, (std::vector<Received>{{"ODX_DB_INFO", "7,2.5"}}));
    Destr_DB(db);
}

TEST_F(ExtTest, TheMapHookBroadcastsThePositionUnderTheMouse) {
    h_map m = hCreat_MAP(ap, path("site.map").c_str(), MAP_NEW);
    h_mview view = hCreat_MVIEW(m, "Data", MVIEW_WRITE_NEW);
    Listener general("GENERAL", "GLOBAL");
    ASSERT_EQ(sCreate_ODXMAPEXT(ap, view, "site.map"), 0);
    EXPECT_EQ(lMouseMoved_MVIEW(view, 1234.5, -7), 1);
    // Coordinates have two decimals and a semicolon between them. The map hook returns 1 when it
    // has run, where the database hook returns 0.
    EXPECT_EQ(general.got, (std::vector<Received>{{"ODX_LOCATION", "1234.50;-7.00"}}));
    Destr_MVIEW(view);

    // Another handle of the same view reaches the same object.
    h_mview again = hCreat_MVIEW(m, "data", MVIEW_READ);
    general.got.clear();
    double x = 651234.567, y = 5123456.004;
    EXPECT_EQ(lMouseMoved_MVIEW(again, x, y), 1);
    ODXMoveMAP(ap, "ignored", &x, &y);
    // The hook and ODXMoveMAP each send one message, hence two equal entries: 651234.567 rounds up
    // to .57 and 5123456.004 down to .00. The map name passed has no effect on the text.
    EXPECT_EQ(general.got, (std::vector<Received>(2, {"ODX_LOCATION", "651234.57;5123456.00"})));
    Destr_MVIEW(again);
    Destr_MAP(m);
}
