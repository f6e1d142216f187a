/*
 * Converts and edits text by plain byte tests, without a locale and with no state kept between
 * calls. Wide text bound for a fixed buffer is encoded in full and then goes through ODXCopyText,
 * so its cut falls between characters; UTF-8 bound for a wide buffer is decoded in full and then
 * cut by wchar_t count. Broken sequences do not stop a conversion: U+FFFD takes their place.
 */
#include "ordilexutil/odxtext.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void ODXCopyText(char* dst, int32_t size, const char* src) {
    if (!dst || size < 1) return;
    if (!src) src = "";
    size_t n = std::strlen(src);
    if (n > static_cast<size_t>(size - 1)) {
        // src[n] is the first byte dropped; while it is a continuation byte, the cut moves back to
        // its lead byte. With size 3, "aéb" (61 C3 A9 62) starts at n = 2, steps to 1 and gives
        // "a".
        n = static_cast<size_t>(size - 1);
        // Do not leave half of a multi-byte character at the end.
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
    }
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

void ODXTrimText(char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    size_t first = 0;
    while (first < n && IsBlank(text[first])) ++first;
    while (n > first && IsBlank(text[n - 1])) --n;
    // The ranges overlap, hence memmove; an all-blank text has first == n and becomes empty.
    std::memmove(text, text + first, n - first);
    text[n - first] = '\0';
}

bool bODXSameText(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    for (; *a && *b; ++a, ++b)
        if (LowerASCII(*a) != LowerASCII(*b)) return false;
    // Equal only if both texts ended together, so "m" does not match "metre".
    return *a == *b;
}

std::wstring ODXWideFromUTF8(const char* text) {
    std::wstring out;
    if (!text) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned char c = *p;
        // Continuation bytes the lead byte announces; -1 for a byte that cannot start a sequence.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra < 0) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            ++p;
            continue;
        }
        // The mask keeps the lead byte's payload: E2 82 AC gives 2, then 0x82, then 0x20AC.
        char32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
        int k = 1;
        for (; k <= extra; ++k) {
            // The terminating NUL fails this test too, so a sequence cut short never reads past
            // the end.
            if ((p[k] & 0xC0) != 0x80) break;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        if (k <= extra) {  // truncated sequence
            out.push_back(static_cast<wchar_t>(0xFFFD));
            // Resumes at the byte that broke the sequence, which may itself start a character.
            p += k;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        p += extra + 1;
    }
    return out;
}

void ODXWideFromUTF8(const char* text, wchar_t* dst, int32_t size) {
    if (!dst || size < 1) return;
    std::wstring w = ODXWideFromUTF8(text);
    size_t n = std::min(w.size(), static_cast<size_t>(size - 1));
    w.copy(dst, n);
    dst[n] = L'\0';
}

std::string ODXUTF8FromWide(const std::wstring& text) {
    std::string out;
    for (wchar_t w : text) {
        auto cp = static_cast<char32_t>(w);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

void ODXUTF8FromWide(const std::wstring& text, char* dst, int32_t size) {
    ODXCopyText(dst, size, ODXUTF8FromWide(text).c_str());
}
