// ZQClientUser: the callback object of the source-control wrapper. It keeps
// the worst error of the running command, every error line, a tagged log of
// what the server said and the plain output, and answers input requests.
#pragma once

#include <string>

#include "p4/kit/ClientUser.h"
#include "p4/kit/Error.h"

// Receives the tagged records of a command.
class ZQStatHandler {
 public:
  virtual ~ZQStatHandler() = default;
  virtual void HandleStat(StrDict* record) = 0;
};

class ZQClientUser : public ClientUser {
 public:
  void InputData(StrBuf* buffer, Error* e) override;
  // Keeps the worse error, then the kit's handling (which calls OutputError).
  void HandleError(Error* e) override;
  // An "up-to-date" warning is information, not a failure.
  void OutputError(const char* text) override;
  void OutputInfo(char level, const char* text) override;
  void OutputText(const char* data, int length) override;
  // Raises CZQP4API_OS_NO_INIT without a stat handler.
  void OutputStat(StrDict* record) override;
  void Finished() override {}

  Error& GetError() { return currentError_; }
  const std::string& GetLog() const { return log_; }
  const std::string& GetOutput() const { return output_; }
  const std::string& GetErrors() const { return errors_; }
  // A null text empties.
  void SetErrors(const char* text) { errors_ = text ? text : ""; }
  void SetLog(const char* text) { log_ = text ? text : ""; }
  void SetOutput(const char* text) { output_ = text ? text : ""; }
  void SetInput(const char* text) { input_ = text ? text : ""; }
  void SetStatHandler(ZQStatHandler* handler) { statHandler_ = handler; }

 private:
  Error currentError_;
  Error previousError_;
  std::string errors_;
  std::string log_;
  std::string output_;
  std::string input_;
  ZQStatHandler* statHandler_ = nullptr;
};
