// Cursor messages, link objects and the links between the user's programs: a cursor position
// with its projection reaches the peers of a link, and a joined program's "GLOBAL" messages reach
// the links of another joined program of the same user.
#include "host/ipj.h"
#include "host/link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Cursor {
    double x, y, z;
    std::string crs, text;
};

void record(void* target, void* message) {
    auto* m = static_cast<h_lmsg>(message);
    Cursor c{0, 0, 0, "", szText_LMSG(m)};
    char crs[64] = "";
    if (sGetCursor_LMSG(m, &c.x, &c.y, &c.z, crs, sizeof crs) == 0) {
        c.crs = crs;
        static_cast<std::vector<Cursor>*>(target)->push_back(c);
    }
}

}  // namespace

TEST(CursorLinks, CursorsReachPeersWithTheirProjection) {
    h_lsrv server = hGetGlobal_LSRV(nullptr);
    h_link from = hCreat_LINK(server, "MAPLINK", "GLOBAL"),
           to = hCreat_LINK(server, "maplink", "global");
    std::vector<Cursor> got;
    ASSERT_EQ(SetNotify_LINK(to, &got, LINK_NOTIFY_ON, record), 0);
    h_ipj ipj = hCreat_IPJ(nullptr);
    EXPECT_EQ(hMoveCursor_LMSG(nullptr, GS_R8DM, 1, 0, ipj), nullptr);
    EXPECT_EQ(hMoveCursor_LMSG(nullptr, 1, 1, 0, nullptr), nullptr);
    h_lmsg m = hMoveCursor_LMSG(nullptr, 612301.256, -7, GS_R8DM, ipj);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(lType_LMSG(m), LMSG_CURSOR);
    EXPECT_STREQ(szName_LMSG(m), "CURSOR");
    MessagePeers_LINK(from, m);
    Destr_LMSG(m);
    sSetCRS_IPJ(ipj, "EPSG:32617");
    m = hMoveCursor_LMSG(nullptr, 1, 2, 3, ipj);
    MessagePeers_LINK(from, m);
    Destr_LMSG(m);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "612301.26;-7.00");
    EXPECT_EQ(got[0].z, GS_R8DM);
    EXPECT_EQ(got[0].crs, "");
    EXPECT_EQ(got[1].crs, "EPSG:32617");
    h_lmsg info = hGeneralInfo_LMSG(nullptr, "ODX_LOCATION", "1;2");
    EXPECT_EQ(sGetCursor_LMSG(info, nullptr, nullptr, nullptr, nullptr, 0), 1);
    Destr_LMSG(info);
    Destr_IPJ(ipj);
    Destr_LINK(from);
    Destr_LINK(to);
}

TEST(CursorLinks, LinkObjectsAreCountedByNameAndObject) {
    h_lsrv server = hGetGlobal_LSRV(nullptr);
    EXPECT_EQ(hCreat_LOBJ(server, "ORDILEX", ""), nullptr);
    h_lobj a = hCreat_LOBJ(server, "ORDILEX", "GLOBALE"),
           b = hCreat_LOBJ(server, "ordilex", "globale");
    h_lobj c = hCreat_LOBJ(server, "ORDILEX", "GLOBAL2");
    EXPECT_EQ(lNumObjects_LSRV(server, "ORDILEX", "GLOBALE"), 2);
    Destr_LOBJ(a);
    EXPECT_EQ(lNumObjects_LSRV(server, "ORDILEX", "GLOBALE"), 1);
    Destr_LOBJ(b);
    Destr_LOBJ(c);
    EXPECT_EQ(lNumObjects_LSRV(server, "ORDILEX", "GLOBAL2"), 0);
}

// Two programs of the user in a private folder of their own: a child joins and sends a cursor to
// its "GLOBAL" peers; the parent, joined too, receives it on its own link when it polls. A
// "LOCAL" link's messages stay in their program, and bytes that are no message are dropped.
TEST(CursorLinks, JoinedProgramsShareGlobalLinks) {
    const std::string runtime =
        (std::filesystem::temp_directory_path() / ("vexo_links_" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    h_lsrv server = hGetGlobal_LSRV(nullptr);
    ASSERT_EQ(sJoinPrograms_LSRV(server), 0);
    h_link mine = hCreat_LINK(server, "MAPLINK", "GLOBAL");
    std::vector<Cursor> got;
    SetNotify_LINK(mine, &got, LINK_NOTIFY_ON, record);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        char go;
        if (read(ready[0], &go, 1) != 1) _exit(2);
        if (sJoinPrograms_LSRV(server) != 0) _exit(3);
        // Bytes that are no message first: they are dropped.
        const std::string parent = runtime + "/vexo-links/" + std::to_string(getppid()) + ".sock";
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", parent.c_str());
        const int raw = socket(AF_UNIX, SOCK_DGRAM, 0);
        if (sendto(raw, "VXLK\1garbage", 12, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) != 12)
            _exit(4);
        close(raw);
        h_ipj ipj = hCreat_IPJ(nullptr);
        for (const char* scope : {"LOCAL", "GLOBAL"}) {
            h_link l = hCreat_LINK(server, "MAPLINK", scope);
            h_lmsg m = hMoveCursor_LMSG(nullptr, 10.5, 20.25, GS_R8DM, ipj);
            MessagePeers_LINK(l, m);
            Destr_LMSG(m);
            Destr_LINK(l);
        }
        LeavePrograms_LSRV(server);
        _exit(0);
    }
    ASSERT_EQ(write(ready[1], "g", 1), 1);
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    pollfd p{iProgramsFd_LSRV(server), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(lPollPrograms_LSRV(server), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].x, 10.5);
    EXPECT_EQ(got[0].y, 20.25);
    LeavePrograms_LSRV(server);
    EXPECT_EQ(iProgramsFd_LSRV(server), -1);
    Destr_LINK(mine);
    close(ready[0]);
    close(ready[1]);
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime);
}
