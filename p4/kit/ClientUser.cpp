/*
 * Routes errors and records into the text callbacks, so a subclass that overrides just OutputError
 * and OutputInfo still sees both. The remaining defaults do nothing, empty the answer or report
 * E_FAILED through the caller's Error.
 */
#include "p4/kit/ClientUser.h"

#include <string>

void ClientUser::InputData(StrBuf* buffer, Error*) {
  if (buffer) buffer->Clear();
}

void ClientUser::HandleError(Error* e) {
  if (!e) return;
  StrBuf text;
  e->Fmt(&text);
  // The pointer belongs to the local buffer, so an override must copy the text to keep it.
  OutputError(text.Text());
}

void ClientUser::OutputError(const char*) {}
void ClientUser::OutputInfo(char, const char*) {}
void ClientUser::OutputBinary(const char*, int) {}
void ClientUser::OutputText(const char*, int) {}

void ClientUser::OutputStat(StrDict* record) {
  if (!record) return;
  std::string name, value;
  // GetVar returns false past the last variable, which ends the loop. A variable "rev" with value
  // "3" arrives as "rev 3" at level '0'.
  for (int i = 0; record->GetVar(i, name, value); ++i) OutputInfo('0', (name + " " + value).c_str());
}

void ClientUser::Prompt(const StrPtr&, StrBuf& response, int, Error*) { response.Clear(); }
void ClientUser::ErrorPause(const char*, Error*) {}

void ClientUser::Edit(const char* file, Error* e) {
  if (e) e->Set(E_FAILED, EV_CLIENT, "No editor is available to edit '%s'.", file ? file : "");
}

void ClientUser::Diff(const char* left, const char* right, int, const char*, Error* e) {
  if (e)
    e->Set(E_FAILED, EV_CLIENT, "No diff program is available for '%s' and '%s'.", left ? left : "",
           right ? right : "");
}

void ClientUser::Merge(const char*, const char*, const char*, const char* result, Error* e) {
  if (e) e->Set(E_FAILED, EV_CLIENT, "No merge program is available for '%s'.", result ? result : "");
}

void ClientUser::Help(const char* const*) {}
void* ClientUser::File(int) { return nullptr; }
void ClientUser::Finished() {}
