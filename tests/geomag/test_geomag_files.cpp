// Coefficient files: what the readers take and what they refuse, with the file and line.
#include "vexo/core/geomag.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vexo::geomag;

// A degree-2 IAGA table with two epochs and a secular variation to 2030.
const std::string kHead =
    "# test coefficients\n"
    "c/s deg ord IGRF IGRF SV\n"
    "g/h n m 2020.0 2025.0 2025-30\n";
const std::string kRows =
    "g 1 0 -29400 -29350 10\n"
    "g 1 1 -1450 -1410 8\n"
    "h 1 1 4650 4545 -20\n"
    "g 2 0 -2500 -2556 -11\n"
    "g 2 1 2980 2950 -5\n"
    "h 2 1 -2990 -3130 -20\n"
    "g 2 2 1680 1650 -3\n"
    "h 2 2 -730 -810 -15\n";

// A damaged file and a part of the message that must name what is wrong, and where.
struct Refusal {
    // Only labels the case in failure output. The message is matched as a substring, so the
    // wording around it may change without breaking the case.
    const char* what;
    std::string text, message;
};

// Feeds each damaged text to the reader and expects an Error whose message contains the given
// part. The checks are non-fatal, so one failing case does not hide those after it; an exception
// of another type is not caught here and fails the test.
template <size_t N, class Read>
void expect_refused(const Refusal (&cases)[N], Read read) {
    for (const Refusal& c : cases) {
        try {
            read(c.text);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

TEST(CoefficientFiles, ReadsAnIagaTable) {
    const Model m = read_iaga(kHead + kRows, "small.txt");
    EXPECT_EQ(m.name, "small.txt");
    EXPECT_EQ(m.valid_from, 2020.0);
    // The end of validity comes from the secular variation's header: the span "2025-30" gives
    // 2030.
    EXPECT_EQ(m.valid_to, 2030.0);
    ASSERT_EQ(m.fields.size(), 2u);
    EXPECT_EQ(m.fields[1].nmax, 2);
    // Index 1 is the 2025 column, hence -810 and not the -730 of 2020.
    EXPECT_EQ(m.fields[1].h[GaussSet::index(2, 2)], -810);
    EXPECT_EQ(m.secular.g[GaussSet::index(2, 0)], -11);
    // Windows line ends, blank lines and a four-digit span are taken as well.
    std::string crlf;
    // Looping over a string literal also visits its terminating zero, which the test on c drops;
    // without it the text would end in a stray zero byte.
    for (char c :
         "c/s deg ord DGRF SV\n\ng/h n m 2020.0 2020-2025\ng 1 0 -29400 10\ng 1 1 -1450 8\nh 1 1 "
         "4650 -20\n")
        if (c) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const Model w = read_iaga(crlf, "crlf.txt");
    EXPECT_EQ(w.valid_to, 2025.0);
    // Two years past the only epoch at 10 a year: -29400 + 2 * 10 = -29380.
    EXPECT_NEAR(w.at(2022.0).g[GaussSet::index(1, 0)], -29380, 1e-9);
}

TEST(CoefficientFiles, RefusesDamagedIagaTables) {
    std::string rows_cut_midline = kRows.substr(0, kRows.find("h 2 1") + 12);
    std::string rows_cut_at_line = kRows.substr(0, kRows.find("h 2 1"));
    const Refusal cases[] = {
        {"empty", "", "t.txt:1: no IAGA header"},
        {"comments only", "# nothing\n", "t.txt:1: no IAGA header"},
        {"wrong first header", "c/s degree order IGRF\n", "t.txt:1: expected the IAGA header"},
        {"header cut", "c/s deg ord IGRF IGRF SV\n",
         "t.txt:1: the file ends after the first header"},
        {"wrong second header", "c/s deg ord IGRF SV\ng h n m 2020.0\n",
         "t.txt:2: expected the header \"g/h n m\""},
        {"header columns differ", "c/s deg ord IGRF SV\ng/h n m 2020.0 2025.0 2025-30\n",
         "t.txt:2: the two header lines have 2 and 3 columns"},
        {"epochs not increasing", "c/s deg ord IGRF IGRF SV\ng/h n m 2020.0 2015.0 2015-20\n",
         "t.txt:2: epoch \"2015.0\" is not a year after"},
        {"span not of the last epoch", "c/s deg ord IGRF IGRF SV\ng/h n m 2020.0 2025.0 2020-25\n",
         "t.txt:2: column 6 \"2020-25\""},
        {"no coefficients", kHead, "t.txt:3: the file ends before the first coefficient"},
        {"non-numeric field", kHead + "g 1 0 -29400 -29x50 10\n",
         "t.txt:4: field 5 \"-29x50\" is not a number"},
        {"non-finite field", kHead + "g 1 0 -29400 nan 10\n",
         "t.txt:4: field 5 \"nan\" is not a number"},
        {"truncated within a line", kHead + rows_cut_midline,
         "t.txt:9: expected 6 fields, found 4"},
        {"truncated at a line end", kHead + rows_cut_at_line,
         "t.txt:8: the file ends without coefficient h 2 1"},
        {"missing g", kHead + "h 1 1 4650 4545 -20\n", "the file ends without coefficient g 1 0"},
        {"h of order 0", kHead + "h 1 0 1 2 3\n", "t.txt:4: no coefficient h 1 0"},
        {"order above degree", kHead + "g 1 2 1 2 3\n", "t.txt:4: no coefficient g 1 2"},
        {"degree too high", kHead + "g 101 0 1 2 3\n", "t.txt:4: no coefficient g 101 0"},
        {"fractional degree", kHead + "g 1.5 0 1 2 3\n", "t.txt:4: expected \"g\" or \"h\""},
        {"not g or h", kHead + "q 1 0 1 2 3\n", "t.txt:4: expected \"g\" or \"h\""},
        {"given twice", kHead + kRows + "g 2 1 1 2 3\n",
         "t.txt:12: coefficient g 2 1 was given on line 8"},
    };
    expect_refused(cases, [](const std::string& t) { read_iaga(t, "t.txt"); });
}

// A degree-1 model with three values per array, for (0,0), (1,0) and (1,1) in that order. g0 is
// pasted in as raw JSON, so a case can put a string or an oversized number into slot 0.
std::string wmm_json(const std::string& g0 = "0", const std::string& extra = "") {
    return "{\n  \"name\": \"WMM-T\", \"epoch\": 2025, \"n_max\": 1,\n"
           "  \"start_date\": \"2024-11-13T03:00:00.000Z\",\n"
           "  \"main_field_coeff_g\": [" +
           g0 +
           ", -29351.8, -1410.8],\n"
           "  \"main_field_coeff_h\": [0, 0, 4545.4],\n"
           "  \"secular_var_coeff_g\": [0, 12, 9.7],\n"
           "  \"secular_var_coeff_h\": [0, 0, -21.5]" +
           extra + "\n}\n";
}

TEST(CoefficientFiles, ReadsAndRefusesWmmJson) {
    const Model m = read_wmm_json(wmm_json(), "w.json");
    EXPECT_EQ(m.name, "WMM-T");
    EXPECT_EQ(m.valid_from, 2025.0);
    // The JSON holds no end date; the expected end is five years after the epoch.
    EXPECT_EQ(m.valid_to, 2030.0);
    // The issue date is read from start_date, apart from the epoch: 13 November is day 318 of the
    // leap year 2024, and 317 / 366 is about 0.87.
    EXPECT_NEAR(m.issued, 2024.87, 0.01);
    EXPECT_NEAR(m.at(2027.0).g[GaussSet::index(1, 1)], -1410.8 + 2 * 9.7, 1e-9);
    // Degree n takes (n + 1)(n + 2) / 2 values, so n_max 2 expects 6 where 3 are given. The cut
    // after 120 characters falls inside the first coefficient array. 1e400 is valid JSON syntax
    // but too large for a double, so it has a message of its own.
    const Refusal cases[] = {
        {"not JSON", "{\n  \"epoch\": 2025,\n  oops\n}", "w.json:3: not valid JSON"},
        {"cut short", wmm_json().substr(0, 120), "not valid JSON"},
        {"not an object", "[1, 2]", "w.json: not a World Magnetic Model"},
        {"text coefficient", wmm_json("\"x\""), "\"main_field_coeff_g\" value 0 is not a number"},
        {"missing key", "{\"epoch\": 2025, \"n_max\": 1}", "\"main_field_coeff_g\" is missing"},
        {"wrong length", "{\"epoch\": 2025, \"n_max\": 2, \"main_field_coeff_g\": [0, 1, 2]}",
         "\"main_field_coeff_g\" has 3 values, expected 6"},
        {"bad degree", "{\"epoch\": 2025, \"n_max\": 0.5}", "\"n_max\" must be a degree"},
        {"no epoch", "{\"n_max\": 1}", "\"epoch\" is missing"},
        {"number overflow", wmm_json("1e400"), "w.json: a number is out of range"},
    };
    expect_refused(cases, [](const std::string& t) { read_wmm_json(t, "w.json"); });
}

TEST(CoefficientFiles, MissingFile) {
    // A file that cannot be opened must raise the same Error as a damaged one, so callers need a
    // single handler.
    EXPECT_THROW(load_model_file("no-such-dir/igrf99coeffs.txt"), Error);
}

TEST(FieldInputs, DatesAndSourceNames) {
    EXPECT_DOUBLE_EQ(parse_date("2020.5"), 2020.5);
    EXPECT_DOUBLE_EQ(parse_date("2024-01-01"), 2024.0);
    // 182 days up to the end of June in a leap year, plus 1 July, make 183 whole days before this
    // date.
    EXPECT_DOUBLE_EQ(parse_date("2024-07-02"), 2024.0 + 183.0 / 366.0);
    // The whole text must be a date: a trailing space or a one-digit month is refused, and so are
    // a day the month lacks and "inf", which general number parsers accept.
    for (const char* bad : {"", "2024-02-30", "2024-1-1", "20x4", "2020.5 ", "inf"})
        EXPECT_THROW(parse_date(bad), Error) << bad;
    EXPECT_EQ(parse_source("IGRF"), Source::Igrf);
    EXPECT_EQ(parse_source("wmm"), Source::Wmm);
    EXPECT_EQ(parse_source(""), Source::Default);
    EXPECT_THROW(parse_source("emm"), Error);
    // Letter case does not matter, but the whole name must fit: a missing number, a letter after
    // the digits or an added suffix gives -1.
    EXPECT_EQ(igrf_generation("IGRF13COEFFS.TXT"), 13);
    for (const char* other :
         {"igrfcoeffs.txt", "igrf14coeffs.txt.bak", "igrf1xcoeffs.txt", "wmm-2025.json"})
        EXPECT_EQ(igrf_generation(other), -1) << other;
}

}  // namespace
