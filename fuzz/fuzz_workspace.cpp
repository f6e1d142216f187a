// Workspace files and error files are read from disk as the user left them: the parsers must
// refuse damaged text without crashing, and what they accept must survive a save and a reload.
#include "vexo/core/error_texts.h"
#include "vexo/core/workspace.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    vexo::parse_error_file(text, nullptr);
    vexo::Workspace ws;
    std::string err;
    if (!ws.parse(text, &err)) return 0;
    std::string saved = ws.serialise();
    vexo::Workspace again;
    if (!again.parse(saved, &err) || again.serialise() != saved) std::abort();
    return 0;
}
