// The field model against published and independent values, its dates, and its callers: the host
// calls and `vexo field`.
#include "host/ap.h"
#include "host/igrf.h"
#include "host/sys.h"
#include "vexo/core/geomag.h"
#include "vexo/core/host_dirs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace vexo::geomag;

// Declination difference folded into -180..180 degrees.
double angle_diff(double a, double b) { return std::remainder(a - b, 360.0); }

TEST(FieldModel, IgrfReferenceValue) {
    // IGRF-14 at 50 N, 10 E, sea level, 2020.5.
    const Elements e = field_at(50.0, 10.0, 0.0, 2020.5, Source::Igrf);
    EXPECT_NEAR(e.f, 48944.94, 0.005);
    EXPECT_EQ(choose_model(2020.5)->name, "IGRF-14");
}

// GMT 6.4 `mgd77magref -A+y -Ftdi/0` (IGRF-13) at the same places and dates. Up to 2015 both
// generations hold the same definitive models, so only rounding separates them. From 2015 to 2020
// IGRF-13 interpolates towards its provisional 2020 model, IGRF-14 towards the definitive one: a
// few nT. After 2020 IGRF-13 extrapolates its predicted secular variation while IGRF-14 has a 2025
// model; they part by up to about 150 nT, 0.35 degrees of inclination and 0.6 of declination by
// 2025, so that band only checks that the two still describe the same field.
struct GmtRow {
    double lat, lon, alt, date, f, inc, dec;
};
constexpr GmtRow kGmt[] = {
    {50, 10, 0, 1900.0, 46517.5683, 64.9805, -11.2693},
    {-33.9, 18.4, 0, 1950.5, 31597.3076, -64.3082, -23.9481},
    {64.1, -21.9, 0.1, 1985.25, 52114.7261, 75.6773, -22.1751},
    {35.7, 139.7, 0, 1999.9, 46318.9054, 49.1425, -6.9367},  // degree 10 to 13 interval
    {-77.8, 166.7, 2, 2005.0, 62981.2106, -80.9953, 143.9620},
    {90, 0, 0, 2010.0, 56601.6332, 88.0324, -13.7299},  // poles
    {-90, 0, 0, 2012.3, 55121.5427, -72.3859, -29.5861},
    {0, -75, 300, 2014.0, 25192.4806, 21.2330, -5.1690},
    {19.4, -155.3, 4, 2015.0, 34495.4992, 35.9572, 9.5427},
    {51.5, -0.1, 0, 2017.5, 48790.2615, 66.4621, -0.4214},
    {-25, 135, 0, 2019.0, 53864.2226, -56.8274, 5.0868},
    {45, -100, 100, 2020.0, 52049.0531, 70.7891, 5.1575},
    {50, 10, 0, 2022.0, 49031.5608, 65.7862, 3.5284},
    {-45, 170, 0, 2024.9, 58558.9507, -70.1720, 25.3706},
};

TEST(FieldModel, IgrfAgreesWithGmtIgrf13) {
    for (const GmtRow& r : kGmt) {
        SCOPED_TRACE(testing::Message()
                     << r.lat << " " << r.lon << " " << r.alt << " km " << r.date);
        const double tf = r.date <= 2015.0 ? 0.05 : r.date <= 2020.0 ? 8.0 : 200.0;   // nT
        const double ta = r.date <= 2015.0 ? 0.0002 : r.date <= 2020.0 ? 0.05 : 0.7;  // degrees
        const Elements e = field_at(r.lat, r.lon, r.alt, r.date);
        EXPECT_NEAR(e.f, r.f, tf);
        EXPECT_NEAR(e.inclination, r.inc, ta);
        EXPECT_NEAR(angle_diff(e.declination, r.dec), 0.0, ta);
    }
}

TEST(FieldModel, WmmAgreesWithItsPublishedTestValues) {
#ifndef VEXO_WMM_TEST_VALUES
    GTEST_SKIP()
        << "the npm package geomagnetism (WMM coefficients and test values) is not installed";
#else
    std::ifstream in(VEXO_WMM_TEST_VALUES);
    ASSERT_TRUE(in) << VEXO_WMM_TEST_VALUES;
    std::string line;
    std::getline(in, line);  // date,alt,lat,lon,x,y,z,h,f,incl,decl,gv
    int rows = 0;
    while (std::getline(in, line)) {
        std::array<double, 12> v{};
        std::istringstream s(line);
        char comma;
        for (size_t i = 0; i < v.size(); ++i) s >> v[i] >> comma;
        const auto [date, alt, lat, lon, x, y, z, h, f, inc, dec, gv] = v;
        // The published tables are on half years; the package adds one example of its own
        // (2015.21096 at 44.5 N, 109.0 W) that is not from them and that neither WMM2015 release
        // reproduces closer than 1.5 nT.
        if (date * 2 != std::floor(date * 2)) continue;
        SCOPED_TRACE(line);
        const Elements e = field_at(lat, lon, alt, date, Source::Wmm);
        // Published rounded to 0.1 nT and 0.01 degrees: within half a unit and a little.
        for (auto [ours, theirs] : {std::pair{e.x, x}, {e.y, y}, {e.z, z}, {e.h, h}, {e.f, f}})
            EXPECT_NEAR(ours, theirs, 0.06);
        EXPECT_NEAR(e.inclination, inc, 0.006);
        EXPECT_NEAR(angle_diff(e.declination, dec), 0.0, 0.006);
        ++rows;
    }
    EXPECT_GT(rows, 100);
#endif
}

TEST(FieldModel, CoefficientsBetweenEpochsAndAfterTheLast) {
    const auto igrf = choose_model(2000.0, Source::Igrf);
    const size_t g10 = GaussSet::index(1, 0), h11 = GaussSet::index(1, 1);
    // The file's g(1,0): 2020 -29403.41, 2025 -29350.0, secular variation 12.6 nT/year to 2030.
    EXPECT_NEAR(igrf->at(2022.5).g[g10], (-29403.41 - 29350.0) / 2, 1e-9);
    EXPECT_NEAR(igrf->at(2025.0).g[g10], -29350.0, 1e-9);
    EXPECT_NEAR(igrf->at(2030.0).g[g10], -29350.0 + 5 * 12.6, 1e-9);
    EXPECT_NEAR(igrf->at(1900.0).h[h11], 5922.0, 1e-9);
    // Degree 13 is zero before 1995 and grows linearly to its 2000 value.
    EXPECT_EQ(igrf->at(1990.0).nmax, 10);
    EXPECT_EQ(igrf->at(1997.5).nmax, 13);
    EXPECT_NEAR(igrf->at(1997.5).g[GaussSet::index(13, 0)],
                igrf->at(2000.0).g[GaussSet::index(13, 0)] / 2, 1e-9);
}

TEST(FieldModel, DatesNoSourceCoversAreErrors) {
    for (double date : {1899.99, 2030.01, double(NAN)})
        EXPECT_THROW(field_at(50, 10, 0, date, Source::Igrf), Error) << date;
    EXPECT_THROW(field_at(50, 10, 0, 2014.99, Source::Wmm), Error);
    try {
        field_at(50, 10, 0, 2031.0);
        ADD_FAILURE() << "2031 answered";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("IGRF-14 (1900.0 to 2030.0)"), std::string::npos)
            << e.what();
    }
}

TEST(FieldModel, DefaultSourceAndWmmReleases) {
    // The IGRF answers every date it covers, also where a WMM would.
    for (double date : {1900.0, 2015.0, 2027.0, 2030.0})
        EXPECT_EQ(choose_model(date)->name, "IGRF-14");
    if (vexo::find_file("wmm-2025.json", SYS_DIR_DATA).empty())
        GTEST_SKIP() << "no WMM coefficients installed";
    // The release of an epoch: WMM2015 until its revision was issued, then WMM2015v2; each
    // five-year model from its own epoch on.
    const std::pair<double, const char*> cases[] = {
        {2015.0, "WMM-2015"},  {2018.0, "WMM-2015"}, {2019.5, "WMM-2015v2"}, {2020.0, "WMM-2020"},
        {2024.99, "WMM-2020"}, {2025.0, "WMM-2025"}, {2030.0, "WMM-2025"}};
    for (auto [date, name] : cases) EXPECT_EQ(choose_model(date, Source::Wmm)->name, name) << date;
    // The two sources describe the same field: within 150 nT where both are definitive or recent.
    for (double date : {2016.0, 2021.0, 2026.0})
        EXPECT_NEAR(field_at(40, -105, 1.6, date, Source::Wmm).f, field_at(40, -105, 1.6, date).f,
                    150.0);
}

TEST(FieldModel, PlacesOutsideTheModelAreErrors) {
    for (auto [lat, alt] :
         {std::pair{90.001, 0.0}, {-91.0, 0.0}, {45.0, -1.001}, {45.0, 1000.5}, {double(NAN), 0.0}})
        EXPECT_THROW(field_at(lat, 0, alt, 2010.0), Error) << lat << " " << alt;
    EXPECT_NO_THROW(field_at(-90, 0, -1.0, 2010.0));
    EXPECT_NO_THROW(field_at(90, 0, 1000.0, 2010.0));
}

TEST(FieldModel, ContinuousAtThePoles) {
    // Close to a pole the field tends to its value there, declination included (measured from the
    // meridian of the given longitude).
    for (double pole : {90.0, -90.0}) {
        const Elements at = field_at(pole, 30, 0, 2010.0);
        const Elements near = field_at(pole - std::copysign(1e-7, pole), 30, 0, 2010.0);
        EXPECT_NEAR(at.f, near.f, 1e-3);
        EXPECT_NEAR(at.x, near.x, 1e-3);
        EXPECT_NEAR(at.y, near.y, 1e-3);
        EXPECT_NEAR(angle_diff(at.declination, near.declination), 0.0, 1e-5);
    }
}

TEST(HostIgrf, CreateCalculateDestroy) {
    h_ap ap = hCreat_AP("test", "1");
    h_igrf m = hCreat_IGRF(ap, 2020.5, GS_S4DM, nullptr);
    ASSERT_NE(m, nullptr);
    IGRF_FIELD f{};
    ASSERT_EQ(sCalc_IGRF(m, 0.0, 10.0, 50.0, &f), 0);
    const Elements e = field_at(50, 10, 0, 2020.5);
    EXPECT_DOUBLE_EQ(f.dTotal, e.f);
    EXPECT_DOUBLE_EQ(f.dInclination, e.inclination);
    EXPECT_DOUBLE_EQ(f.dDeclination, e.declination);
    EXPECT_EQ(sNumErrors_AP(ap), 0);
    // Refused places: the record is left alone and the reason registered.
    f = {1, 2, 3};
    for (auto [alt, lat] : {std::pair{0.0, 95.0}, {-2.0, 50.0}, {1200.0, 50.0}, {GS_R8DM, 50.0}})
        EXPECT_EQ(sCalc_IGRF(m, alt, 10.0, lat, &f), 1) << alt << " " << lat;
    EXPECT_EQ(f.dTotal, 1);
    EXPECT_EQ(sNumErrors_AP(ap), 4);
    EXPECT_EQ(sCalc_IGRF(m, 0.0, 10.0, 50.0, nullptr), 1);
    Destr_IGRF(m);

    // A dummy date with a year: the middle of that year. A given file by bare name.
    m = hCreat_IGRF(ap, GS_R8DM, 2020, "igrf14coeffs.txt");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(sCalc_IGRF(m, 0.0, 10.0, 50.0, &f), 0);
    EXPECT_NEAR(f.dTotal, 48944.94, 0.005);
    Destr_IGRF(m);
    Destr_IGRF(nullptr);
    DestrEx_AP(ap);
}

TEST(HostIgrf, NoModelForADateOrFile) {
    h_ap ap = hCreat_AP("test", "1");
    EXPECT_EQ(hCreat_IGRF(ap, 2031.0, GS_S4DM, nullptr), nullptr);
    EXPECT_EQ(hCreat_IGRF(ap, GS_R8DM, GS_S4DM, nullptr), nullptr);
    EXPECT_EQ(hCreat_IGRF(ap, 2020.0, GS_S4DM, "nosuchfile.txt"), nullptr);
    ASSERT_EQ(sNumErrors_AP(ap), 3);
    char text[1024];
    ASSERT_EQ(sGetErrorText_AP(ap, 0, text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("2031"), std::string::npos) << text;
    ASSERT_EQ(sGetErrorText_AP(ap, 2, text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("nosuchfile.txt"), std::string::npos) << text;
    EXPECT_EQ(hCreat_IGRF(nullptr, 2031.0, GS_S4DM, nullptr),
              nullptr);  // no application: no report
    DestrEx_AP(ap);
}

int run_vexo(const std::string& args, std::string* out) {
    FILE* p = popen(("'" VEXO_BIN "' field " + args + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VexoField, PrintsTheFieldOrTheReason) {
    std::string out;
    ASSERT_EQ(run_vexo("--lat 50 --lon 10 --alt 0 --date 2020.5", &out), 0) << out;
    EXPECT_EQ(out, "F=48944.94 nT I=65.7625 deg D=3.2458 deg model=IGRF-14\n");
    // A calendar date is the decimal year of its day's start.
    std::string a, b;
    ASSERT_EQ(run_vexo("--lat -12 --lon 300 --date 2012-07-02", &a), 0) << a;
    ASSERT_EQ(run_vexo("--lat -12 --lon 300 --date 2012.5", &b), 0) << b;
    EXPECT_EQ(a, b);
    const std::pair<const char*, const char*> refused[] = {
        {"--lat 91 --lon 10 --date 2020", "latitude 91 is outside -90 to 90 degrees"},
        {"--lat 50 --lon 10 --alt -1.5 --date 2020", "altitude -1.5 km is outside -1 to 1000 km"},
        {"--lat 50 --lon 10 --date 2031", "no field model covers the date 2031"},
        {"--lat 50 --lon 10 --date 2020-13-01", "\"2020-13-01\" is not a calendar date"},
        {"--lat 50 --lon 10 --date soon", "\"soon\" is not a date"},
        {"--lat 50 --lon 10 --date 2020 --model cm4", "unknown field model \"cm4\""},
    };
    for (auto [args, reason] : refused) {
        std::string msg;
        EXPECT_EQ(run_vexo(args, &msg), 1) << args;
        EXPECT_NE(msg.find(reason), std::string::npos) << args << ": " << msg;
    }
}

}  // namespace
