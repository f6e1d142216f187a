// Attach and detach of the module library: the loader runs these when the host loads and
// unloads libvexocsodx.so. Nothing else runs at load time.
#include "frame/vexocsordilex.h"

namespace {
__attribute__((constructor)) void odx_attach() { ODXAttachModule(); }
__attribute__((destructor)) void odx_detach() { ODXDetachModule(); }
}  // namespace
