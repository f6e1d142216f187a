// `vexo classify` as a user runs it: pairs of simulated sites of ordnance-like and clutter-like
// bodies (EM61-MK2 in mode 4, fitted at gates 1 and 3; EM63) fitted by `vexo fit`, the classifiers
// trained on the first site's targets of known class and scoring the second's, and bad input
// refused.
#include "tests/pick/pick_fixture.h"

#include <algorithm>
#include <cmath>

#include "vexo/lib/target_features.h"
#include "vexo/lib/target_table.h"

namespace {

class FitClassTest : public PickTest {
protected:
    // Simulates site NAME of `kind` (40 random targets, ordnance-like or clutter-like), fits it at
    // its targets' true positions into NAME.targets.vdb (an EM61-MK2 in mode 4 at gates 1 and 3)
    // and writes the labels of its targets to NAME.labels.csv. Returns the classes, by target
    // ID 1, 2, ...
    std::vector<std::string> FittedSite(const std::string& name, uint64_t seed,
                                        const std::string& kind = "em61mk2") {
        vexo::sim::Config c = Config(kind, 0.5, 40, seed);
        c.lineLength = 60;
        c.bodies = kind == "em63" ? "any" : "mixed";  // EM63 bodies are always of both kinds
        c.attitude = kind == "em61mk2";
        if (kind == "em61mk2") c.options["coilsize"] = "1";
        MakeSite(c, name + ".vdb");
        std::ofstream picks(path(name + ".picks.csv")), labels(path(name + ".labels.csv"));
        picks << "ID,X,Y\n";
        labels << "ID,Class\n";
        std::vector<std::string> classes;
        for (size_t i = 0; i < truth.size(); ++i) {
            picks << i + 1 << ',' << std::setprecision(12) << truth[i].x << ',' << truth[i].y
                  << '\n';
            labels << i + 1 << ',' << truth[i].bodyClass << '\n';
            classes.push_back(truth[i].bodyClass);
        }
        picks.close(), labels.close();
        const std::string settings = kind == "em61mk2"
                                         ? " --set FITFLAG=10 --set YAW=Yaw --set PITCH=Pitch "
                                           "--set ROLL=Roll"
                                         : "";
        const Run fit = Vexo("fit " + name + ".vdb --kind " + kind + " --targets " + name +
                             ".picks.csv --out " + name + ".targets.vdb" + settings);
        EXPECT_EQ(fit.status, 0) << fit.output;
        return classes;
    }
    // Area under the ROC curve of scores of the targets whose class is ordnance against those of
    // clutter (ties count half), and the share of targets scored.
    struct Roc {
        double auc = 0, scored = 0;
    };
    Roc RocOf(const std::string& db, const std::string& channel,
              const std::vector<std::string>& classes) {
        vexo::targets::TargetTable t(ap, path(db), "Targets", false);
        const auto score = t.numbers(channel);
        const auto id = t.texts("Target_ID");
        std::vector<double> ordnance, clutter;
        for (size_t r = 0; r < score.size(); ++r) {
            const size_t k = std::stoul(id[r]) - 1;
            if (k >= classes.size() || !std::isfinite(score[r])) continue;
            (classes[k] == "ordnance" ? ordnance : clutter).push_back(score[r]);
        }
        double wins = 0;
        for (double o : ordnance)
            for (double c : clutter) wins += o > c ? 1 : o == c ? 0.5 : 0;
        Roc roc;
        roc.auc = wins / std::max<double>(1, double(ordnance.size() * clutter.size()));
        roc.scored = double(ordnance.size() + clutter.size()) / double(classes.size());
        return roc;
    }
};

TEST_F(FitClassTest, TrainedOnOneSiteScoresAnother) {
    FittedSite("dug", 21);
    const std::vector<std::string> classes = FittedSite("new", 22);
    {
        // A target is its gate-1 row and the gate-3 row the batch added for it.
        vexo::targets::TargetTable t(ap, path("new.targets.vdb"), "Targets", false);
        const auto f = vexo::classify::target_features(t);
        EXPECT_EQ(f.names,
                  (std::vector<std::string>{"LogB1", "B2B1", "B3B1", "Size", "Depth", "Decay"}));
        ASSERT_EQ(f.ids.size(), classes.size());
        for (size_t i = 0; i < f.ids.size(); ++i) {
            EXPECT_EQ(f.ids[i], std::to_string(i + 1));
            EXPECT_EQ(f.rows[i].size(), 2u) << f.ids[i];
        }
    }
    FittedSite("dug63", 31, "em63");
    const std::vector<std::string> classes63 = FittedSite("new63", 32, "em63");
    struct Case {
        const char* site;  // trained on SITE with prefix "dug", scoring the one with "new"
        const std::vector<std::string>& classes;
        const char* method;
        const char* channel;
        double floor;  // of the ROC AUC
    };
    const std::vector<Case> cases = {
        {"", classes, "glrt", "Score_GLRT", 0.9},
        {"", classes, "svm", "Score_SVM", 0.9},
        {"63", classes63, "glrt", "Score_GLRT", 0.8},
        {"63", classes63, "svm", "Score_SVM", 0.8},
    };
    for (const Case& c : cases) {
        const std::string scored = "new" + std::string(c.site) + ".targets.vdb";
        const Run run =
            Vexo("classify " + scored + " --train dug" + c.site + ".labels.csv --train-db dug" +
                 c.site + ".targets.vdb --method " + c.method);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(std::string("channel ") + c.channel + " of " + scored),
                  std::string::npos)
            << run.output;
        const Roc roc = RocOf(scored, c.channel, c.classes);
        std::printf(
            "%s %s trained on one site, scoring another: ROC AUC %.3f (floor %.1f), "
            "%.0f %% of the targets scored\n",
            c.site[0] ? "em63" : "em61mk2", c.method, roc.auc, c.floor, 100 * roc.scored);
        EXPECT_GE(roc.auc, c.floor) << c.method << c.site;
        EXPECT_GE(roc.scored, 0.9) << c.method << c.site;
    }
}

TEST_F(FitClassTest, BadInputIsRefusedAndTheDatabaseKept) {
    FittedSite("site", 23);
    auto labels = [&](const std::string& name, const std::string& text) {
        std::ofstream(path(name)) << text;
        return name;
    };
    struct Bad {
        std::string args, expected;
    };
    const std::vector<Bad> bad = {
        {"--train " + labels("a.csv", "ID,Class\n1,UXO\n99,clutter\n"),
         "a.csv: line 3: there is no target 99 in the target database"},
        {"--train " + labels("b.csv", "ID,Class\n1,rock\n"),
         "b.csv: line 2: class \"rock\" is neither ordnance (UXO, 1) nor clutter (-1)"},
        {"--train " + labels("c.csv", "ID,Kind\n1,UXO\n"),
         "c.csv: line 1: the header needs the columns ID and Class"},
        {"--train " + labels("d.csv", "ID,Class\n1,UXO\n2,UXO\n3,clutter\n"),
         "2 ordnance and 1 clutter targets with features to train on; each class needs 2"},
        {"--train site.labels.csv --features LogB1,Colour",
         "there is no feature \"Colour\" for these targets (features: LogB1, B2B1, B3B1, Size, "
         "Depth, Decay)"},
        {"--train site.labels.csv --method knn", "--method knn is not glrt or svm"},
        {"--train site.labels.csv --train-db none.vdb", "none.vdb: no such target database"},
    };
    const std::string before = Read(path("site.targets.vdb"));
    for (const Bad& b : bad) {
        const Run run = Vexo("classify site.targets.vdb " + b.args);
        EXPECT_EQ(run.status, 2) << b.args << "\n" << run.output;
        EXPECT_NE(run.output.find(b.expected), std::string::npos) << run.output;
    }
    EXPECT_EQ(Read(path("site.targets.vdb")), before);
}

}  // namespace
