// CDirection ("Coil orientation "): the name of the heading channel to create and the number of
// smoothing passes of the survey path, asked by the EM61 page's "PopulateHeading" button.
#pragma once

#include "platform/mfc/dialog.h"

#include <cstdint>

class CDirection : public CDialog {
public:
    // The proposed channel name and number of passes (a negative number proposes 4).
    CDirection(const CString& channel, int32_t passes, CWnd* parent = nullptr);

    // After OK: what the user chose.
    CString m_strChannel;
    int32_t m_lPasses;

protected:
    BOOL OnInitDialog() override;
    // Refuses a number of passes with a sign "-" or a decimal point ("The entry must be a +ive
    // number.") or another character that is not "+" or a digit ("The entry must be numeric."),
    // the dialog staying open; otherwise takes the number and the name and closes.
    void OnOK() override;

private:
    void OnHelp();
};
