// CODXBase: the second base of the set-up pages and review dialogs (the first is CDialog). It
// holds what every page takes from the script context (application, project object, parameter
// store, the error file of the module), the error flag and Next counter, the sensor type, the
// coil-size index and the page rectangle, and fills the lists the pages share: sensor types,
// data types, coil sizes, differencing methods and the channels of a database (with a cache of
// the channel names kept for the page's life). Help requests go to the help viewer.
#pragma once

#include "host/host_base.h"
#include "host/vxx.h"
#include "platform/mfc/dialog.h"

#include <cstdint>
#include <functional>

// Capacity of a help reference (the path of the help file, "::/odx_rtf/", the topic, ".htm").
constexpr int32_t ODX_HELP_SIZE = 1040;

class CODXBase {
public:
    // The application (hGethAP_VXX), project object ("ProjectOBJ"), parameter store
    // (hGetINI_VXX) and the error-file number of "ordilex.ger" of the context. A missing piece
    // leaves its field null; the page registers the error its construction names.
    explicit CODXBase(h_vxx vxx);
    ~CODXBase();
    CODXBase(const CODXBase&) = delete;
    CODXBase& operator=(const CODXBase&) = delete;

    // The help reference of `topic`, written back over it (at most `capacity` characters): the
    // path of "odx.chm" in the host's help folders (or the help directory followed by the name),
    // "::/odx_rtf/", the topic and ".htm".
    void PrepHelp(wchar_t* topic, int32_t capacity) const;
    // Shows `topic` in the help viewer, owned by the desktop.
    void ShowHelp(CWnd* owner, const wchar_t* topic) const;

    // Each clears the list and fills it; the number of items.
    int16_t sPopulateSensorList(CComboBox* list) const;      // "Mag", "EM61", "EM61-MarkII", "EM63"
    int16_t sPopulateDataList(CComboBox* list) const;        // "Chronological", "Random"
    int16_t sPopulateCoilSizeList(CComboBox* list) const;    // "1X1 m", "0.5x1 m", "1x0.5 m"
    int16_t sPopulateDifferenceList(CComboBox* list) const;  // the three differencing methods
    // The channels of database `file` in its listing order (a sorted list orders them). The
    // names are listed once per page and kept. 0 with the error flag set when the database
    // cannot be opened or listed.
    int16_t sPopulateChanList(CComboBox* list, const char* file);
    // The channel list of a sensor page: the channels of `site` with ODX_BLANK_ITEM first. No
    // channel registers user error 15 ("%1" the site) under `caller` and sets the error flag;
    // false then.
    bool FillSensorChanList(CComboBox* list, const CString& site, const char* caller);
    // Fills a sensor page's channel list and chooses `wanted` (ignoring case): the index chosen,
    // else the number of items; -1 when the list got no channel.
    int32_t SetSensorChanList(CComboBox* list, const CString& site, const CString& wanted,
                              const char* caller);
    // The item chosen in a sensor page's channel list into `field` (blanks trimmed). Choosing
    // ODX_BLANK_ITEM turns that first item into a single blank, chosen, and leaves the field
    // empty.
    static void TakeSensorChan(CComboBox* list, CString& field);
    // A field holding ODX_BLANK_ITEM or a single blank becomes empty.
    static void BlankClean(CString& field);

    // Replaces the kept channel names by the channels of the open database `db` (after a channel
    // was added). 0, or 1 with the error flag set.
    int16_t sRelistChannels(h_db db);

    // The plain "CURRINSTANCE", and an integer key of group "ORDILEX" written under its
    // explicit-instance name for that instance ("MODE" + instance, ...).
    int16_t sCurrentInstance() const;
    void SetInstanceKey(const char* key, int32_t value) const;

    // Places `page` at the stored left and top (its own size kept) unless the stored bottom is
    // the dummy; stores its rectangle.
    void PlacePage(CDialog& page) const;
    void StorePageRect(const CDialog& page);

    // The notifications a page's own push of its fields to the controls sends are not the
    // user's: handlers wrapped by Guarded skip them.
    std::function<void()> Guarded(std::function<void()> handler) {
        return [this, handler = std::move(handler)] {
            if (m_iPushing == 0) handler();
        };
    }
    // Fields to controls (UpdateData(FALSE)) without running the change handlers.
    void PushFields(CDialog& page) {
        ++m_iPushing;
        page.UpdateData(FALSE);
        --m_iPushing;
    }
    int m_iPushing = 0;
    // The page's own changes of its controls for the length of a scope (Guarded handlers skip
    // their notifications).
    class Quietly {
    public:
        explicit Quietly(CODXBase& page) : page_(page) { ++page_.m_iPushing; }
        ~Quietly() { --page_.m_iPushing; }
        Quietly(const Quietly&) = delete;
        Quietly& operator=(const Quietly&) = delete;

    private:
        CODXBase& page_;
    };

    h_ap m_hAP = nullptr;
    h_proj m_hProject = nullptr;
    h_ini m_hINI = nullptr;
    int16_t m_sErrorFile = 0;
    int16_t m_sErrorFlag = 0;
    int16_t m_sNextCount = 0;
    int32_t m_lSensorType = -1;
    int32_t m_lCoilSizeIndex = -1;
    int32_t m_lRect[4] = {GS_S4DM, GS_S4DM, GS_S4DM, GS_S4DM};  // left, top, right, bottom
    CString m_strTargetVDB;

private:
    h_vv m_hChanCache = nullptr;  // DB_SYMB_LST entries of the first channel listing
    bool m_bChansListed = false;
};

// Data exchange of a channel list: saving takes the chosen item's text (for an editable list
// with nothing chosen, the typed text); pushing chooses the item equal to the value, ignoring
// case (an editable list with none shows the value as typed text, another list chooses none).
void DDX_ChanList(CDataExchange* dx, int id, CString& value);

// The first item of every channel list of the sensor pages: choosing it leaves the channel empty.
constexpr const wchar_t* ODX_BLANK_ITEM = L"<BLANK>";

// The items of the differencing-method list, in index order.
extern const wchar_t* const kODXDifferenceMethods[3];
