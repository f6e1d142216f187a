#include "physics/cpu_features.h"

// The compiler's processor check also asks the system whether it saves the wide registers.
bool odx_physics::ProcessorHasAVX2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

bool odx_physics::ProcessorHasAVX512() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("avx512f") != 0;
    }();
    return has;
#else
    return false;
#endif
}
