/*
 * Builds an example window and a small nested one from static control tables and connects them to
 * handlers. The constructor only binds callbacks; opening the dialog fills the lists and starts a
 * timer, and DoDataExchange moves values between controls and public fields in both directions.
 * Painting goes through an off-screen bitmap, and mouse moves turn client pixels into site
 * coordinates using the same control rectangle. The row and tick counters live in the second base
 * class.
 */
#include "example_dialog.h"

namespace {

// Each row gives id, kind, text, x, y, width, height and optional flags. The ID_MAP row must agree
// with kMapRect, which stores edges instead of sizes: 20 + 200 = 220 and 160 + 150 = 310.
const DLG_ITEM kItems[] = {
    {IDC_STATIC, DLG_GROUP, L"Site", 8, 4, 404, 146},
    {IDC_STATIC, DLG_STATIC, L"Site database name:", 16, 24, 130, 20},
    {ID_SITE, DLG_EDIT, L"", 150, 22, 250, 22},
    {IDC_STATIC, DLG_STATIC, L"Window size:", 16, 52, 130, 20},
    {ID_WINDOW, DLG_EDIT, L"", 150, 50, 80, 22},
    {IDC_STATIC, DLG_STATIC, L"Passes:", 240, 52, 60, 20},
    {ID_PASSES, DLG_EDIT, L"", 300, 50, 100, 22, DLG_NUMBER},
    {IDC_STATIC, DLG_STATIC, L"Sensor type:", 16, 80, 130, 20},
    {ID_SENSOR, DLG_COMBO, L"", 150, 78, 120, 24, DLG_SORT},
    {ID_CHANNEL, DLG_COMBOEDIT, L"", 280, 78, 120, 24, DLG_SORT},
    {ID_RESIDUAL, DLG_CHECK, L"Display residual field", 16, 110, 170, 22},
    {ID_ADD, DLG_RADIO, L"Add", 200, 110, 60, 22, DLG_GROUPSTART},
    {ID_REVIEW, DLG_RADIO, L"Review", 260, 110, 70, 22},
    {ID_INSIDE, DLG_RADIO, L"Inside", 200, 128, 60, 20, DLG_GROUPSTART},
    {ID_OUTSIDE, DLG_RADIO, L"Outside", 260, 128, 70, 20},
    {ID_MAP, DLG_FRAME, L"", 20, 160, 200, 150},
    {ID_ROWSPIN, DLG_SPIN, L"", 224, 160, 18, 40},
    {ID_ROW, DLG_STATIC, L"Row: 0", 248, 170, 80, 20},
    {ID_TARGETS, DLG_LIST, L"", 340, 160, 72, 90, DLG_SORT},
    {ID_CURSOR, DLG_STATIC, L"", 248, 200, 160, 20},
    {ID_REFIT, DLG_BUTTON, L"ReFit", 248, 226, 80, 26, DLG_DISABLED},
    {ID_ASK, DLG_BUTTON, L"Ask", 248, 256, 80, 26},
    {ID_ANSWER, DLG_STATIC, L"", 334, 260, 80, 20},
    {ID_DETAILS, DLG_BUTTON, L"Details...", 248, 286, 80, 26},
    {IDOK, DLG_DEFBUTTON, L"OK", 240, 322, 80, 26},
    {IDCANCEL, DLG_BUTTON, L"Cancel", 330, 322, 80, 26},
};

const DLG_TEMPLATE kTemplate = {2900, L"Example window", 420, 356, kItems};

// The edit's id 3021 is repeated as a literal in DetailsDialog::DoDataExchange, so change both
// together.
const DLG_ITEM kDetailsItems[] = {
    {IDC_STATIC, DLG_STATIC, L"Trend order:", 10, 12, 90, 20},
    {3021, DLG_EDIT, L"", 100, 10, 60, 22},
    {IDOK, DLG_DEFBUTTON, L"OK", 10, 44, 70, 26},
    {IDCANCEL, DLG_BUTTON, L"Cancel", 90, 44, 70, 26},
};

const DLG_TEMPLATE kDetails = {3020, L"Trend Order", 180, 80, kDetailsItems};

}  // namespace

ExampleDialog::ExampleDialog() : CDialog(kTemplate) {
    BindClick(ID_ASK, [this] { OnAsk(); });
    BindClick(ID_DETAILS, [this] { OnDetails(); });
    // GetCurSel gives -1 with nothing selected, so ReFit, disabled in the table, becomes usable
    // only while a target is chosen.
    Bind(ID_TARGETS, LBN_SELCHANGE, [this] {
        GetDlgItem(ID_REFIT)->EnableWindow(GetControl<CListBox>(ID_TARGETS)->GetCurSel() >= 0);
    });
    BindDeltaPos(ID_ROWSPIN, [this](int pos, int delta) { return OnRowSpin(pos, delta); });
}

// Fills the lists before calling the base, which as in MFC loads the fields into the controls; a
// selection by index needs its entries to be there already.
BOOL ExampleDialog::OnInitDialog() {
    auto* sensors = GetControl<CComboBox>(ID_SENSOR);
    for (const wchar_t* s : {L"Mag", L"EM61", L"EM63", L"EM61-MarkII"}) sensors->AddString(s);
    auto* channels = GetControl<CComboBox>(ID_CHANNEL);
    for (const wchar_t* c : {L"Z_lower", L"Altitude", L"mag"}) channels->AddString(c);
    auto* targets = GetControl<CListBox>(ID_TARGETS);
    for (const wchar_t* t : {L"12", L"7", L"31"}) targets->AddString(t);
    SetTimer(1, 500);
    return CDialog::OnInitDialog();
}

void ExampleDialog::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, ID_SITE, site);
    DDX_Text(dx, ID_WINDOW, window_size);
    DDX_Text(dx, ID_PASSES, passes);
    DDX_CBIndex(dx, ID_SENSOR, sensor);
    DDX_CBString(dx, ID_CHANNEL, channel);
    DDX_Check(dx, ID_RESIDUAL, residual);
    // DDX_Radio takes the first button of a group and exchanges a zero-based index, so the
    // defaults mode 0 and side 1 check Add and Outside.
    DDX_Radio(dx, ID_ADD, mode);
    DDX_Radio(dx, ID_INSIDE, side);
}

void PaintMap(CDC& dc, const CRect& r) {
    // Four quadrants of a site grid, an anomaly, a polygon, two target crosses, a bump edge.
    const int mx = (r.left + r.right) / 2, my = (r.top + r.bottom) / 2;
    dc.FillSolidRect(CRect(r.left, r.top, mx, my), RGB(40, 80, 200));
    dc.FillSolidRect(CRect(mx, r.top, r.right, my), RGB(60, 170, 90));
    dc.FillSolidRect(CRect(r.left, my, mx, r.bottom), RGB(230, 200, 40));
    dc.FillSolidRect(CRect(mx, my, r.right, r.bottom), RGB(210, 60, 50));
    CBrush red(RGB(255, 0, 0));
    CPen outline(PS_SOLID, 1, RGB(0, 0, 0));
    // Only the first pen and brush handed back are kept, since those are the context's own; they
    // must be selected again before the local ones are destroyed.
    CPen* old_pen = dc.SelectObject(&outline);
    CBrush* old_brush = dc.SelectObject(&red);
    dc.Ellipse(mx - 30, my - 20, mx + 30, my + 20);
    const CPoint tri[] = {
        {r.left + 10, r.bottom - 10}, {r.left + 60, r.bottom - 60}, {r.left + 90, r.bottom - 15}};
    // Without a brush the triangle is only an outline and the quadrant stays visible through it.
    dc.SelectStockObject(NULL_BRUSH);
    dc.Polygon(tri, 3);
    CPen cross(PS_SOLID | PS_GEOMETRIC | PS_JOIN_BEVEL, 2, RGB(128, 128, 128));
    dc.SelectObject(&cross);
    for (CPoint p : {CPoint(r.left + 40, r.top + 30), CPoint(r.right - 35, r.top + 40)}) {
        dc.MoveTo(p.x - 8, p.y - 8);
        dc.LineTo(p.x + 8, p.y + 8);
        dc.MoveTo(p.x - 8, p.y + 8);
        dc.LineTo(p.x + 8, p.y - 8);
    }
    dc.SelectObject(old_pen);
    dc.SelectObject(old_brush);
    CRect edge = r;
    dc.DrawEdge(&edge, EDGE_BUMP, BF_RECT);
}

void ExampleDialog::OnPaint() {
    CPaintDC dc(this);
    // The map is drawn once into a bitmap and copied into the picture area, as a rendered map is.
    CBitmap image;
    image.CreateBitmap(kMapRect.Width(), kMapRect.Height());
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    CBitmap* old = memory.SelectObject(&image);
    PaintMap(memory, CRect(0, 0, kMapRect.Width(), kMapRect.Height()));
    const CRect r = GetItemRect(ID_MAP);
    dc.BitBlt(r.left, r.top, r.Width(), r.Height(), &memory, 0, 0, SRCCOPY);
    memory.SelectObject(old);
}

// last_move takes each position, but the coordinate text changes only inside the map and otherwise
// keeps its last value.
void ExampleDialog::OnMouseMove(UINT, CPoint p) {
    last_move = p;
    const CRect r = GetItemRect(ID_MAP);
    if (!r.PtInRect(p)) return;
    // With the default extent, pixel (120, 235) gives 500000 + 20 * 100 / 200 = 500010 and 4100000
    // + 15 * 75 / 150 = 4100007.5. Y is measured up from the bottom because pixels grow downwards
    // and northing upwards. Multiplying by the double extent first avoids an integer division that
    // would drop the fraction.
    const double x = xmin + (xmax - xmin) * (p.x - r.left) / r.Width();
    const double y = ymin + (ymax - ymin) * (r.bottom - p.y) / r.Height();
    CString text;
    text.Format(L"%.2f,%.2f", x, y);
    SetDlgItemText(ID_CURSOR, text);
}

void ExampleDialog::OnTimer(UINT_PTR id) {
    if (id == 1) ++ticks;
}

void ExampleDialog::OnAsk() {
    const int answer =
        MessageBox(L"Refit the selected target?", L"Refit", MB_YESNO | MB_ICONQUESTION);
    SetDlgItemText(ID_ANSWER, answer == IDYES ? L"yes" : L"no");
}

void ExampleDialog::OnDetails() {
    DetailsDialog details;
    details_result = static_cast<int>(details.DoModal());
}

// A nonzero result refuses the step, as for UDN_DELTAPOS. At row 0 a delta of -1 would give -1, so
// the message appears and row stays 0; a delta of 1 moves to row 1 and updates the label.
LRESULT ExampleDialog::OnRowSpin(int, int delta) {
    if (row + delta < 0) {
        MessageBox(L"Reached the top edge of the Y axis", L"Vertical stepping");
        return 1;
    }
    row += delta;
    CString text;
    text.Format(L"Row: %d", row);
    SetDlgItemText(ID_ROW, text);
    return 0;
}

DetailsDialog::DetailsDialog() : CDialog(kDetails) {}

void DetailsDialog::DoDataExchange(CDataExchange* dx) { DDX_Text(dx, 3021, order); }
