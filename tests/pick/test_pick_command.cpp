// `vexo pick` as a user runs it: a simulated site picked and its pick list fitted by `vexo fit`,
// and bad input refused with its reason and nothing written.
#include "tests/pick/pick_fixture.h"

#include <cmath>
#include <map>

namespace {

// The fields of a CSV line (quoted fields may hold commas).
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (char ch : line) {
        if (ch == '"')
            quoted = !quoted;
        else if (ch == ',' && !quoted)
            cells.emplace_back();
        else
            cells.back() += ch;
    }
    return cells;
}

// The rows of a CSV file with a header, each as column name -> text.
std::vector<std::map<std::string, std::string>> ReadCsv(const std::string& text) {
    std::vector<std::map<std::string, std::string>> rows;
    std::stringstream in(text);
    std::vector<std::string> header;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> cells = Fields(line);
        if (header.empty()) {
            header = cells;
            continue;
        }
        std::map<std::string, std::string> row;
        for (size_t k = 0; k < cells.size() && k < header.size(); ++k) row[header[k]] = cells[k];
        rows.push_back(row);
    }
    return rows;
}

TEST_F(PickTest, PicksOfTheCommandAreFittedByVexoFit) {
    MakeSite(Config("em61", 0.1, 10));
    const Run pick = Vexo(
        "pick site.vdb --kind em61 --out picks.csv --target-db picked.vdb "
        "--truth site.vdb.targets.csv");
    ASSERT_EQ(pick.status, 0) << pick.output;
    EXPECT_NE(pick.output.find("vexo pick: 10 picks of Lower among 24060 readings; pick list "
                               "picks.csv"),
              std::string::npos)
        << pick.output;
    EXPECT_NE(pick.output.find("target database picked.vdb, group line Targets, sensor type 1"),
              std::string::npos)
        << pick.output;
    EXPECT_NE(pick.output.find("10 of 10 targets found (100.0 %), 0 false picks"),
              std::string::npos)
        << pick.output;

    const Run fit = Vexo(
        "fit site.vdb --kind em61 --targets picks.csv --out fitted.vdb "
        "--dig-list dig.csv");
    ASSERT_EQ(fit.status, 0) << fit.output;
    const auto dig = ReadCsv(Read(path("dig.csv")));
    ASSERT_EQ(dig.size(), 10u);
    // The fits from the automatic picks recover the targets. One of them (T4, 0.93 m deep and
    // tilted) peaks 0.35 m from its centre, and its fit from there ends 1 m off: 9 of 10.
    size_t recovered = 0;
    for (const auto& t : truth) {
        double best = 1e9;
        for (const auto& row : dig)
            if (row.at("Status") == "fitted")
                best = std::min(best, std::hypot(std::stod(row.at("Fit_X")) - t.x,
                                                 std::stod(row.at("Fit_Y")) - t.y));
        recovered += best < 0.1;  // m
    }
    EXPECT_GE(recovered, 9u);
}

TEST_F(PickTest, BadInputIsRefusedAndNothingIsWritten) {
    MakeSite(Config("em61", 0.5, 3));
    std::ofstream(path("taken.vdb")) << "not mine";
    struct Case {
        std::string args;
        int status;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"--kind em99", 2, "--kind em99 is not a kind (mag, em61, em61mk2, em61array, em63)"},
        {"--kind em61 --window 0", 2, "--window must be a positive length"},
        {"--kind em61 --response loud", 2, "--response loud is not value, absolute or analytic"},
        {"--kind em61 --target-db taken.vdb", 2, "taken.vdb: the target database exists already"},
        {"--kind em61 --channel Nope", 1, "there is no channel \"Nope\" (channels: "},
        {"--kind mag", 1, "there is no channel \"Mag\""},
        {"--kind em61 --polygon none.ply", 1, "none.ply: the polygon file cannot be opened"},
    };
    for (const Case& c : cases) {
        const Run r = Vexo("pick site.vdb --out picks.csv " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(path("picks.csv"))) << c.args;
    }
    EXPECT_EQ(Read(path("taken.vdb")), "not mine");
    const Run missing = Vexo("pick nowhere.vdb --kind em61 --out picks.csv");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("nowhere.vdb"), std::string::npos) << missing.output;
}

}  // namespace
