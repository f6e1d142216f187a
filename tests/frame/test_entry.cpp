// The entry frame: context and handle checks with their descriptions, CreateVV_VA_ODX, the
// capture of exceptions, and iAddMapExtension2_ODX end to end with the extensions surviving a
// reopen of the map and the database.
#include "frame/odx_entry.h"
#include "frame/vxx_ordilex.h"
#include "frame_fixture.h"
#include "host/db.h"
#include "host/ext.h"
#include "host/map.h"
#include "host/va.h"
#include "host/vv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds a GS_DOUBLE vector holding the given values in order. The caller owns it and must pass it
// to Destr_VV, since the fixture frees only the resource heads it allocates, not the objects they
// point to.
h_vv vector_of(const std::vector<double>& values) {
    h_vv v = hCreat_VV(GS_DOUBLE, static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) SetDE_VV(v, static_cast<int32_t>(i), values[i]);
    return v;
}

TEST(EntryFrame, ContextChecksComeFirstAndTouchNothing) {
    FrameFixture f;
    int32_t rows = 2, cols = 3, vv = 1;
    testing::internal::CaptureStderr();
    // Without a context there is no error list to register in, so the reason is looked for on
    // stderr. The result is 0 because this call returns a handle, and 0 means none was made.
    EXPECT_EQ(CreateVV_VA_ODX(nullptr, &vv, &rows, &cols), 0);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("VXX handle"), std::string::npos) << said;
    testing::internal::CaptureStderr();
    // A non-null pointer that is no script context must be recognised as well; the fixture's own
    // address serves as one. This entry point returns a status, so its refusal is 1 where
    // CreateVV_VA_ODX gave 0.
    EXPECT_EQ(iAddMapExtension2_ODX(reinterpret_cast<h_vxx>(&f), &vv, &vv, &vv, &vv, &vv, &vv), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sNumErrors_AP(f.ap), 0);
    EXPECT_FALSE(f.terminated());
}

TEST(EntryFrame, ExceptionsBecomeError10000AndTerminate) {
    FrameFixture f;
    // The lambda has no return statement, so its explicit int32_t is needed: the type would
    // otherwise be deduced as void. The name passed here and the what() text of the exception must
    // both reach the registered message.
    int32_t r = odx::RunEntry(f.vxx, "iLaunchAddReviewBatch_DB_ODX", "test", [](odx::EntryFrame&) -> int32_t {
        throw std::runtime_error("the inversion matrix is singular");
    });
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(f.terminated());
    EXPECT_EQ(lGetErrorNumber_AP(f.ap, 0, nullptr), 10000);
    std::string e = f.last_error();
    EXPECT_NE(e.find("iLaunchAddReviewBatch_DB_ODX"), std::string::npos) << e;
    EXPECT_NE(e.find("the inversion matrix is singular"), std::string::npos) << e;
}

TEST(CreateVVVA, ChecksInOrderWithTheirDescriptions) {
    FrameFixture f;
    h_vv v = vector_of({1, 2, 3, 4, 5, 6});
    h_vv other = vector_of({1});
    h_va not_a_vector = hCreat_VA(GS_DOUBLE, 1, 1);
    int32_t hv = f.add(v, VXX_RES_VV), hva = f.add(not_a_vector, VXX_RES_VA);
    int32_t zero = 0, two = 2, three = 3, neg = -1;
    struct Case {
        int32_t* vv;
        int32_t* rows;
        int32_t* cols;
        const char* description;
    };
    // Each row has one faulty argument and is otherwise valid, so the description has to come from
    // the check of that argument. A count of 0 is refused like a negative one.
    const Case cases[] = {
        {&hv, nullptr, &three, "VA row count handle"},
        {&hv, &two, nullptr, "VA column count handle"},
        {&hv, &zero, &three, "Number of rows"},
        {&hv, &two, &neg, "Number of columns"},
        {nullptr, &two, &three, "VV Handle"},
        {&hva, &two, &three, "VV Handle"},  // an array handle where a vector is expected
    };
    for (const auto& c : cases) {
        // last_error reads the newest entry, so a text left from the previous case could satisfy
        // this one. The last two rows expect the same description and would hide it.
        sClearErrTo_AP(f.ap, 0);
        EXPECT_EQ(CreateVV_VA_ODX(f.vxx, c.vv, c.rows, c.cols), 0) << c.description;
        EXPECT_NE(f.last_error().find(c.description), std::string::npos)
            << c.description << " / " << f.last_error();
    }
    Destr_VV(v);
    Destr_VV(other);
    Destr_VA(not_a_vector);
}

TEST(CreateVVVA, ReordersIntoRowsAndRegistersTheArray) {
    FrameFixture f;
    h_vv v = vector_of({10, 11, 12, 13, 14, 15});
    int32_t hv = f.add(v, VXX_RES_VV), rows = 2, cols = 3;
    int32_t h = CreateVV_VA_ODX(f.vxx, &hv, &rows, &cols);
    ASSERT_GT(h, 0) << f.last_error();
    auto va = static_cast<h_va>(GetResourceOfKind_VXX(f.vxx, h, VXX_RES_VA));
    ASSERT_NE(va, nullptr);
    EXPECT_EQ(lLen_VA(va), 2);
    EXPECT_EQ(lCol_VA(va), 3);
    // Index 0, 2, 4, 1, 3, 5: element i of the array's storage is element index[i] of the vector.
    const double expect[] = {10, 12, 14, 11, 13, 15};
    // With 2 rows the vector is taken column by column: row r, column c comes from element c * 2 +
    // r and is stored at r * 3 + c. Storage 1 is row 0, column 1, hence element 2, value 12;
    // storage 3 is row 1, column 0, hence element 1, value 11.
    h_vv store = hGetVV_VA(va);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(dGetE_VV(store, i), expect[i]) << i;
    EXPECT_EQ(dGetE_VV(v, 1), 11) << "the source vector is not changed";
    // A vector too short for the array is refused with a clear error.
    rows = 3;
    // Three rows of three columns need 9 values and the vector holds 6.
    EXPECT_EQ(CreateVV_VA_ODX(f.vxx, &hv, &rows, &cols), 0);
    EXPECT_TRUE(f.terminated());
    EXPECT_NE(f.last_error().find("fewer than 3 rows x 3 columns"), std::string::npos) << f.last_error();
    Destr_VV(v);
}

// A directory for one test, removed with its contents on destruction. The process id and the test
// name keep simultaneous runs apart. It can only be created inside a running test, because
// current_test_info() is null elsewhere.
struct TempDir {
    fs::path path = fs::temp_directory_path() /
                    ("vexo_frame_" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

TEST(AddMapExtension2, ChecksThenAttachesBothExtensionsThatSurviveAReopen) {
    // Declared before the fixture and so destroyed after it: the files are removed only once the
    // context is gone.
    TempDir dir;
    FrameFixture f;
    std::string db_file = (dir.path / "site.vdb").string();
    std::string map_file = (dir.path / "site.map").string();
    ASSERT_EQ(sCreat_DB(f.ap, db_file.c_str(), 10, 10, 30, 2, 0, "SUPER", "", 0, 0), 0) << f.last_error();
    h_db db = hOpen_DB(f.ap, db_file.c_str(), "SUPER", "", DB_OPEN_READWRITE);
    ASSERT_NE(db, nullptr) << f.last_error();
    h_map map = hCreat_MAP(f.ap, map_file.c_str(), MAP_NEW);
    h_mview view = hCreat_MVIEW(map, "Data", MVIEW_WRITE_NEW);
    ASSERT_NE(view, nullptr);
    h_vv x = vector_of({100.5, 101.5}), y = vector_of({-7, -8}), line = vector_of({12, 12}),
         fid = vector_of({105, 106});
    h_vv short_fid = vector_of({105});
    int32_t hdb = f.add(db, VXX_RES_DB), hview = f.add(view, VXX_RES_MVIEW),
            hx = f.add(x, VXX_RES_VV), hy = f.add(y, VXX_RES_VV), hl = f.add(line, VXX_RES_VV),
            hf = f.add(fid, VXX_RES_VV), hshort = f.add(short_fid, VXX_RES_VV), bad = 999;

    struct Case {
        int32_t *db, *view, *x, *y, *line, *fid;
        const char* description;
    };
    // One fault per row, of three kinds: a null pointer, a handle of another kind (a vector as the
    // view, a view as the database), and the number 999, which no add call supplied.
    const Case cases[] = {
        {nullptr, &hview, &hx, &hy, &hl, &hf, "Database handle"},
        {&hdb, &hview, &hx, &hy, &hl, nullptr, "Fiducial VV handle"},
        {&hdb, &hx, &hx, &hy, &hl, &hf, "MVIEW Handle"},
        {&hdb, &hview, &hx, &hy, &bad, &hf, "Line VV Handle"},
        {&hview, &hview, &hx, &hy, &hl, &hf, "Database handle"},
    };
    for (const auto& c : cases) {
        sClearErrTo_AP(f.ap, 0);
        EXPECT_EQ(iAddMapExtension2_ODX(f.vxx, c.db, c.view, c.x, c.y, c.line, c.fid), 1);
        EXPECT_NE(f.last_error().find(c.description), std::string::npos)
            << c.description << " / " << f.last_error();
    }
    EXPECT_EQ(sExist_LFMAPEXT(view), 0) << "argument errors attach nothing";
    sClearErrTo_AP(f.ap, 0);
    // The fiducial vector has one value where the others have two. All handles are valid here, so
    // this reaches the length comparison that the cases above stop short of.
    EXPECT_EQ(iAddMapExtension2_ODX(f.vxx, &hdb, &hview, &hx, &hy, &hl, &hshort), 1);
    EXPECT_NE(f.last_error().find("differ in length"), std::string::npos) << f.last_error();
    EXPECT_EQ(iAddMapExtension2_ODX(f.vxx, &hdb, &hview, &hx, &hy, &hl, &hf), 0) << f.last_error();

    // Close everything, then find the extensions again.
    std::string db_name = szGetName_DB(db, 0);
    // db_name is a copy, so it outlives the database handle. The view is closed before the map it
    // was created from, and everything is closed before reopening, so the checks below read what
    // was saved.
    Destr_MVIEW(view);
    Destr_MAP(map);
    Destr_DB(db);
    for (h_vv v : {x, y, line, fid, short_fid}) Destr_VV(v);

    map = hCreat_MAP(f.ap, map_file.c_str(), MAP_READ);
    ASSERT_NE(map, nullptr) << f.last_error();
    // The view was created as "Data"; finding it as "data" shows that the lookup ignores case.
    view = hCreat_MVIEW(map, "data", MVIEW_READ);
    ASSERT_NE(view, nullptr);
    char name[1024];
    h_vv rx = hCreat_VV(GS_DOUBLE, 0), rf = hCreat_VV(GS_DOUBLE, 0);
    // Outputs that are not wanted may be null, here the y and line vectors.
    ASSERT_EQ(sGet_LFMAPEXT(view, name, sizeof name, rx, nullptr, nullptr, rf), 0);
    EXPECT_EQ(name, db_name);
    ASSERT_EQ(Len_VV(rx), 2);
    EXPECT_EQ(dGetE_VV(rx, 1), 101.5);
    EXPECT_EQ(dGetE_VV(rf, 0), 105.0);
    Destr_VV(rx);
    Destr_VV(rf);
    Destr_MVIEW(view);
    Destr_MAP(map);

    db = hOpen_DB(f.ap, db_file.c_str(), "SUPER", "", DB_OPEN_READONLY);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(sExist_LFDBEXT(db, name, sizeof name), 1);
    EXPECT_EQ(name, db_name);
    Destr_DB(db);
}

TEST(AddMapExtension2, DamagedSavedExtensionIsReportedNotTrusted) {
    TempDir dir;
    FrameFixture f;
    std::string map_file = (dir.path / "bad.map").string();
    // A saved map link claiming a million points in a few bytes.
    FILE* out = std::fopen(map_file.c_str(), "w");
    std::fprintf(out, "map 1\nview \"Data\"\next LFMAPEXT 56584c464c464d58000000010000000000"
                      "0f4240\n");
    // Closing writes out the buffered text; the map must not be opened before that.
    std::fclose(out);
    h_map map = hCreat_MAP(f.ap, map_file.c_str(), MAP_READ);
    ASSERT_NE(map, nullptr) << f.last_error();
    h_mview view = hCreat_MVIEW(map, "Data", MVIEW_READ);
    // Opening the map and its view succeeds in spite of the damage; the error appears when the
    // extension is asked for, even with every output null.
    EXPECT_EQ(sGet_LFMAPEXT(view, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(lGetErrorNumber_AP(f.ap, 0, nullptr), 26000);
    Destr_MVIEW(view);
    Destr_MAP(map);
}

}  // namespace
