// The support-vector machine against libsvm on simulated ordnance/clutter features: training
// time of both in the same run, agreement of the decision values (both solve the same dual
// problem, so they differ only within the stopping tolerances), and the ROC area of the two
// machines and of the likelihood-ratio classifier on fresh targets.
//
//     bench_classify [--n 500,2000,5000] [--detect 5000] [--gamma G] [--C C] [--repeat R]
//
// Times are the best of R trainings (default 3) of each solver, and the first training of this
// SMO (cold caches, fresh memory).
#include <libsvm/svm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "classify/glrt_classifier.h"
#include "classify/smo_svm.h"
#include "feature_sim.h"

namespace {

// The length of every feature vector here; the default gamma 1/D and the row stride D + 1 of the
// libsvm nodes follow from it.
constexpr int32_t D = FEATURE_SET::d;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Area under the ROC curve of `score` for the positives (+1) of `y`: the share of
// (ordnance, clutter) pairs ranked the right way round, ties counted half.
double RocArea(const std::vector<double>& score, const std::vector<int32_t>& y) {
    // Computes the area from rank sums instead of visiting every pair. Sorted scores 0.2 (-), 0.5
    // (+), 0.5 (-), 0.9 (+) get ranks 1, 2.5, 2.5, 4; the positives sum to 6.5, less 2*3/2 = 3
    // leaves 3.5 pairs won out of 2*2, so the area is 0.875.
    std::vector<size_t> order(score.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return score[a] < score[b]; });
    double rankSum = 0.0, positives = 0.0;
    // i and j bound a run of equal scores; all of it takes one rank, so the order in which the
    // sort leaves ties has no effect.
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j < order.size() && score[order[j]] == score[order[i]]) ++j;
        const double rank = 0.5 * double(i + j + 1);  // mean 1-based rank of the tie group
        for (size_t k = i; k < j; ++k)
            if (y[order[k]] > 0) rankSum += rank, positives += 1.0;
        i = j;
    }
    const double negatives = double(score.size()) - positives;
    // With only one class present this is 0/0 and the result is NaN.
    return (rankSum - positives * (positives + 1.0) / 2.0) / (positives * negatives);
}

// Handed to libsvm as its print function, so that its training messages do not break up the table.
void Quiet(const char*) {}

// Owns the arrays that `problem` points into. A model from svm_train refers to the training nodes
// instead of copying them, so `nodes` has to live as long as `model`; the destructor body frees
// the model before the vectors go.
struct LibsvmRun {
    svm_problem problem{};
    std::vector<svm_node> nodes;
    std::vector<svm_node*> rows;
    std::vector<double> labels;
    svm_model* model = nullptr;
    ~LibsvmRun() {
        if (model) svm_free_and_destroy_model(&model);
    }
};

// One vector in libsvm's sparse form: indices count from 1 and an entry with index -1 ends the
// row, hence D + 1 nodes.
std::vector<svm_node> Nodes(const double* x) {
    std::vector<svm_node> v(D + 1);
    for (int32_t k = 0; k < D; ++k) v[size_t(k)] = {k + 1, x[k]};
    v[D] = {-1, 0.0};
    return v;
}

// Scores the detection vectors with the likelihood-ratio classifier trained on the same set as the
// two machines. Rows and columns of its matrices count from 1, while FEATURE_SET counts from 0,
// hence the + 1 on each index.
std::vector<double> GlrtScores(const FEATURE_SET& train, const FEATURE_SET& det) {
    int32_t nT = 0, nC = 0;
    // The classes are counted first because each matrix is allocated at its final size before the
    // rows are dealt out.
    for (int32_t y : train.y) (y > 0 ? nT : nC)++;
    OFFSET_MATRIX uxo, clutter, detection, ratio;
    uxo.Alloc(1, nT, 1, D);
    clutter.Alloc(1, nC, 1, D);
    detection.Alloc(1, det.n, 1, D);
    ratio.Alloc(1, det.n, 1, 1);
    int32_t iu = 0, ic = 0;
    for (int32_t i = 0; i < train.n; ++i) {
        double* row = train.y[size_t(i)] > 0 ? uxo[++iu] : clutter[++ic];
        for (int32_t k = 0; k < D; ++k) row[k + 1] = train.x[size_t(i) * D + size_t(k)];
    }
    for (int32_t i = 0; i < det.n; ++i)
        for (int32_t k = 0; k < D; ++k) detection[i + 1][k + 1] = det.x[size_t(i) * D + size_t(k)];
    GLRT_CLASS mu, mc;
    char reason[512];
    std::vector<double> s(size_t(det.n), 0.0);
    if (sGLRTClassify(uxo.m, nT, clutter.m, nC, detection.m, det.n, D, ratio.m, &mu, &mc, reason,
                      512)) {
        // The scores stay all zero after a failure, so every detection ties and RocArea gives 0.5
        // for this column.
        std::fprintf(stderr, "GLRT failed: %s\n", reason);
        return s;
    }
    for (int32_t i = 0; i < det.n; ++i) s[size_t(i)] = ratio[i + 1][1];
    return s;
}

// Trains both solvers on one set of n vectors and prints one row of the table; returns 0, or 2
// when the size is refused or the preparation fails. The detection seed is fixed, so every n is
// judged on the same m targets.
int Compare(int32_t n, int32_t m, double gamma, double C, int32_t repeat) {
    const FEATURE_SET train = SimulateFeatures(n, 0.4, 1000u + uint32_t(n));
    const FEATURE_SET det = SimulateFeatures(m, 0.4, 7u);

    // This SMO: kernel matrix and training.
    OFFSET_MATRIX x;
    x.Alloc(0, n - 1, 0, D - 1);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = 0; k < D; ++k) x[i][k] = train.x[size_t(i) * D + size_t(k)];
    std::unique_ptr<SVM_TRAINING> t;
    char reason[512];
    if (sSVMCheckSize(n, reason, 512)) {
        std::printf("N = %d refused: %s\n", int(n), reason);
        return 2;
    }
    // Larger than any real time, so the first pass always replaces it.
    double ourTime = 1e300, firstTime = 0.0;
    for (int32_t r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        // A new object for each pass, so that no training starts from the state of the one before;
        // preparation and training are both timed.
        t = std::make_unique<SVM_TRAINING>();
        if (sSVMPrepare(t.get(), x.m, train.y.data(), n, D, gamma, C, reason, 512)) {
            std::printf("N = %d: %s\n", int(n), reason);
            return 2;
        }
        lSVMTrain(t.get());
        const double time = Seconds(start);
        if (r == 0) firstTime = time;
        ourTime = std::min(ourTime, time);
    }

    // libsvm on the same vectors, labels, gamma and C, its stopping tolerance the same 1e-3.
    LibsvmRun lib;
    // Sized in full before any row address is taken, since a later growth would move the nodes and
    // leave `rows` dangling. Row i starts at i * (D + 1), so row 2 starts at node 14.
    lib.nodes.resize(size_t(n) * (D + 1));
    for (int32_t i = 0; i < n; ++i) {
        const std::vector<svm_node> v = Nodes(&train.x[size_t(i) * D]);
        std::copy(v.begin(), v.end(), lib.nodes.begin() + ptrdiff_t(i) * (D + 1));
        lib.rows.push_back(&lib.nodes[size_t(i) * (D + 1)]);
        lib.labels.push_back(train.y[size_t(i)]);
    }
    lib.problem = {n, lib.labels.data(), lib.rows.data()};
    // Zeroed first: no class weights, so C is the same for both classes, and no probability
    // estimates, which would add cross-validation to the timed training.
    svm_parameter param{};
    param.svm_type = C_SVC;
    param.kernel_type = RBF;
    param.gamma = gamma;
    param.cache_size = 200;
    param.eps = 1e-3;
    param.C = C;
    param.shrinking = 1;
    double libTime = 1e300;
    for (int32_t r = 0; r < repeat; ++r) {
        // The previous model is freed before the clock starts, so only svm_train is timed.
        if (lib.model) svm_free_and_destroy_model(&lib.model);
        const auto start = std::chrono::steady_clock::now();
        lib.model = svm_train(&lib.problem, &param);
        libTime = std::min(libTime, Seconds(start));
    }
    // libsvm's decision value is positive for its first label.
    const double sign = lib.model->label[0] == 1 ? 1.0 : -1.0;

    std::vector<double> ours(static_cast<size_t>(m)), theirs(static_cast<size_t>(m));
    double largest = 0.0;
    int32_t same = 0;
    for (int32_t i = 0; i < m; ++i) {
        const double* z = &det.x[size_t(i) * D];
        ours[size_t(i)] = dSVMDecision(t.get(), z);
        const std::vector<svm_node> v = Nodes(z);
        double value = 0.0;
        // Two classes give a single pairwise decision value, so one double is enough room.
        svm_predict_values(lib.model, v.data(), &value);
        theirs[size_t(i)] = sign * value;
        largest = std::max(largest, std::fabs(ours[size_t(i)] - theirs[size_t(i)]));
        // Agreement means both values are positive or neither is; a value of exactly 0 counts as
        // negative.
        if ((ours[size_t(i)] > 0) == (theirs[size_t(i)] > 0)) ++same;
    }
    const std::vector<double> glrt = GlrtScores(train, det);
    std::printf("%6d  %9.3f %8.3f  %9.3f  %6.2f  %6d %6d  %9.2e  %8.3f%%  %7.4f %7.4f %7.4f\n",
                int(n), ourTime, firstTime, libTime, ourTime / libTime,
                int(lSVMSupportVectors(t.get())), int(lib.model->l), largest,
                100.0 * same / std::max(m, 1), RocArea(ours, det.y), RocArea(theirs, det.y),
                RocArea(glrt, det.y));
    return 0;
}

// Reads integers separated by commas and stops at any other character. strtol moves p past each
// number; where there is none it yields 0 and p stays, so "5,,6" gives 5, 0, 6 and the loop still
// ends.
std::vector<int32_t> ParseList(const char* text) {
    std::vector<int32_t> v;
    for (const char* p = text; *p;) {
        v.push_back(int32_t(std::strtol(p, const_cast<char**>(&p), 10)));
        if (*p == ',') ++p;
        else if (*p) break;
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int32_t> sizes = {500, 2000, 5000};
    int32_t m = 5000;
    double gamma = 1.0 / D, C = 1.0;
    int32_t repeat = 3;
    // Options are taken in pairs, and the bound keeps argv[i + 1] in range; a last word without a
    // value is not looked at.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--n")) sizes = ParseList(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--detect")) m = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--gamma")) gamma = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--C")) C = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat")) repeat = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    svm_set_print_string_function(Quiet);
    std::printf("RBF gamma %g, C %g, %d detection vectors of %d features; libsvm %d; at most %d "
                "training vectors fit this machine's memory\n",
                gamma, C, int(m), int(D), libsvm_version, int(lSVMMaxTrainingVectors()));
    std::printf("%6s  %9s %8s  %9s  %6s  %6s %6s  %9s  %9s  %7s %7s %7s\n", "N", "smo s",
                "smo 1st", "libsvm s", "ratio", "SV", "SVlib", "max|df|", "same sign",
                "AUCsmo", "AUClib", "AUCglrt");
    int rc = 0;
    // A refused size does not stop the ones after it, but its code 2 remains the exit status.
    for (int32_t n : sizes) rc = std::max(rc, Compare(n, m, gamma, C, repeat));
    return rc;
}
