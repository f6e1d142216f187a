// Registered errors: parameters belong to the registration that follows them, clearing keeps the
// first errors, and error files keep their numbers.
#include "host/ap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct App {
    h_ap ap = hCreat_AP("test", "1.0");
    ~App() { DestrEx_AP(ap); }
};

std::string text_of(h_ap ap, int16_t i) {
    char buf[512];
    return sGetErrorText_AP(ap, i, buf, sizeof buf) == 0 ? std::string(buf) : std::string("<none>");
}

TEST(Application, ParametersBelongToTheNextRegistration) {
    App a;
    SetParmS_AP(a.ap, "%1", "site.vdb");
    SetParmS_AP(a.ap, "%2", "locked");
    RegistErr_AP(a.ap, 10000, "iBinSite_DB_ODX");
    RegistErr_AP(a.ap, 20104, "second");
    ASSERT_EQ(sNumErrors_AP(a.ap), 2);
    EXPECT_NE(text_of(a.ap, 0).find("site.vdb"), std::string::npos);
    EXPECT_NE(text_of(a.ap, 0).find("locked"), std::string::npos);
    EXPECT_EQ(text_of(a.ap, 1).find("site.vdb"), std::string::npos);
    EXPECT_EQ(text_of(a.ap, 5), "<none>");
}

TEST(Application, ErrorFilesKeepTheirNumberAndClearingKeepsTheFirst) {
    App a;
    int16_t f = sErrorFile_AP(a.ap, "ordilex.ger");
    EXPECT_GT(f, 0);
    EXPECT_EQ(sErrorFile_AP(a.ap, "ordilex.ger"), f);
    RegistUserErr_AP(a.ap, 60, f, "sODXGetParam_INI");
    RegistErr_AP(a.ap, 10000, "x");
    RegistErr_AP(a.ap, 10000, "y");
    sClearErrTo_AP(a.ap, 1);
    ASSERT_EQ(sNumErrors_AP(a.ap), 1);
    int16_t file = -1;
    EXPECT_EQ(lGetErrorNumber_AP(a.ap, 0, &file), 60);
    EXPECT_EQ(file, f);
    sClearErrTo_AP(a.ap, 0);
    EXPECT_EQ(sNumErrors_AP(a.ap), 0);
}

TEST(Application, MemoryBlocksAreZeroedAndGrowKeepingContents) {
    App a;
    h_mp mp = hGethMP_AP(a.ap);
    auto* p = static_cast<unsigned char*>(IAlloc_MP(mp, 16, "test"));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
    p[3] = 7;
    p = static_cast<unsigned char*>(IRealloc_MP(mp, p, 1 << 20, "test"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 7);
    EXPECT_EQ(p[(1 << 20) - 1], 0);
    Free_MP(mp, p);
}

}  // namespace
