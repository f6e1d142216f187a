/*
 * Describes to the script engine how each exported function takes its arguments. The engine stores
 * a row's index in the Lua closure and looks the row up again on every call, so the table must not
 * change once built.
 */
#include "vexo/script/entry_points.h"

namespace vexo::script {

const std::vector<EntryPoint>& entry_points() {
    using A = Arg;
    // The name must match the exported symbol exactly, and the kinds must follow the function's
    // own parameter order. The engine raises a Lua error for a row with more than eight;
    // iSVMClassify_ODX has seven.
    static const std::vector<EntryPoint> table = {
        {"iAddDbExtension_ODX", Result::Status, {A::Handle}},
        {"iInpInfo_GUI_ODX", Result::Status, {}},
        {"iInpSensorParams_GUI_ODX", Result::Status, {}},
        {"iBinSite_DB_ODX", Result::Status, {A::String, A::Double, A::Double}},
        {"iLaunchAddReview_GUI_ODX", Result::Status, {A::Handle, A::String, A::String}},
        {"iLaunchAddReviewBatch_DB_ODX", Result::Status,
         {A::Handle, A::Handle, A::Handle, A::Handle, A::Handle}},
        {"iLaunchEM61ArrayBatch_DB_ODX", Result::Status,
         {A::Handle, A::Handle, A::Handle, A::Handle, A::Handle}},
        {"iLagCorrect_VV_ODX", Result::Status, {A::Handle, A::Handle, A::Double}},
        {"CreateVV_VA_ODX", Result::Handle, {A::Handle, A::Long, A::Long}},
        {"iAddMapExtension_ODX", Result::Status, {A::String}},
        {"iAddMapExtension2_ODX", Result::Status,
         {A::Handle, A::Handle, A::Handle, A::Handle, A::Handle, A::Handle}},
        {"iPrioritize_GUI_ODX", Result::Status, {A::String, A::Long}},
        {"iGLRTClassify_ODX", Result::Status,
         {A::Handle, A::Handle, A::Handle, A::Handle, A::Handle}},
        {"iSVMClassify_ODX", Result::Status,
         {A::Handle, A::Handle, A::Handle, A::Double, A::Double, A::Long, A::Handle}},
    };
    return table;
}

}  // namespace vexo::script
