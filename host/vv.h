// Typed vectors (h_vv) and the sequential vector reader (h_vvv).
//
// A vector is a resizable array of elements of one element type fixed at creation (host codes of
// host_base.h; negative = fixed-size text or record of that many bytes). Elements added by
// growing a vector are dummies (empty text). Numeric conversions between types map dummies to
// dummies, round floating values to the nearest integer (halves away from zero) and give the
// dummy for a value out of the target type's range. Text converts to numbers by parsing ("" and
// "*" are dummies, unparsable text is a dummy); numbers convert to text with up to 15 significant
// digits (a dummy to "").
//
// Vectors carry no application handle: failures return 1 (or 0 for a handle) without registering;
// callers register what they need (host error 20310 when a vector cannot be created).
#pragma once

#include "host/host_base.h"

// --- Vectors ---------------------------------------------------------------------------------
// Creates a vector of `type` and `len` elements (all dummies). 0 on a bad type, negative length or
// out of memory.
VEXO_API h_vv hCreat_VV(int32_t type, int32_t len);
// Destroys a vector (null ignored).
VEXO_API void Destr_VV(h_vv vv);
// Number of elements (0 for null).
VEXO_API int32_t Len_VV(h_vv vv);
// Changes the length; new elements are dummies.
VEXO_API void SetLn_VV(h_vv vv, int32_t len);
// Element type.
VEXO_API int32_t lGetType_VV(h_vv vv);

// Copies element `index` in the vector's own type (lElementSize_GS bytes) into `value`. 1 when
// the index is outside the vector.
VEXO_API int16_t GetE_VV(h_vv vv, int32_t index, void* value);
// Stores `value` (the vector's own type) as element `index`; an index past the end grows the
// vector (dummies between). 1 for a negative index.
VEXO_API int16_t SetE_VV(h_vv vv, int32_t index, const void* value);
// Element `index` converted to double (dummy outside the vector or for a dummy).
VEXO_API double dGetE_VV(h_vv vv, int32_t index);
// Stores a double as element `index` converted to the vector's type (grows as SetE_VV).
VEXO_API int16_t SetDE_VV(h_vv vv, int32_t index, double value);

// Sets every element to `value` converted to the vector's type.
VEXO_API void Fill_VV(h_vv vv, double value);
// Makes `dest` a copy of `src`: same length, values converted to dest's type.
VEXO_API void Copy_VV(h_vv dest, h_vv src);

// --- Sorting and reordering ----------------------------------------------------------------------
// Sort orders.
constexpr int16_t VV_SORT_ASCENDING = 0;
constexpr int16_t VV_SORT_DESCENDING = 1;
// Fills `index` (a 32-bit integer vector, resized to the key's length) with the element numbers of
// `key` in sort order. The sort is stable: equal keys keep their original order. Dummies (and
// empty texts) come after every defined value in either order. Text keys compare byte-wise.
VEXO_API int16_t sSortIndex1_VV(h_vv key, h_vv index, int16_t order);
// As sSortIndex1_VV over two to four keys: key 1 decides, each next key breaks the ties of the
// keys before it, each with its own order. The keys must have equal lengths.
VEXO_API int16_t sSortIndex2_VV(h_vv key1, h_vv key2, h_vv index, int16_t order1, int16_t order2);
VEXO_API int16_t sSortIndex3_VV(h_vv key1, h_vv key2, h_vv key3, h_vv index, int16_t order1,
                                int16_t order2, int16_t order3);
VEXO_API int16_t sSortIndex4_VV(h_vv key1, h_vv key2, h_vv key3, h_vv key4, h_vv index,
                                int16_t order1, int16_t order2, int16_t order3, int16_t order4);
// Reorders `vv` by `index` (any integer vector): new element i = old element index[i]. The vector
// takes the index's length. 1 (vv unchanged) when an index entry is outside the vector.
VEXO_API int16_t sIndexOrder_VV(h_vv index, h_vv vv);

// --- Dummies, masks, transforms --------------------------------------------------------------------
// Interpolation kinds for the dummies between defined values (`inside`) and beyond the first and
// last defined values (`edge`) of sInterp_VV.
constexpr int16_t VV_INTERP_NONE = 0;     // leave dummies
constexpr int16_t VV_INTERP_NEAREST = 1;  // nearest defined value (inside: the nearer neighbour,
                                          // ties to the earlier)
constexpr int16_t VV_INTERP_LINEAR = 2;   // straight line between neighbours / from the two
                                          // outermost defined values
constexpr int16_t VV_INTERP_CUBIC = 3;    // inside: natural cubic spline through all defined
                                          // values; edge: repeat the outermost defined value
// Fills dummies of a numeric vector, the element number serving as abscissa. A vector without
// two defined values is filled (edges) with its one value, or left as it is.
VEXO_API int16_t sInterp_VV(h_vv vv, int16_t inside, int16_t edge);

// Position of the first (`last` = 0) or last (`last` = 1) element that is defined (`dummy` = 0) or
// a dummy (`dummy` = 1); -1 when there is none.
VEXO_API int32_t lFindDum_VV(h_vv vv, int16_t last, int16_t dummy);
// Sets `vv` to dummy wherever `mask` is dummy; elements past the mask's end count as masked.
VEXO_API int16_t sMask_VV(h_vv vv, h_vv mask);
// vv = (vv + offset) * multiplier for every defined element.
VEXO_API int16_t sTrans_VV(h_vv vv, double offset, double multiplier);

// Edge handling of sConvFilt_VV.
constexpr int16_t VV_FILT_DUMMY = 0;       // an output whose window is incomplete is dummy
constexpr int16_t VV_FILT_RENORMALISE = 1; // missing points (off the ends or dummy) are left out
                                           // and the remaining weights rescaled to their sum
// Convolution filter: out[i] = sum_k c[k] * in[i + k - n/2] for an odd number n of coefficients.
// A dummy input at i gives a dummy output. `out` takes in's length (double values converted to
// out's type). `in` and `out` may be the same vector.
VEXO_API int16_t sConvFilt_VV(h_vv in, h_vv out, const double* coefficients, int32_t n,
                              int16_t edge);

// Interpolation kinds of sSpline2_VV.
constexpr int16_t VV_SPLINE_CUBIC = 0;   // natural cubic spline
constexpr int16_t VV_SPLINE_LINEAR = 1;  // piecewise linear
constexpr int16_t VV_SPLINE_AKIMA = 2;   // Akima spline (no overshoot at steps)
// Interpolates the function sampled as (x[i], y[i]) at the abscissae `xnew` into `ynew` (resized
// to xnew's length). Samples with a dummy x or y are left out; the rest are ordered by x and equal
// x are averaged. Abscissae outside [min x, max x] and dummy abscissae give dummies. Fewer than two
// distinct x: 1.
VEXO_API int16_t sSpline2_VV(h_vv x, h_vv y, h_vv xnew, h_vv ynew, int16_t kind);

// --- Block processing ----------------------------------------------------------------------------
// Callback of sFastProcessEx2_VV: processes `count` elements from element `first` on. `in[k]`
// points at the block of input k as doubles (dummies included); `out[k]` at the block of output k
// in that vector's own element type. A non-zero result stops the processing and is returned.
typedef int16_t (*VV_FAST_PROCESS)(void* user, int32_t first, int32_t count,
                                   const double* const* in, void* const* out);
// Runs `fn` over elements [first, first + count) of `n_in` input vectors (any numeric type,
// converted to double in blocks) writing `n_out` output vectors (grown to at least first + count
// elements). count -1 means to the end of the shortest input. At most 8 inputs and 8 outputs.
VEXO_API int16_t sFastProcessEx2_VV(VV_FAST_PROCESS fn, void* user, int32_t n_in, const h_vv* in,
                                    int32_t n_out, const h_vv* out, int32_t first, int32_t count);

// --- Sequential reader ------------------------------------------------------------------------------
// A reader walks the elements of one vector and hands out pointers to them (in the vector's own
// type, writable). Pointers stay valid until the vector is resized.
VEXO_API h_vvv hCreat_VVV(h_vv vv);
VEXO_API void Destr_VVV(h_vvv it);
// Starts a walk at element `first` over `count` elements (-1: to the end). 1 when `first` is
// outside the vector.
VEXO_API int16_t sStartNext_VVV(h_vvv it, int32_t first, int32_t count);
// The next element of the walk, null when the walk is over.
VEXO_API void* pNext_VVV(h_vvv it);
// Element `index` of the vector, null outside it.
VEXO_API void* pPoint_VVV(h_vvv it, int32_t index);
// Ends the walk (pNext_VVV then returns null until the next start).
VEXO_API void EndNext_VVV(h_vvv it);
