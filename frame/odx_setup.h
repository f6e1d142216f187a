// The two set-up steps of an analysis as the entry points iInpInfo_GUI_ODX and
// iInpSensorParams_GUI_ODX run them inside the common frame: the instance's workspace keys into
// the parameter record, the page shown modally, the record back into the keys, the instance
// taken or released, and (sensor step) the site binned.
#pragma once

#include "frame/odx_entry.h"

namespace odx {

// The information page: takes an instance, shows CODXInpInfo, stores "STATUS" 6 and the
// page's keys on "Next>"; Cancel releases the instance and ends the script call.
int32_t RunInfoStep(EntryFrame& f);
// The sensor page of the instance's sensor type (magnetometer, EM61 family, EM63), its keys on
// OK, then binning; "<Previous" (status 1) lowers the instance count and returns without
// binning; Cancel stores "STATUS" 2, releases the instance and ends the script call.
int32_t RunSensorStep(EntryFrame& f);

}  // namespace odx
