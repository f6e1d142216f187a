// A small dialog of the kind the module's windows are, used to drive the dialog layer: every
// kind of control, data exchange, a picture area painted with a device context, mouse moves
// mapped to site coordinates, a spin stepping rows, a timer, a question, a nested dialog, and a
// second base class beside the dialog base.
#pragma once

#include "platform/dc/dc.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/msgbox.h"

// Control ids.
enum {
    ID_SITE = 101,
    ID_WINDOW = 102,
    ID_PASSES = 103,
    ID_SENSOR = 104,
    ID_CHANNEL = 105,
    ID_TARGETS = 106,
    ID_RESIDUAL = 107,
    ID_ADD = 108,
    ID_REVIEW = 109,
    ID_INSIDE = 110,
    ID_OUTSIDE = 111,
    ID_MAP = 120,
    ID_ROWSPIN = 121,
    ID_ROW = 122,
    ID_CURSOR = 123,
    ID_REFIT = 130,
    ID_ASK = 131,
    ID_DETAILS = 132,
    ID_ANSWER = 133,
};

// The second base: state shared by a family of dialogs, no virtual functions.
struct ExampleBase {
    int error_flag = 0;
    int row = 0;
    int ticks = 0;
};

class ExampleDialog : public CDialog, public ExampleBase {
public:
    ExampleDialog();

    // Fields exchanged with the controls.
    CString site;
    double window_size = 5.0;  // metres
    int passes = 4;
    int sensor = -1;  // index in the sensor list
    CString channel;
    int residual = BST_UNCHECKED;
    int mode = 0;  // 0 Add, 1 Review
    int side = 1;  // 0 Inside, 1 Outside
    // Site extent shown in the picture area, metres (easting, northing).
    double xmin = 500000.0, xmax = 500020.0, ymin = 4100000.0, ymax = 4100015.0;
    CPoint last_move{-1, -1};
    int details_result = 0;

    static constexpr CRect kMapRect{20, 160, 220, 310};  // the picture area, client pixels

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnPaint() override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnTimer(UINT_PTR id) override;

private:
    void OnAsk();
    void OnDetails();
    LRESULT OnRowSpin(int pos, int delta);
};

// Draws what the picture area shows (its own coordinates start at `r`'s corner).
void PaintMap(CDC& dc, const CRect& r);

// The nested dialog: one number.
class DetailsDialog : public CDialog {
public:
    DetailsDialog();
    int order = 1;

protected:
    void DoDataExchange(CDataExchange* dx) override;
};
