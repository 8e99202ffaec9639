/*
 * Gathers a command's replies in strings that keep growing until the setters empty them, so the
 * owner resets them between commands. Each piece is stored with a newline before it.
 */
#include "p4/zqclientuser.h"

#include <cstring>

#include "p4/zqp4api.h"

namespace {
const int kLineOutputStat = 95;
}

void ZQClientUser::InputData(StrBuf* buffer, Error*) {
  if (!buffer) return;
  buffer->Clear();
  buffer->Set(input_);
}

void ZQClientUser::HandleError(Error* e) {
  if (!e) return;
  // Saved before the update so that OutputError, called through the base class below, can undo it.
  previousError_ = currentError_;
  if (e->GetSeverity() > currentError_.GetSeverity()) currentError_ = *e;
  ClientUser::HandleError(e);
}

void ZQClientUser::OutputError(const char* text) {
  if (!text) text = "";
  // Tests the error HandleError has just stored. After an earlier E_FAILED of another kind the
  // warning does not replace it, so the text is logged as an error and the failure stays.
  if (currentError_.GetSeverity() >= E_WARN && currentError_.GetGeneric() == EV_EMPTY &&
      std::strstr(text, "file(s) up-to-date.")) {
    OutputInfo('0', text);
    currentError_ = previousError_;
    return;
  }
  log_ += "\nerror: ";
  log_ += text;
  errors_ += "\n";
  errors_ += text;
  output_ += "\n";
  output_ += text;
}

void ZQClientUser::OutputInfo(char, const char* text) {
  if (!text) text = "";
  log_ += "\ninfo:  ";
  log_ += text;
  output_ += "\n";
  output_ += text;
}

void ZQClientUser::OutputText(const char* data, int length) {
  std::string text = data && length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
  log_ += "\ntext:  " + text;
  output_ += "\n" + text;
}

void ZQClientUser::OutputStat(StrDict* record) {
  if (!statHandler_) throw ZQP4API::CZQP4API_OS_NO_INIT("zqclientuser", kLineOutputStat);
  statHandler_->HandleStat(record);
}
