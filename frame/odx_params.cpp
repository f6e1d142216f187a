// The parameter record of an analysis instance and its copies to and from the first set-up page.
#include "frame/vexocsordilex.h"

#include "host/sys.h"
#include "ordilexutil/odxtext.h"

#include <cstdio>
#include <cstring>

namespace {

// Ends the text at its first byte and leaves the old bytes behind it, so records must be compared
// as strings, not as raw memory.
template <size_t N>
void clear(char (&s)[N]) {
    s[0] = '\0';
}

// The size passed on is the number of wide characters in the array, not its size in bytes.
template <size_t N>
void to_wide(const char* in, wchar_t (&out)[N]) {
    ODXWideFromUTF8(in, out, static_cast<int32_t>(N));
}

// A null input becomes an empty text; constructing a std::wstring from a null pointer would be
// undefined.
template <size_t N>
void to_utf8(const wchar_t* in, char (&out)[N]) {
    ODXUTF8FromWide(in ? std::wstring(in) : std::wstring(), out, static_cast<int32_t>(N));
}

}  // namespace

// Puts the record into its "nothing read yet" state; a null pointer is ignored. Callers must set
// currInstance themselves, and the offsets of a new local record are indeterminate until
// LoadCoilOffsets has filled those of the first nCoils coils.
void InitParamsODX(STRUCT_ODXPARAMS* p) {
    if (!p) return;
    clear(p->vdb);
    p->chronological = 1;
    clear(p->map);
    clear(p->grd);
    clear(p->targetVdb);
    clear(p->xChan);
    clear(p->yChan);
    clear(p->altChan);
    clear(p->alt);
    for (auto& s : p->senChan) clear(s);
    clear(p->targetGroup);
    clear(p->targetId);
    clear(p->startIndex);
    p->declination = p->inclination = p->fieldStrength = p->altitude = GS_R8DM;
    p->date = p->latitude = p->longitude = GS_R8DM;
    p->coilSep = p->coilHeight = GS_R8DM;
    p->coilSize = -1;
    clear(p->pitch);
    clear(p->roll);
    clear(p->yaw);
    p->fitFlag = 0;
    p->orientation = 0;
    p->nCoils = 1;
    clear(p->coilChan);
    // The coil offset tables are left as they are.
    p->nStartModels = p->maxIterStartModels = p->maxIterFinalModels = GS_S4DM;
    p->allowableBoundsViolation = GS_S4DM;
    p->k1k2 = p->percentage = GS_R8DM;
    p->nDifferentMethods = 0;
    // With this default an analysis whose method text is never replaced is fitted by UBC when the
    // Add/Review window is opened.
    std::snprintf(p->inversionMethod, sizeof p->inversionMethod, "%s", "UBC");
    // Unset has to be -1, because 0 already means the magnetometer.
    p->sensorType = -1;
    p->guiLeft = p->guiTop = p->guiRight = p->guiBottom = GS_S4DM;
    p->searchRadius = GS_R8DM;
    // The current instance is not set here.
    p->status = 0;
    p->projection = 0;
}

// Fills the page from the record, but first corrects the record itself, so the caller's copy
// changes too when a value is out of range.
void SetDefaultsInClassODX(STRUCT_ODXPARAMS* p, STRUCT_ODXPAGEFIELDS* page) {
    if (!p || !page) return;
    bool repaired = false;
    // The first page offers the four base types only.
    if (p->sensorType < 0 || p->sensorType > 3) {
        // Type 12, which the Add/Review launch accepts, also ends here and becomes -1.
        p->sensorType = -1;
        repaired = true;
    }
    if (p->projection != 0 && p->projection != 1) {
        p->projection = 0;
        repaired = true;
    }
    // A record that needed a correction loses its stored window rectangle as well; a valid one
    // keeps it.
    if (repaired) p->guiLeft = p->guiTop = p->guiRight = p->guiBottom = GS_S4DM;
    page->sensorType = p->sensorType;
    to_wide(p->vdb, page->vdb);
    to_wide(p->targetVdb, page->targetVdb);
    to_wide(p->altChan, page->altChan);
    // Only the first sensor channel has a place on the page.
    to_wide(p->senChan[0], page->senChan0);
    to_wide(p->targetGroup, page->targetGroup);
    to_wide(p->targetId, page->targetId);
    to_wide(p->alt, page->alt);
    page->latitude = p->latitude;
    page->longitude = p->longitude;
    page->altitude = p->altitude;
    page->inclination = p->inclination;
    page->declination = p->declination;
    page->fieldStrength = p->fieldStrength;
    page->date = p->date;
    page->projection = p->projection;
    page->guiLeft = p->guiLeft;
    page->guiTop = p->guiTop;
    page->guiRight = p->guiRight;
    page->guiBottom = p->guiBottom;
    page->searchRadius = p->searchRadius;
    // The page shows and reads the survey date as day/month/year (dGetDataDBL), the form of
    // today's date on the page too.
    char date[64] = GS_DUMMY_TEXT;
    int32_t y = 0, m = 0, d = 0;
    // The dummy text stays when there is no date or it cannot be split. Otherwise the numbers are
    // written without leading zeros: 7 March 2021 gives 7/3/2021.
    if (p->date != GS_R8DM && sBreakDate_SYS(p->date, &y, &m, &d) == 0)
        std::snprintf(date, sizeof date, "%d/%d/%d", static_cast<int>(d), static_cast<int>(m),
                      static_cast<int>(y));
    to_wide(date, page->dateText);
}

// Takes back less than SetDefaultsInClassODX hands out: the target database, projection, search
// radius and date text of the page are not read here.
void GetDefaultsFromClassODX(STRUCT_ODXPARAMS* p, const STRUCT_ODXPAGEFIELDS* page) {
    if (!p || !page) return;
    p->sensorType = page->sensorType;
    to_utf8(page->vdb, p->vdb);
    to_utf8(page->targetGroup, p->targetGroup);
    to_utf8(page->targetId, p->targetId);
    p->status = page->status;
    p->guiLeft = page->guiLeft;
    p->guiTop = page->guiTop;
    p->guiRight = page->guiRight;
    p->guiBottom = page->guiBottom;
    // The two lists are paired by position. A dummy on the page means no value was entered and
    // keeps the record's own: with a stored latitude of 45.5 and a dummy on the page, 45.5 stays.
    const double* from[] = {&page->latitude, &page->longitude, &page->altitude,
                            &page->inclination, &page->declination, &page->fieldStrength,
                            &page->date};
    double* to[] = {&p->latitude, &p->longitude, &p->altitude, &p->inclination,
                    &p->declination, &p->fieldStrength, &p->date};
    for (int i = 0; i < 7; ++i)
        if (*from[i] != GS_R8DM) *to[i] = *from[i];
    // An empty channel text keeps the stored sensor channel, unlike the altitude texts below,
    // which are overwritten in any case.
    if (page->senChan0[0]) to_utf8(page->senChan0, p->senChan[0]);
    to_utf8(page->altChan, p->altChan);  // emptied when the page's text is empty
    to_utf8(page->alt, p->alt);
}
