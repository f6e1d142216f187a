// Message passing between the processes of a run started by mpirun (Open MPI): each process is a
// rank, rank 0 the one that writes. Built without MPI, or started without mpirun, a run is one
// rank and every call below is trivial. Only the thread that made the first call may call.
#pragma once

#include <cstdint>

#include "host/host_base.h"

// The number of ranks of the run (1 without MPI), and this process's rank (0 to ranks - 1). The
// first call joins the run (MPI is initialised once, finalised when the process exits).
VEXO_API int32_t lRanks_MPI();
VEXO_API int32_t lRank_MPI();
// Sends `bytes` bytes to rank `to` under `tag` (0 to 32767). 0 on success.
VEXO_API int16_t sSend_MPI(int32_t to, int32_t tag, const void* data, int64_t bytes);
// Waits for a message from rank `from` under `tag` (any tag when negative; `received` gets the
// message's tag when not null) and gives its length in bytes (-1 on failure); sReceive_MPI then
// takes it into `data` (at least that long). 0 on success.
VEXO_API int64_t lProbe_MPI(int32_t from, int32_t tag, int32_t* received);
VEXO_API int16_t sReceive_MPI(int32_t from, int32_t tag, void* data, int64_t bytes);
