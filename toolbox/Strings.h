// Text tools: formatting into std::string, resource strings, string-table
// blocks of modules and resource files, language ids, and the BSTR and
// VARIANT conversions of the exported interface.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "KvxVariant.h"
#include "platform/WinTypes.h"
#include "toolbox/VornOutput.h"

namespace VornToolbox {

// printf into out; the length, or a negative value with out emptied.
int Format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int FormatV(std::string& out, const char* format, va_list* args);
// Message inserts (%1, %2!d!); the length, or the negated system error code
// with out emptied.
int FormatWithInserts(std::string& out, const char* text, ...);
int FormatWithInsertsV(std::string& out, const char* text, va_list* args);

std::string MakeString(const char* text);
void AssignString(std::string& s, const char* text);
char* GetStringBuffer(std::string& s, uint32_t size);
void ReleaseStringBuffer(std::string& s, uint32_t length);
constexpr uint32_t npos = 0xFFFFFFFFu;

class StringBufferWriter {
 public:
  StringBufferWriter(std::string& target, uint32_t size) : target_(target), buffer_(GetStringBuffer(target, size)) {}
  ~StringBufferWriter() { ReleaseStringBuffer(target_, npos); }
  char* Buffer() const { return buffer_; }
  operator char*() const { return buffer_; }

 private:
  std::string& target_;
  char* buffer_;
};

// Multibyte comparison ignoring case of other with s (0 when equal).
int CompareNoCase(const std::string& s, const char* other);

// One block of a string-table resource.
struct StringBlock {
  uint32_t blockId = 0;
  uint16_t languageId = 0;
  Win::WCHAR* strings[16] = {};
};

// This module's string `id` in the output language.
void LoadResourceString(VornOutput* out, uint32_t id, std::string& text);
std::string LoadResourceString(uint32_t id);
void LoadStringFromResource(Win::HMODULE module, uint32_t stringId, char* buffer, uint32_t* size, uint16_t languageId);
StringBlock* LoadStringBlock(Win::HMODULE module, uint32_t blockId, uint16_t languageId);
void ParseStringBlock(const void* data, uint32_t size, StringBlock* block);
void DeleteStringBlock(StringBlock* block);
void SetString(StringBlock* block, uint32_t index, const char* text);
void GetString(StringBlock* block, uint32_t index, char* buffer, uint32_t* size);
// Writes the block in the resource format; returns the count of u16 written.
uint32_t SerializeStringBlock(const StringBlock* block, uint16_t* out);
uint32_t SerializedStringBlockSize(const StringBlock* block);
void WriteStringBlock(Win::HANDLE update, const StringBlock* block);
void UpdateStringBlock(const char* file, const StringBlock* block);
void UpdateResourceString(const char* file, uint32_t stringId, const char* text, uint16_t languageId);

uint16_t GetFullLanguageId(uint16_t languageId);
uint32_t GetCodePageForLangId(uint16_t languageId);

// Code page of BSTR conversions (the thread's ANSI code page until the
// developer language sets it).
void SetBstrCodePage(uint32_t codePage);
uint32_t GetBstrCodePage();
int ConvertStringToBstr(const char* text, BSTR* out, int length);
void InitVariant(VARIANT* v);
int ConvertStringToVariant(const char* text, VARIANT* v);
int ConvertStringToVariant(const std::string& text, VARIANT* v);
uint32_t ConvertVariantToString(const VARIANT* v, std::string* out);

}  // namespace VornToolbox
