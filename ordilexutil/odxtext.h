// Text helpers of the processing library: bounded copies into fixed buffers, blank trimming,
// case-insensitive comparison, and the conversion between the UTF-8 text of workspace values and
// database names and the wide text of dialogs and display strings.
#pragma once

#include <cstdint>
#include <string>

// Copies `src` (null = "") into `dst` of `size` bytes, always NUL-terminated; a text that does
// not fit is cut at a character boundary. Nothing happens when `dst` is null or `size` < 1.
void ODXCopyText(char* dst, int32_t size, const char* src);
// `text` without blanks (space, tab, CR, LF) at both ends, in place.
void ODXTrimText(char* text);
// ASCII case-insensitive equality of two NUL-terminated texts (null counts as "").
bool bODXSameText(const char* a, const char* b);

// UTF-8 to wide text (one wchar_t per code point); a malformed byte becomes U+FFFD.
std::wstring ODXWideFromUTF8(const char* text);
// The same into a wide buffer of `size` characters, cut to fit and NUL-terminated.
void ODXWideFromUTF8(const char* text, wchar_t* dst, int32_t size);
// Wide text to UTF-8, bounded and NUL-terminated as ODXCopyText.
void ODXUTF8FromWide(const std::wstring& text, char* dst, int32_t size);
std::string ODXUTF8FromWide(const std::wstring& text);
