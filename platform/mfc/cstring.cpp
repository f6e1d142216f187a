/*
 * Converts text between UTF-8 and wide characters, one wchar_t for each code point, and carries
 * out the longer operations of CString on its single wide string. Text that is not valid in either
 * direction becomes U+FFFD instead of stopping the conversion. The operations that change a string
 * work in place and mostly return it, so they can be chained, while the ones that cut out a part
 * return a new string and bring positions outside the text back into range. Case changes touch
 * ASCII letters only and do not depend on the locale.
 */
#include "platform/mfc/cstring.h"

#include <algorithm>
#include <cwchar>
#include <vector>

std::wstring WideFromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The length comes from the top bits of the first byte: 0xxxxxxx is 1, 110xxxxx is 2,
        // 1110xxxx is 3, 11110xxx is 4. A continuation byte or any other value gives 0 and is
        // invalid.
        const int n = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
        // Keeps the payload bits of the first byte; each further byte adds six. C3 A9 starts with
        // 3 and gives 3 * 64 + 0x29 = 0xE9.
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        // A sequence cut off by the end of the text fails here, before its missing bytes would be
        // read.
        bool ok = n > 0 && i + size_t(n) <= text.size();
        for (int k = 1; ok && k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + size_t(k)]);
            ok = (d >> 6) == 2;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not text.
        static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin holds the smallest value that needs n bytes: C0 80 decodes to 0, below 0x80, and is
        // refused.
        ok = ok && cp >= kMin[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        out += ok ? static_cast<wchar_t>(cp) : static_cast<wchar_t>(0xFFFD);
        // After an error only one byte is skipped, so a valid character right behind it is still
        // read. E2 82 at the end of the text gives two U+FFFD.
        i += ok ? size_t(n) : 1;
    }
    return out;
}

std::string Utf8FromWide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        char32_t cp = static_cast<char32_t>(w);
        // A negative wchar_t has become a huge value by the cast and is caught here too.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC gives E2 82 AC.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

void CString::Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(const wchar_t* format, va_list args) {
    if (!format) return Empty();
    // Formatting goes into a separate buffer, so an argument may point to this string's own text;
    // s_ changes only once the result is complete.
    std::vector<wchar_t> buf(256);
    for (;;) {
        // Each try uses up its argument list, so every round works on a fresh copy.
        va_list copy;
        va_copy(copy, args);
        const int n = std::vswprintf(buf.data(), buf.size(), format, copy);
        va_end(copy);
        if (n >= 0 && size_t(n) < buf.size()) {
            s_.assign(buf.data(), size_t(n));
            return;
        }
        // vswprintf does not say how much room it needs, and reports a short buffer and a bad
        // character alike as negative. The buffer grows fourfold from 256 to 1048576 characters; a
        // failure at that size leaves the string empty.
        if (buf.size() >= (1u << 20)) {  // a format that never fits (or an encoding error)
            s_.clear();
            return;
        }
        buf.resize(buf.size() * 4);
    }
}

int CString::CompareNoCase(const wchar_t* text) const {
    // Works on copies, so neither text is changed; a null `text` compares as empty.
    CString a(*this), b(text);
    return a.MakeLower().Compare(b.MakeLower());
}

CString& CString::MakeUpper() {
    for (wchar_t& c : s_)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return *this;
}

CString& CString::MakeLower() {
    for (wchar_t& c : s_)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return *this;
}

namespace {
bool blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }
}  // namespace

CString& CString::TrimLeft() {
    s_.erase(s_.begin(), std::find_if_not(s_.begin(), s_.end(), blank));
    return *this;
}

CString& CString::TrimRight() {
    // base() of the reverse position is the place just behind the last non-blank character. In a
    // text of blanks only it is the beginning, and everything goes.
    s_.erase(std::find_if_not(s_.rbegin(), s_.rend(), blank).base(), s_.end());
    return *this;
}

CString& CString::Trim() { return TrimLeft().TrimRight(); }

CString CString::Left(int count) const {
    return CString(s_.substr(0, size_t(std::clamp(count, 0, GetLength()))));
}

CString CString::Right(int count) const {
    const int n = std::clamp(count, 0, GetLength());
    return CString(s_.substr(size_t(GetLength() - n)));
}

CString CString::Mid(int first, int count) const {
    first = std::clamp(first, 0, GetLength());
    // A negative count means the rest. Mid(4, 10) of "abcdef" takes min(10, 2) characters, "ef".
    const int n = count < 0 ? GetLength() - first : std::min(count, GetLength() - first);
    return CString(s_.substr(size_t(first), size_t(n)));
}

int CString::Find(const wchar_t* sub, int start) const {
    // A start equal to the length is allowed: an empty `sub` is found there, anything else gives
    // -1.
    if (!sub || start < 0 || start > GetLength()) return -1;
    const size_t at = s_.find(sub, size_t(start));
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CString::Find(wchar_t c, int start) const {
    if (start < 0 || start > GetLength()) return -1;
    const size_t at = s_.find(c, size_t(start));
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CString::Replace(const wchar_t* from, const wchar_t* to) {
    // An empty `from` would match at every position, so it replaces nothing.
    if (!from || !*from) return 0;
    // Copied first, since either pointer may lead into s_, which changes in the loop.
    const std::wstring f(from), t(to ? to : L"");
    int n = 0;
    // The search goes on behind the inserted text, so replacing "a" by "aa" comes to an end.
    for (size_t at = s_.find(f); at != std::wstring::npos; at = s_.find(f, at + t.size())) {
        s_.replace(at, f.size(), t);
        ++n;
    }
    return n;
}
