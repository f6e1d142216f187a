// Joint refinement of a cluster of EM61-family targets: after peeling (odxoverlap_em.h), one
// damped least-squares fit of all T targets' parameters together (9·T: position, depth, three
// polarizabilities and three angles each) to the recorded data, for each group of sensor channels
// the peeling fitted (odxemgroups.h). Peeling fits each target to data from which the others'
// models of the moment have been removed, so the targets of a close pair pull on each other's
// fits; the joint fit removes that.
//
// Each group's joint fit starts from the peeling's result (the records' fitted values) and also
// from the picks (every target at its own pick, 0.35 m deep, the drivers' start polarizabilities
// and angles), when the picks are distinct: a peeling whose first fit took the pair for one
// target gives no start to refine. The fit from the picks runs first; the one from the peeling
// goes beyond 30 iterations only while its misfit is below the other's. The better of the two,
// among those that end with every target in place (below the sensor, inside the readings), is
// kept only when its misfit (the sum of squared differences of the data and the sum of the
// targets' models) is lower than the peeling's; otherwise the records and models stay as the
// peeling left them.
//
// Positions are fitted relative to the first target's pick (fit_origin.h), in metres.
//
// A cluster fit is the peeling and then this refinement, also when the peeling stopped at a
// failed fit (result 1 after a fit failure, which it registered): the refinement still starts
// from the picks, and each record's error says in the end whether its target was fitted. A
// caller that counts the registered errors before the peeling can drop the peeling's messages
// when every group was refined.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_base.h"
#include "ordilexutil/fit_record.h"
#include "physics/coil_config.h"

// Refines the cluster whose peeling left `records` and `models`. The arguments are those of
// sKMTCOverlapEMFit_3D (n, stride, nBlocks, x, y, z, data, models, attitude, names, blockMap,
// mask, coilSize, sensorType, T, records, lengthFactor) with, for a towed array, coil (n coil
// numbers, 1-based) and config (its coil configuration); both null for a single sensor.
//   records  in: the peeling's records (a record whose fitted values are the dummy gives no
//            start; its pick still does); out, for a group whose refinement is kept: "Fit_X",
//            "Fit_Y", "Fit_Depth", size, b, euler angles (stored form), chi2 (of the joint fit),
//            coherence (of the target's model with the data less the other targets' models),
//            error (the negated status of the joint fit, as the drivers store theirs: 0
//            converged, -2 no step reduced the misfit, -3 the iteration limit) and mask 1. Picks,
//            texts and the other fields stay.
//   models   in and out as for sKMTCOverlapEMFit_3D; a kept refinement replaces the blocks of
//            its group (the dummy at readings left out).
//   refined  out (may be null): the number of groups whose refinement was kept.
// Returns 0 (refined or left as it was), or 1 after registering why: a bad argument (host error
// 10000) or no memory (26302). T from 1 to 8.
int16_t sODXRefineEMCluster(h_ap ap, int32_t n, int32_t stride, int32_t nBlocks, const double* x,
                            const double* y, const double* z, const double* data, double* models,
                            const double* attitude, const std::wstring* names,
                            const uint8_t* blockMap, int16_t mask, int32_t coilSize,
                            int32_t sensorType, int16_t T, STRUCT_FITRECORD* records,
                            const int32_t* coil, const STRUCT_COILCONFIG* config,
                            double lengthFactor, int16_t* refined);
