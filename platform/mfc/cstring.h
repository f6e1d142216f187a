// Wide text of the module's windows, and its conversion from and to the UTF-8 of workspace
// values and database names.
//
// CString holds wide text (one wchar_t per Unicode code point). It converts to const wchar_t*
// where a control takes text, and from and to UTF-8 with FromUtf8 and ToUtf8; invalid UTF-8
// bytes become U+FFFD.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// UTF-8 to wide text and back.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

class CString {
public:
    CString() = default;
    CString(const wchar_t* text) : s_(text ? text : L"") {}
    CString(const wchar_t* text, int count) : s_(text ? std::wstring(text, size_t(count)) : L"") {}
    CString(std::wstring text) : s_(std::move(text)) {}
    static CString FromUtf8(std::string_view text) { return CString(WideFromUtf8(text)); }
    std::string ToUtf8() const { return Utf8FromWide(s_); }

    operator const wchar_t*() const { return s_.c_str(); }
    const wchar_t* GetString() const { return s_.c_str(); }
    const std::wstring& str() const { return s_; }
    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    wchar_t GetAt(int i) const { return s_.at(size_t(i)); }
    wchar_t operator[](int i) const { return s_.at(size_t(i)); }

    CString& operator=(const wchar_t* text) {
        s_ = text ? text : L"";
        return *this;
    }
    CString& operator+=(const CString& other) {
        s_ += other.s_;
        return *this;
    }
    CString& operator+=(const wchar_t* text) {
        if (text) s_ += text;
        return *this;
    }
    CString& operator+=(wchar_t c) {
        s_ += c;
        return *this;
    }
    friend CString operator+(CString a, const CString& b) { return a += b; }
    friend CString operator+(CString a, const wchar_t* b) { return a += b; }
    friend CString operator+(const wchar_t* a, const CString& b) { return CString(a) += b; }
    bool operator==(const CString& other) const { return s_ == other.s_; }
    bool operator==(const wchar_t* text) const { return s_ == (text ? text : L""); }

    // printf-style formatting (wide format: %d, %.2f, %s for wide text, %hs for UTF-8/ASCII).
    void Format(const wchar_t* format, ...);
    void FormatV(const wchar_t* format, va_list args);
    int Compare(const wchar_t* text) const { return s_.compare(text ? text : L""); }
    // Comparison without regard to the case of ASCII letters.
    int CompareNoCase(const wchar_t* text) const;
    // ASCII letters only, as names are matched.
    CString& MakeUpper();
    CString& MakeLower();
    // Blanks (space, tab, CR, LF) removed at the ends.
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first, int count = -1) const;
    // Index of the first `sub` (or character) at or after `start`; -1 when there is none.
    int Find(const wchar_t* sub, int start = 0) const;
    int Find(wchar_t c, int start = 0) const;
    // Replaces every `from` by `to`; the number replaced.
    int Replace(const wchar_t* from, const wchar_t* to);

private:
    std::wstring s_;
};
