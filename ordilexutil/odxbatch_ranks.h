// Batch fitting over the ranks of an mpirun (odxbatch_ranks.cpp): what the command that runs the
// batch calls in its processes. Rank 0 runs the batch itself (the drivers of odxbatch.h hand the
// targets to the other ranks when there are any); every other rank serves it.
#pragma once

#include <cstdint>

#include "host/host_base.h"

// On a rank other than 0: works on the targets rank 0 hands over, reading `site` (the site
// database, opened read-only by this rank) with the workspace of `vxx` (the same analysis as rank
// 0's), until rank 0 says the end. 0 then; 1 on a failure of the messages.
extern "C" ODX_EXPORT int16_t sODXServeBatchRank(h_vxx vxx, h_db site);
// On rank 0, when its command ends however it ends: every other rank is told to stop. Returns 0.
extern "C" ODX_EXPORT int16_t sODXStopBatchRanks();
