#include "dialogs/odxbase.h"

#include "host/ap.h"
#include "ordilexutil/odxerrors.h"

CODXBase::CODXBase(h_vxx vxx) {
    m_hAP = hGethAP_VXX(vxx);
    m_hProject = static_cast<h_proj>(GetObj_VXX(vxx, "ProjectOBJ"));
    m_hINI = hGetINI_VXX(vxx);
    if (m_hAP) m_sErrorFile = sErrorFile_AP(m_hAP, ODX_ERROR_FILE);
}

CODXBase::~CODXBase() = default;
