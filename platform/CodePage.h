// Code pages over iconv with Windows' behaviour, the language to code page
// table, and the one case fold that every comparison ignoring case uses.
#pragma once

#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace Win {

enum : UINT {
  CP_ACP = 0,
  CP_OEMCP = 1,
  CP_THREAD_ACP = 3,
  CP_UTF8 = 65001,
};

enum : DWORD {
  MB_ERR_INVALID_CHARS = 0x00000008,
  WC_NO_BEST_FIT_CHARS = 0x00000400,
};

// The process ANSI code page: KVX_ANSI_CODEPAGE, else 1252.
UINT GetACP();
// CP_ACP and CP_THREAD_ACP resolve to GetACP(); anything else is itself.
UINT ResolveCodePage(UINT codePage);
// True when the layer can convert this code page.
bool IsValidCodePage(UINT codePage);

// As on Windows: srcLength -1 takes the text up to and including its
// terminator; dstSize 0 asks for the size. Returns the count of units written
// (or needed), 0 with the last error set on failure (ERROR_INSUFFICIENT_BUFFER,
// ERROR_INVALID_PARAMETER for an unknown code page, ERROR_NO_UNICODE_TRANSLATION
// with MB_ERR_INVALID_CHARS). Bytes that do not convert become '?'.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLength, WCHAR* dst, int dstSize);
// Characters that the code page lacks become defaultChar ("?" when null) and
// set *usedDefault.
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int srcLength, char* dst, int dstSize,
                        const char* defaultChar, BOOL* usedDefault);

// Whole-string helpers on top of the two above.
std::u16string ToUtf16(std::string_view text, UINT codePage);
std::string FromUtf16(std::u16string_view text, UINT codePage, bool* usedDefault = nullptr);
std::string ToUtf8(std::string_view text, UINT codePage);
std::string FromUtf8(std::string_view utf8, UINT codePage, bool* usedDefault = nullptr);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);
// True when no byte of the text is above 0x7F (the same in every code page).
bool IsAscii(std::string_view text);

// The default ANSI code page of a locale, as GetLocaleInfoA(LOCALE_IDEFAULTANSICODEPAGE)
// gives it: 1252 for 1033, 1031, 1036; 932 for 1041; 949 for 1042; and so on.
// 0 when the locale is unknown. A primary language id (low 10 bits only)
// is taken as its default sublanguage.
UINT GetCodePageForLocale(LANGID language);

// The locale of the thread: the first language whose ANSI code page is the
// process's one, English (1033) first, then the primary languages in order
// with their default sublanguage; 1033 when none matches.
LANGID GetThreadLocale();

// Is this byte a lead byte of a double-byte character in the code page.
bool IsDBCSLeadByteEx(UINT codePage, BYTE byte);
// The next character of a multibyte text (never past its end).
const char* CharNextExA(UINT codePage, const char* current);

// The case fold: the text converted with the code page, each character
// upper-cased by the simple Unicode mapping.
std::u16string FoldCase(std::string_view text, UINT codePage);
// FoldCase into out, whose room is kept from call to call.
void FoldCaseInto(std::string_view text, UINT codePage, std::u16string& out);
char16_t FoldChar(char16_t c);
// Compares two texts of one code page ignoring case: <0, 0, >0.
int CompareNoCase(std::string_view a, std::string_view b, UINT codePage);
inline int CompareNoCase(std::string_view a, std::string_view b) { return CompareNoCase(a, b, CP_ACP); }

}  // namespace Win
