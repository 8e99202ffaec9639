// The kit's callback interface: what a command asks of its client and what
// it hands back. The defaults never touch the terminal: output is dropped,
// prompts get an empty answer, and editing or merging fails.
#pragma once

#include "p4/kit/Error.h"
#include "p4/kit/StrBuf.h"
#include "p4/kit/StrDict.h"

class ClientUser {
 public:
  virtual ~ClientUser() = default;

  virtual void InputData(StrBuf* buffer, Error* e);
  // Formats the error and passes the text to OutputError.
  virtual void HandleError(Error* e);
  virtual void OutputError(const char* text);
  virtual void OutputInfo(char level, const char* text);
  virtual void OutputBinary(const char* data, int length);
  virtual void OutputText(const char* data, int length);
  // Each variable of the record as an information line "key value".
  virtual void OutputStat(StrDict* record);
  virtual void Prompt(const StrPtr& message, StrBuf& response, int noEcho, Error* e);
  virtual void ErrorPause(const char* text, Error* e);
  virtual void Edit(const char* file, Error* e);
  virtual void Diff(const char* left, const char* right, int doPage, const char* flags, Error* e);
  virtual void Merge(const char* base, const char* leg1, const char* leg2, const char* result, Error* e);
  virtual void Help(const char* const* help);
  // The kit's file objects are not offered: always null.
  virtual void* File(int type);
  virtual void Finished();
};
