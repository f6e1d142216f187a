// Registered errors: parameters belong to the registration that follows them, clearing keeps the
// first errors, and error files keep their numbers.
#include "host/ap.h"

#include "vexo/core/error_texts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#ifdef __SANITIZE_ADDRESS__
// A failed allocation must come back as null, as it does without the sanitizer: the memory
// manager reports it.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    // By default the sanitizer ends the process on an oversized request, and the out-of-memory
    // test would never reach its checks.
    return "allocator_may_return_null=1";
}
#endif

namespace {

// Gives each test its own application with an empty error list, and destroys it even when an
// ASSERT leaves the test early.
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
    // The second registration set no parameters, so finding the name here would mean that the
    // first one's had leaked into it.
    EXPECT_EQ(text_of(a.ap, 1).find("site.vdb"), std::string::npos);
    EXPECT_EQ(text_of(a.ap, 5), "<none>");
}

TEST(Application, ErrorFilesKeepTheirNumberAndClearingKeepsTheFirst) {
    App a;
    int16_t f = sErrorFile_AP(a.ap, "ordilex.ger");
    EXPECT_GT(f, 0);
    // Asking again for the same name must not hand out a second number, as registered errors refer
    // to their file by it.
    EXPECT_EQ(sErrorFile_AP(a.ap, "ordilex.ger"), f);
    RegistUserErr_AP(a.ap, 60, f, "sODXGetParam_INI");
    RegistErr_AP(a.ap, 10000, "x");
    RegistErr_AP(a.ap, 10000, "y");
    // The argument is the number of errors to keep: of the three registered, only the one at index
    // 0 remains.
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
    // A mark in the old part shows that growing copies the contents, and the last byte of the new
    // megabyte shows that the added part is zeroed too.
    p[3] = 7;
    p = static_cast<unsigned char*>(IRealloc_MP(mp, p, 1 << 20, "test"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 7);
    EXPECT_EQ(p[(1 << 20) - 1], 0);
    Free_MP(mp, p);
}

TEST(Application, AFailedAllocationIsRegisteredAsOutOfMemory) {
    App a;
    h_mp mp = hGethMP_AP(a.ap);
    // A request for 2^62 bytes is beyond what any current machine can address, so it fails
    // whatever memory is free. The name passed along must turn up in the error text.
    EXPECT_EQ(IAlloc_MP(mp, int64_t{1} << 62, "sODXBigBlock"), nullptr);
    ASSERT_EQ(sNumErrors_AP(a.ap), 1);
    EXPECT_EQ(lGetErrorNumber_AP(a.ap, 0, nullptr), 26302);
    EXPECT_NE(text_of(a.ap, 0).find("sODXBigBlock"), std::string::npos);
}

TEST(Application, ErrorTextsComeFromTheErrorFileWithTheirParameters) {
    ASSERT_NE(std::getenv("VEXO_SHARE_DIR"), nullptr) << "the tests run with the staged data";
    App a;
    int16_t f = sErrorFile_AP(a.ap, "ordilex.ger");
    SetParmS_AP(a.ap, "%1", "Mask_XY");
    SetParmS_AP(a.ap, "%2", "Target");
    RegistUserErr_AP(a.ap, 2, f, "sGetnLockChanODX");
    EXPECT_EQ(text_of(a.ap, 0),
              "sGetnLockChanODX: Channel \"Mask_XY\" was not found in the Target database. Check "
              "the channel names set for the analysis.");
    // Unknown numbers and unknown files still say which error it was.
    RegistUserErr_AP(a.ap, 9999, f, "x");
    // A file that does not exist still gets a number, and the failure shows only in the text,
    // which names the file.
    RegistUserErr_AP(a.ap, 2, sErrorFile_AP(a.ap, "missing.ger"), "y");
    EXPECT_NE(text_of(a.ap, 1).find("9999"), std::string::npos);
    EXPECT_NE(text_of(a.ap, 2).find("missing.ger"), std::string::npos);
    // A placeholder without a parameter is dropped, not shown.
    RegistErr_AP(a.ap, 21026, "z");
    // The parameters set at the top were used up by the first registration, so this one has none
    // to fill in.
    EXPECT_EQ(text_of(a.ap, 3).find('%'), std::string::npos) << text_of(a.ap, 3);
}

TEST(Application, EveryErrorTheModuleRegistersHasAText) {
    const int user_errors[] = {1,  2,  4,  5,  6,  7,  8,  9,  10, 11, 13, 15, 18,  19,  20, 21,
                               22, 23, 24, 31, 32, 33, 34, 35, 36, 37, 38, 39,  40,  41, 50, 52,
                               54, 55, 60, 72, 74, 75, 77, 78, 79, 80, 110, 5032};
    // A number without an entry yields a fallback starting with "Error ". Searching backwards from
    // position 0 can match only at the very start, so npos means a real text was found, which
    // therefore must not begin with that word.
    for (int n : user_errors)
        EXPECT_EQ(vexo::user_error_text("ordilex.ger", n).rfind("Error ", 0), std::string::npos)
            << "ordilex.ger has no text for " << n;
    const int host_errors[] = {10000, 19000, 20020, 20021, 20076, 20104, 20310, 20324,
                               20333, 21020, 21026, 22003, 22064, 26000, 26302, 27304,
                               30200, 30201};
    for (int n : host_errors) EXPECT_TRUE(vexo::host_error_known(n)) << n;
}

TEST(Application, CtrlCDuringProgressAsksTheWorkToStop) {
    App a;
    // Progress writes to stderr, so the output is captured to keep it out of the test log. The
    // capture has to be ended on the last line.
    testing::internal::CaptureStderr();
    sProgress_AP(a.ap, 1);
    ProgName__AP(a.ap, "Batch fitting targets");
    EXPECT_EQ(CheckStop__AP(a.ap), 0);
    // raise returns only after the handler has run, so the next check already sees the request.
    // Without a handler in place the signal would end the whole test process.
    std::raise(SIGINT);  // the handler only takes note; the process goes on
    EXPECT_NE(CheckStop__AP(a.ap), 0);
    // Progress is closed and opened again to show that the request does not carry over into the
    // next piece of work.
    sProgress_AP(a.ap, 0);
    sProgress_AP(a.ap, 1);
    EXPECT_EQ(CheckStop__AP(a.ap), 0) << "a new progress starts without a stop request";
    sProgress_AP(a.ap, 0);
    testing::internal::GetCapturedStderr();
}

}  // namespace

// Parameters quote names and values from files: a terminal must not take them as commands.
TEST(Application, ParametersAreShownWithControlCharactersEscaped) {
    App a;
    // Covers escape, bell and line feed, then three cases beyond ASCII: a valid two-byte letter,
    // which stays as it is, the control character U+009B, shown as \x9b although it takes two
    // bytes, and a lone byte that is not valid UTF-8.
    SetParmS_AP(a.ap, "%1",
                "Reading \"a\x1b]0;owned\x07\x1b[31mred\nline\" (\xc3\xa9, \xc2\x9b, \xff)");
    SetParmS_AP(a.ap, "%2", "tab\there");
    RegistErr_AP(a.ap, 10000, "f");
    EXPECT_EQ(text_of(a.ap, 0),
              "f: Reading \"a\\x1b]0;owned\\x07\\x1b[31mred\\nline\" (\xc3\xa9, \\x9b, \\xff) "
              "could not be completed: tab\\there");
}
