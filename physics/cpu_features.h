// What the processor offers beyond baseline x86-64, asked once per process. The inner loops of the
// forward models carry a second build of their code for AVX2 and choose it at run time with this;
// both builds give the same numbers to the last bit.
#pragma once

namespace odx_physics {

// True when the processor runs AVX2 instructions; always false off x86-64.
bool ProcessorHasAVX2();

}  // namespace odx_physics
