// Analysis configurations are written by hand: the reader must refuse damaged text with an
// InputError and nothing else, and what it accepts must read back the same when written out
// again with every value quoted.
#include "vexo/lib/fit_config.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    vexo::fit::AnalysisConfig config;
    try {
        config = vexo::fit::read_config(in, "fuzz.ini");
        vexo::fit::check_config(config);
    } catch (const vexo::fit::InputError&) {
        return 0;
    }
    std::string text;
    for (const auto& s : config.settings())
        text += "[" + s.group + "]\n" + s.key + " = " + quoted(s.text) + "\n";
    std::istringstream again_in(text);
    vexo::fit::AnalysisConfig again = vexo::fit::read_config(again_in, "again.ini");
    if (again.settings().size() != config.settings().size()) std::abort();
    for (const auto& s : config.settings()) {
        const auto* t = again.find(s.key, s.group);
        if (!t || t->text != s.text || t->integer != s.integer || t->real != s.real) std::abort();
    }
    return 0;
}
