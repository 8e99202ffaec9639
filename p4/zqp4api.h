// ZQP4API::CZQP4Api: the source-control wrapper. It connects to a server
// through the client kit, maps depot paths to client and local paths
// ("where") and brings files up to date ("sync"). Mode 0 closes the
// connection after every successful command; any other mode keeps it open.
// Failures are the ZQP4API exceptions below, thrown by value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "p4/kit/ClientApi.h"
#include "p4/kit/Error.h"
#include "p4/zqclientuser.h"
#include "sysinfo/IInstallerError.h"

namespace ZQP4API {

// The wrapper's errors: the code is also the string id; an error with an
// argument fills its debug message ("%1") with it.
class CZQP4ApiError : public ZQInstallerError::IInstallerError {
 public:
  bool FormatArg(uint32_t number, std::ostream& out) const override;
  const char* GetArgument() const { return argument_.c_str(); }

 protected:
  // argument null: the error has none.
  CZQP4ApiError(const char* file, int line, uint32_t code, const char* argument);

 private:
  std::string argument_;
  bool hasArgument_;
};

// The wrapper's members could not be allocated.
class CZQP4API_OUT_OF_MEMORY : public CZQP4ApiError {
 public:
  CZQP4API_OUT_OF_MEMORY(const char* file, int line) : CZQP4ApiError(file, line, 65999, "ConstructorCZQP4Api") {}
};
// The connection could not be opened; the argument names the port.
class CZQP4API_P4_OPEN_FAIL : public CZQP4ApiError {
 public:
  CZQP4API_P4_OPEN_FAIL(const char* file, int line, const char* text) : CZQP4ApiError(file, line, 66000, text) {}
};
// "where" failed or answered in a form that is not understood; the argument is
// the command's log.
class CZQP4API_GLDM_DISK_MAP_PROBLEM : public CZQP4ApiError {
 public:
  CZQP4API_GLDM_DISK_MAP_PROBLEM(const char* file, int line, const char* log) : CZQP4ApiError(file, line, 66001, log) {}
};
// A missing or invalid path; the argument names the operation.
class CZQP4API_INVALID_PARAMETER_NULL_EMPTY : public CZQP4ApiError {
 public:
  CZQP4API_INVALID_PARAMETER_NULL_EMPTY(const char* file, int line, const char* operation)
      : CZQP4ApiError(file, line, 66004, operation) {}
};
// "sync" failed; the argument is the command's log.
class CZQP4API_SY_SYNC_FAILED : public CZQP4ApiError {
 public:
  CZQP4API_SY_SYNC_FAILED(const char* file, int line, const char* log) : CZQP4ApiError(file, line, 66012, log) {}
};
// A tagged record arrived without a stat handler.
class CZQP4API_OS_NO_INIT : public CZQP4ApiError {
 public:
  CZQP4API_OS_NO_INIT(const char* file, int line) : CZQP4ApiError(file, line, 66015, nullptr) {}
};
// A path kind other than 0, 1 or 2; the argument is the kind.
class CZQP4API_GPFM_ENUM_PROBLEM : public CZQP4ApiError {
 public:
  CZQP4API_GPFM_ENUM_PROBLEM(const char* file, int line, int kind)
      : CZQP4ApiError(file, line, 66037, std::to_string(kind).c_str()) {}
};

class CZQP4Api {
 public:
  // Not connected yet. Raises CZQP4API_OUT_OF_MEMORY when a member cannot be
  // allocated.
  CZQP4Api(const char* port, const char* clientSpec, uint32_t mode);
  ~CZQP4Api();
  CZQP4Api(const CZQP4Api&) = delete;
  CZQP4Api& operator=(const CZQP4Api&) = delete;

  // Ends an open connection first; a null or empty value keeps the kit's.
  void SetConnectionInfo(const char* port, const char* clientSpec);
  // Raises CZQP4API_P4_OPEN_FAIL.
  void Connect();
  // The depot, client and local forms of a depot path. An empty path gives
  // three empty texts and runs nothing.
  void Where(const char* path, std::string& depotPath, std::string& clientPath, std::string& localPath);
  // kind 0 depot, 1 client, 2 local path; valid until the next GetPath.
  const char* GetPath(const char* path, int kind);
  // Revision 0 is the head; another revision joins the path ("path#N").
  void Sync(const char* path, int revision, bool force, bool preview);
  void Sync(const char* path, int revision, bool force) { Sync(path, revision, force, false); }
  // The tagged log of the commands since the last reset.
  const char* GetLog() const { return user_->GetLog().c_str(); }
  void FinalIfNotPersistent();
  void ResetClientUser();

 private:
  void ConnectForCommand();
  void Run(const char* command, int argc);
  bool Succeeded();
  void Final();

  uint32_t mode_;
  const char* argv_[10] = {};
  bool connected_ = false;
  std::unique_ptr<Error> error_;
  std::unique_ptr<ClientApi> client_;
  std::unique_ptr<ZQClientUser> user_;
};

}  // namespace ZQP4API
