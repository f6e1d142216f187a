// Elements of the host's typed data: sizes, dummies and conversions between element types.
// Vectors, arrays and database series all store elements packed in their type's native
// little-endian layout; these routines are the one place that knows the types.
#pragma once

#include "host/host_base.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Series blobs are stored little-endian and copied as they are; a big-endian port would add the
// byte swaps here.
static_assert(std::endian::native == std::endian::little, "element layout assumes little-endian");

namespace vexo::data {

// True for a known element type (0..7, or text of 1..65535 bytes).
bool valid_type(int32_t type);
inline bool is_text(int32_t type) { return type < 0; }
inline size_t element_size(int32_t type) { return static_cast<size_t>(lElementSize_GS(type)); }

// Writes `count` dummies of `type` at `dst` (text: all bytes 0).
void fill_dummy(int32_t type, void* dst, size_t count);
// True when the element at `p` is the dummy of its type (an empty text).
bool is_dummy(int32_t type, const void* p);
// The element at `p` as a double (dummy for a dummy, unparsable or empty text).
double to_double(int32_t type, const void* p);
// Stores `v` at `p` in `type`: integers rounded half away from zero, out-of-range and
// non-finite values and the double dummy give the type's dummy; text gets the number's text.
void from_double(int32_t type, void* p, double v);
// Text of the element at `p`: numbers with up to 15 significant digits (floats 7), the dummy as
// "" ; text elements up to their first NUL.
std::string to_text(int32_t type, const void* p);
// Stores text at `p`: a text element gets a bounded, NUL-padded copy; a number the parsed value
// ("" and "*" are dummies, text that is not a number is a dummy).
void from_text(int32_t type, void* p, std::string_view text);
// Converts `count` elements of `src_type` at `src` into `dst_type` at `dst` (no overlap unless the
// types are equal).
void convert(int32_t src_type, const void* src, int32_t dst_type, void* dst, size_t count);

// Parses a whole number text (blanks around allowed). False for empty, "*", trailing garbage,
// non-finite values. Used by the text conversions and the survey reader.
bool parse_number(std::string_view text, double& v);
// Shortest text that reads back as the same double (dummy as "*" when `dummy_text` is set).
std::string format_double(double v);

// Bounded, NUL-terminated copy cut at a UTF-8 character boundary; false when truncated or there
// is no buffer.
bool copy_text(std::string_view text, char* buffer, int32_t size);
// ASCII case-insensitive equality and wildcard match ("*" any run, "?" one character).
bool iequals(std::string_view a, std::string_view b);
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace vexo::data
