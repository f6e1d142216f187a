// CODXPrioritize ("Prioritization", resource 3027): the analyst's choice of up to four channels of
// the target database to order the targets by, each descending or ascending. Four drop-down
// lists ("Primary channel:" .. "Fourth channel:"; the second to fourth offer "<BLANK>",
// ODX_BLANK_ITEM, first, for no channel) with a Descend / Ascend pair beside each; OK and
// Cancel. The entry point iPrioritize_GUI_ODX and the fitted-results dialog show it;
// ordilexutil/odxtargetsort.h sorts.
#pragma once

#include "dialogs/odxbase.h"
#include "platform/mfc/dialog.h"

#include <cstdint>
#include <string>
#include <vector>

// Capacity of a sort channel name (the workspace keys "SORTCHAN" + slot).
constexpr int32_t ODX_SORTCHAN_SIZE = 256;
constexpr int32_t ODX_PRIORITY_SLOTS = 4;

// Control ids: the list of slot k and its Descend and Ascend buttons.
constexpr int ODX_IDC_SORTCHAN0 = 3250;  // 3250 .. 3253
constexpr int ODX_IDC_DESCEND0 = 3260;   // 3260, 3262, 3264, 3266
constexpr int ODX_IDC_ASCEND0 = 3261;    // 3261, 3263, 3265, 3267
inline int ODXSortChanId(int k) { return ODX_IDC_SORTCHAN0 + k; }
inline int ODXDescendId(int k) { return ODX_IDC_DESCEND0 + 2 * k; }
inline int ODXAscendId(int k) { return ODX_IDC_ASCEND0 + 2 * k; }

class CODXPrioritize : public CDialog, public CODXBase {
public:
    explicit CODXPrioritize(CWnd* parent = nullptr);

    // The application, the target database (file name) whose channels are offered, and the four
    // slots: channel names (empty: none) and order codes (1 descending, 0 ascending).
    void Init(h_ap ap, const char* database, const char* const names[ODX_PRIORITY_SLOTS],
              const int16_t codes[ODX_PRIORITY_SLOTS]);
    // After OK: the non-empty choices in slot order with their codes; their number.
    int32_t GetChoices(char names[ODX_PRIORITY_SLOTS][ODX_SORTCHAN_SIZE],
                       int16_t codes[ODX_PRIORITY_SLOTS]) const;

    // Fills `list` with the channels of the target database (listed once, on first use). The
    // number of channels; 0 with the registered errors shown when the database cannot be read.
    int16_t sPopulateChanList(CComboBox* list);
    // The list's drop-down: filled afresh ("<BLANK>" first for slots 2 to 4), the choice kept.
    // No channel registers user error 15 ("%1" the database).
    void DropdownCbchan(int slot);
    // Fills the list of `slot` and chooses the first entry equal to `name` (ignoring case); its
    // index, -1 when there is none.
    int32_t iSetCBDefault(int slot, const CString& name);

    CString m_strChan[ODX_PRIORITY_SLOTS];
    int16_t m_sOrder[ODX_PRIORITY_SLOTS] = {0, 0, 0, 0};

protected:
    BOOL OnInitDialog() override;
    // Codes from the Descend buttons, channels from the lists ("<BLANK>" is none), the
    // rectangle remembered; closes with IDOK.
    void OnOK() override;

private:
    void OnSelchange(int slot);
    CString ChosenText(int slot) const;

    std::string m_strDatabase;
    std::vector<CString> m_channels;  // listed on first use
    bool m_bListed = false;
};
