// Message passing between ranks (host/mpi.h) over Open MPI when the build has it (VEXO_HAVE_MPI)
// and the process was started by mpirun; otherwise one rank.
#include "host/mpi.h"

#include <cstdlib>
#include <limits>

#ifdef VEXO_HAVE_MPI
#define OMPI_SKIP_MPICXX 1  // the C interface only
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>
#endif

namespace {

#ifdef VEXO_HAVE_MPI
// True once this process takes part in an MPI run: started by mpirun (which sets the size of the
// world in the environment), MPI initialised.
bool joined() {
    static const bool on = [] {
        if (!std::getenv("OMPI_COMM_WORLD_SIZE") && !std::getenv("PMI_SIZE")) return false;
        int ready = 0;
        MPI_Initialized(&ready);
        int provided = 0;
        if (!ready &&
            MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS)
            return false;
        std::atexit([] {
            int done = 0;
            MPI_Finalized(&done);
            if (!done) MPI_Finalize();
        });
        return true;
    }();
    return on;
}
#endif

}  // namespace

int32_t lRanks_MPI() {
#ifdef VEXO_HAVE_MPI
    int n = 1;
    if (joined()) MPI_Comm_size(MPI_COMM_WORLD, &n);
    return n;
#else
    return 1;
#endif
}

int32_t lRank_MPI() {
#ifdef VEXO_HAVE_MPI
    int r = 0;
    if (joined()) MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
#else
    return 0;
#endif
}

int16_t sSend_MPI(int32_t to, int32_t tag, const void* data, int64_t bytes) {
#ifdef VEXO_HAVE_MPI
    if (!joined() || bytes < 0 || bytes > std::numeric_limits<int>::max()) return 1;
    return MPI_Send(data, static_cast<int>(bytes), MPI_BYTE, to, tag, MPI_COMM_WORLD) == MPI_SUCCESS
               ? 0
               : 1;
#else
    (void)to, (void)tag, (void)data, (void)bytes;
    return 1;
#endif
}

int64_t lProbe_MPI(int32_t from, int32_t tag, int32_t* received) {
#ifdef VEXO_HAVE_MPI
    MPI_Status status;
    int count = 0;
    if (!joined() ||
        MPI_Probe(from, tag < 0 ? MPI_ANY_TAG : tag, MPI_COMM_WORLD, &status) != MPI_SUCCESS ||
        MPI_Get_count(&status, MPI_BYTE, &count) != MPI_SUCCESS)
        return -1;
    if (received) *received = status.MPI_TAG;
    return count;
#else
    (void)from, (void)tag, (void)received;
    return -1;
#endif
}

int16_t sReceive_MPI(int32_t from, int32_t tag, void* data, int64_t bytes) {
#ifdef VEXO_HAVE_MPI
    if (!joined() || bytes < 0 || bytes > std::numeric_limits<int>::max()) return 1;
    return MPI_Recv(data, static_cast<int>(bytes), MPI_BYTE, from, tag, MPI_COMM_WORLD,
                    MPI_STATUS_IGNORE) == MPI_SUCCESS
               ? 0
               : 1;
#else
    (void)from, (void)tag, (void)data, (void)bytes;
    return 1;
#endif
}
