// Lookup tables: small comma-separated text tables with a header row (e.g. the unit table
// "Units.csv" of the host's data folders), loaded whole and searched by field and value.
//
// Format: the first non-empty line names the fields; every further non-empty line is one record
// with exactly as many fields. Fields are separated by ","; a field may be enclosed in double
// quotes (a quote inside is written twice) and may then hold commas. Blanks around fields are
// ignored. Field names and searched values are matched without regard to (ASCII) case.
#pragma once

#include "host/host_base.h"

typedef struct vexo_ltb_* h_ltb;

// Loads table `file` (a full path, e.g. from sFindFile_SYS). 0 on failure: a file that cannot be
// read registers host error 20104 ("%1" the file, "%2" the reason), a malformed line host error
// 10000 ("%1" the file and line, "%2" what is wrong), with `ap` when not null.
VEXO_API h_ltb hCreat_LTB(h_ap ap, const char* file);
// Destroys a table (null ignored).
VEXO_API void Destr_LTB(h_ltb ltb);
// Number of records (the header row not counted) and of fields; 0 for null.
VEXO_API int32_t lRecords_LTB(h_ltb ltb);
VEXO_API int32_t lFields_LTB(h_ltb ltb);
// Index of the field named `name`; -1 when there is none.
VEXO_API int32_t lFindField_LTB(h_ltb ltb, const char* name);
// Index of the first record whose field `field` equals `value` (case-insensitive, blanks around
// `value` ignored); -1 when there is none.
VEXO_API int32_t lFindRecord_LTB(h_ltb ltb, int32_t field, const char* value);
// Field `field` of record `record` as text (bounded, NUL-terminated) or as a double (the whole
// field must be a number). 1 for an index outside the table or, for the double, a field that is
// not a number (the value is then left unchanged).
VEXO_API int16_t sGetString_LTB(h_ltb ltb, int32_t record, int32_t field, char* value,
                                int32_t size);
VEXO_API int16_t sGetDouble_LTB(h_ltb ltb, int32_t record, int32_t field, double* value);
