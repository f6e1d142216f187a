// Target identifiers: the number of an identifier text, the walk over an identifier channel of
// any element type (integers, floating values, texts) as 32-bit identifiers, and the largest,
// smallest or a wanted identifier of such a channel. Shared by the target and subset databases,
// the extraction and the review dialogs.
#pragma once

#include <cstdint>

#include "host/host_base.h"

// The number of an identifier text: the decimal value of its first token (tokens separated by
// blanks and "_"; "12_a" gives 12, "T12" 0). No token registers user error 13 ("%1" the text),
// sets the dummy and returns 1.
int16_t sGetIDNumber(h_ap ap, const char* text, int32_t* id);
// The largest identifier (at least 0) of the first `count` elements of the vector behind `it`
// (element type `type`, as lNextIDValueODX reads it). 1 when a text identifier has no token.
int16_t sGetMaxID(h_ap ap, int32_t type, int32_t count, h_vvv it, int32_t* maximum);
// Over the first `count` identifiers in row order: for `wanted` >= 0 the row of its first
// occurrence (-1 when absent); for -1 the largest identifier (at least -1); for -2 the smallest
// defined one (the dummy when there is none). 1 with the dummy for a count of 0 or less, another
// negative `wanted`, or a text identifier without a token.
int16_t sGetMaxIDVV(h_ap ap, int32_t type, h_vvv it, int32_t count, int32_t wanted,
                    int32_t* result);
// Reads the next element of the walk of `it` (element type `type`) as a 32-bit identifier into
// `id`, as lNextIDValueODX does. 0 when read; 1 for a text without a token (user error 13
// registered, `id` the dummy); -1 at the end of the walk or for a type code of 8 or more.
int16_t sODXReadNextID(h_ap ap, int32_t type, h_vvv it, int32_t* id);
// The next element of the walk of `it` (an identifier vector of element type `type`) as a 32-bit
// integer: integers as they are, single and double truncated toward zero, text parsed by
// sGetIDNumber. A dummy, a value outside the 32-bit range or an unparsable text gives
// the integer dummy; a type code of 8 or more, or the end of the walk, gives -1.
int32_t lNextIDValueODX(h_ap ap, int32_t type, h_vvv it);
