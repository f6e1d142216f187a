// `vexo classify`: classification of the fitted targets of a target database as ordnance or
// clutter. Computes the features of every target from its fit record (vexo/lib/target_features.h),
// trains the module's likelihood-ratio test or support-vector machine on the labelled targets of
// a CSV (ID, Class), of this database or of another (--train-db: a site dug already), through
// odxclassify.vx, and writes every target's score into a channel of the
// target database: "Score_GLRT" (the log-likelihood ratio of the ordnance and clutter models,
// larger = more ordnance-like) or "Score_SVM" (the machine's output, positive on the ordnance
// side), dummy for a target not classified (a failed fit, a feature that cannot be taken).
//
// Exit status: 0 when the scores were written, 1 when the classification or a write failed
// (the target database is left as it was), 2 for a bad command line or bad input (nothing written).
#include "vexo/app/commands.h"

#include "host/ap.h"
#include "host/gui.h"
#include "host/ini.h"
#include "host/sys.h"
#include "host/vxx.h"
#include "vexo/core/context.h"
#include "vexo/core/host_dirs.h"
#include "vexo/lib/target_features.h"
#include "vexo/lib/target_table.h"
#include "vexo/script/engine.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexo::app {
namespace {

namespace fs = std::filesystem;

struct ClassifyOptions {
    std::string targets, train, train_db, method = "glrt", features, features_csv;
    std::string group = "Targets";
    std::string id_channel = "Target_ID", user = "SUPER";
    double gamma = NAN, c = 1;
};

// Bad input: exit status 2, nothing written.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string password() {
    const char* p = std::getenv("VEXO_DB_PASSWORD");
    return p ? p : "";
}

// A folder of its own under the system's temporary folder, removed with everything in it.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "vexo-classify-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("cannot create a temporary folder");
        path = t;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The training set: the labelled targets with complete features, and what was left out.
struct Training {
    std::vector<size_t> targets;
    std::vector<int32_t> labels;
    size_t ordnance = 0, clutter = 0;
    std::vector<std::string> incomplete;  // labelled IDs without features
};

Training training_set(const classify::Features& f, const ClassifyOptions& o) {
    const auto labels = classify::read_labels(o.train);
    const auto matched = classify::match_labels(f, labels, o.train);
    Training t;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (!f.complete(matched[i])) {
            t.incomplete.push_back(labels[i].id);
            continue;
        }
        t.targets.push_back(matched[i]);
        t.labels.push_back(labels[i].label);
        (labels[i].label > 0 ? t.ordnance : t.clutter) += 1;
    }
    if (t.ordnance < 2 || t.clutter < 2)
        throw InputError(o.train + ": " + std::to_string(t.ordnance) + " ordnance and " +
                         std::to_string(t.clutter) +
                         " clutter targets with features to train on; each class needs 2 at "
                         "least");
    return t;
}

void write_file(const fs::path& file, const classify::Features& f,
                const std::vector<size_t>& targets, const std::vector<int32_t>* labels) {
    std::ofstream out(file);
    classify::write_features_csv(f, targets, labels, out);
    if (!out.flush()) throw std::runtime_error(file.string() + ": cannot be written");
}

// Runs odxclassify.vx on the two CSVs; registered errors are shown and throw.
void run_classifier(const ClassifyOptions& o, const fs::path& dir, const fs::path& train,
                    const fs::path& targets, const fs::path& scores) {
    std::unique_ptr<vexo_ap_, void (*)(h_ap)> ap(hCreat_AP("vexo classify", "1.0"), DestrEx_AP);
    std::unique_ptr<vexo_ini_, void (*)(h_ini)> ini(hCreatMemory_INI(), Destr_INI);
    const std::string method = o.method == "svm" ? "SVM" : "GLRT";
    const std::map<std::string, std::string> keys = {
        {"TRAIN", train.string()},   {"TARGETS", targets.string()}, {"METHOD", method},
        {"OUTPUT", scores.string()}, {"C", std::to_string(o.c)},
    };
    for (const auto& [k, v] : keys) sSetString_INI(ini.get(), "ODXCLASSIFY", k.c_str(), v.c_str());
    if (std::isfinite(o.gamma)) {
        char g[32];
        std::snprintf(g, sizeof g, "%.17g", o.gamma);
        sSetString_INI(ini.get(), "ODXCLASSIFY", "GAMMA", g);
    }
    sSetString_INI(ini.get(), "ORDILEX", "CLASSIFYDIR", dir.c_str());
    int16_t status = 1;
    {
        std::unique_ptr<vexo_vxx_, void (*)(h_vxx)> vxx(hCreat_VXX(ap.get(), ini.get(), 0),
                                                        Destr_VXX);
        const std::string path = find_file("odxclassify.vx", SYS_DIR_SCRIPT, {});
        if (path.empty()) {
            SetParmS_AP(ap.get(), "%1", "odxclassify.vx");
            RegistErr_AP(ap.get(), 21020, "vexo classify");
        } else {
            int32_t result = 0;
            status = script::run_file(*context_of(vxx.get()), path, &result);
        }
    }
    if (status != 0) {
        ErrorTool_GUI(ap.get());
        throw std::runtime_error("the classification failed; the target database is unchanged");
    }
}

// The scores of the classifier's output CSV (ID, score; "*" not classified), in target order.
std::vector<double> read_scores(const fs::path& file, size_t targets) {
    std::ifstream in(file);
    std::vector<double> out;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        const std::string score = line.substr(line.rfind(',') + 1);
        out.push_back(score == "*" ? NAN : std::strtod(score.c_str(), nullptr));
    }
    if (out.size() != targets)
        throw std::runtime_error(file.string() + ": " + std::to_string(out.size()) +
                                 " scores for " + std::to_string(targets) + " targets");
    return out;
}

// The classifier's scores by target ID, kept beside the target database: TARGETS_glrt.csv or
// TARGETS_svm.csv.
fs::path scores_file(const ClassifyOptions& o) {
    const fs::path db(o.targets);
    return db.parent_path() / (db.stem().string() + "_" + o.method + ".csv");
}

// The results file of the classifier, kept beside the target database.
void keep_results(const fs::path& dir, const ClassifyOptions& o) {
    const char* name = o.method == "svm" ? "SVMTrainingResults.txt" : "GLRTTraining_results.txt";
    fs::path to = fs::path(o.targets).parent_path() / name;
    std::error_code ec;
    fs::copy_file(dir / name, to, fs::copy_options::overwrite_existing, ec);
    if (ec)
        std::fprintf(stderr, "vexo classify: the training results %s were not kept: %s\n",
                     to.c_str(), ec.message().c_str());
    else
        std::printf("vexo classify: training results in %s\n", to.c_str());
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

// The features of the targets of `file`, those of --features only when it is given.
classify::Features features_of(h_ap ap, const ClassifyOptions& o, const std::string& file) {
    if (!sFileExist_SYS(file.c_str())) throw InputError(file + ": no such target database");
    targets::TargetTable table(ap, file, o.group, false, o.user, password());
    classify::Features f = classify::target_features(table, o.id_channel);
    if (!o.features.empty()) classify::select_features(f, o.features);
    return f;
}

int run(ClassifyOptions& o) {
    if (o.method != "glrt" && o.method != "svm")
        throw InputError("--method " + o.method + " is not glrt or svm");
    if (!(o.c > 0)) throw InputError("--C must be a positive number");
    if (!std::isnan(o.gamma) && !(o.gamma > 0)) throw InputError("--gamma must be positive");
    std::unique_ptr<vexo_ap_, void (*)(h_ap)> ap(hCreat_AP("vexo classify", "1.0"), DestrEx_AP);
    classify::Features f, ft;  // the targets to classify, and those trained on
    Training t;
    try {
        f = features_of(ap.get(), o, o.targets);
        ft = o.train_db.empty() ? f : features_of(ap.get(), o, o.train_db);
        if (ft.names != f.names)
            throw InputError(o.train_db + " has the features " + joined(ft.names) + ", " +
                             o.targets + " " + joined(f.names) +
                             ": train on targets of the same sensor and gates");
        t = training_set(ft, o);
    } catch (const std::invalid_argument& e) {
        throw InputError(std::string("--features: ") + e.what());
    } catch (const std::runtime_error& e) {
        throw InputError(e.what());
    }
    std::vector<size_t> all(f.ids.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    if (!o.features_csv.empty()) {
        write_file(o.features_csv, f, all, nullptr);
        std::printf("vexo classify: features of %zu targets in %s\n", all.size(),
                    o.features_csv.c_str());
    }
    std::printf("vexo classify: features %s; trained on %zu ordnance and %zu clutter targets\n",
                joined(f.names).c_str(), t.ordnance, t.clutter);
    if (!t.incomplete.empty())
        std::printf("vexo classify: %zu labelled targets without features left out: %s\n",
                    t.incomplete.size(), joined(t.incomplete).c_str());
    if (o.method == "svm") {
        const classify::Scale scale = classify::scale_of(ft, t.targets);
        classify::standardise(ft, scale);
        classify::standardise(f, scale);
    }

    TempDir dir;
    write_file(dir.path / "train.csv", ft, t.targets, &t.labels);
    write_file(dir.path / "targets.csv", f, all, nullptr);
    const fs::path out = scores_file(o);
    run_classifier(o, dir.path, dir.path / "train.csv", dir.path / "targets.csv", out);
    const std::vector<double> scores = read_scores(out, all.size());

    targets::TargetTable table(ap.get(), o.targets, o.group, true, o.user, password());
    std::vector<double> channel(size_t(table.rows()), NAN);
    size_t scored = 0;
    for (size_t i = 0; i < scores.size(); ++i) {
        for (int32_t r : f.rows[i]) channel[size_t(r)] = scores[i];
        scored += std::isfinite(scores[i]) ? 1 : 0;
    }
    const std::string name = o.method == "svm" ? "Score_SVM" : "Score_GLRT";
    table.write_numbers(name, channel, "", 3);
    table.commit();
    std::printf("vexo classify: %zu of %zu targets scored; channel %s of %s\n", scored,
                scores.size(), name.c_str(), o.targets.c_str());
    keep_results(dir.path, o);
    return 0;
}

void add_classify(CLI::App& app) {
    auto o = std::make_shared<ClassifyOptions>();
    auto* cmd = app.add_subcommand(
        "classify", "Classify fitted targets as ordnance or clutter from their fit records");
    cmd->add_option("database", o->targets, "Fitted target database (vexo fit --out)")->required();
    cmd->add_option("--train", o->train,
                    "Labelled targets: CSV with the columns ID and Class (ordnance or clutter)")
        ->required();
    cmd->add_option("--train-db", o->train_db,
                    "Target database of the labelled targets (default: the one classified), "
                    "e.g. a site dug already");
    cmd->add_option("--method", o->method,
                    "glrt (likelihood-ratio test, channel Score_GLRT) or svm (support-vector "
                    "machine, channel Score_SVM)")
        ->capture_default_str();
    cmd->add_option("--features", o->features,
                    "Features to use, comma separated (default: all of the sensor type's)");
    cmd->add_option("--gamma", o->gamma,
                    "svm: kernel coefficient per squared standard deviation (default 1 / the "
                    "number of features)");
    cmd->add_option("--C", o->c, "svm: box constraint")->capture_default_str();
    cmd->add_option("--features-csv", o->features_csv, "Also write every target's features here");
    cmd->add_option("--group", o->group, "Target group line")->capture_default_str();
    cmd->add_option("--id-channel", o->id_channel, "Target identifier channel")
        ->capture_default_str();
    cmd->add_option("--user", o->user, "Database access user")->capture_default_str();
    cmd->callback([o]() {
        try {
            set_exit_status(run(*o));
        } catch (const InputError& e) {
            std::fprintf(stderr, "vexo classify: %s\n", e.what());
            set_exit_status(2);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vexo classify: %s\n", e.what());
            set_exit_status(1);
        }
    });
}

}  // namespace

VEXO_REGISTER_COMMANDS(add_classify);

}  // namespace vexo::app
