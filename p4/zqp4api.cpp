/*
 * Runs path lookups and syncs through a ClientApi and turns failed commands into exceptions. Where
 * and Sync validate the path, call ConnectForCommand, fill argv_ and call Run. The outcome is then
 * judged from two errors, error_ for the connection and the one in user_ for the command. Replies
 * are read as text from user_, so its buffers must be empty before each command; ConnectForCommand
 * sees to that whether it reuses a connection or opens one.
 */
#include "p4/zqp4api.h"

#include <cctype>
#include <new>
#include <ostream>

#include "toolbox/Log.h"

namespace ZQP4API {

namespace {

const char kFile[] = "zqp4api";
// Where each error is raised, as the system's reports give it.
const int kLineGetPath = 535;
const int kLineConnect = 1818;
const int kLineWhere = 1875;
const int kLineConstructor = 2002;
const int kLineSyncPath = 2126;
const int kLineSyncFailed = 2157;

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. from must not be empty, since an empty text is found at every position.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A depot path starts with "//" and holds no control character.
bool IsDepotPath(const char* path) {
  if (!path || path[0] != '/' || path[1] != '/') return false;
  for (const char* p = path; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
  return true;
}

// Splits the one answer line of "where": "depot client X:\local". False for
// anything else (more lines, no drive letter, no client path).
bool ParseWhere(const std::string& output, std::string& depot, std::string& client, std::string& local) {
  // The collected output puts a newline before each line, so exactly one is expected, at the
  // front. An extra information or error line makes the parse fail.
  if (output.size() < 2 || output[0] != '\n') return false;
  const std::string line = output.substr(1);
  if (line.find('\n') != std::string::npos) return false;
  const size_t firstSep = line.find(" //");
  // The last colon marks the drive, and the letter before it must follow a blank. In "//depot/a
  // //build/a C:\w\a" the colon is at 21 and the drive at 20; the last " //" before it, at 9,
  // starts the client path "//build/a".
  const size_t colon = line.rfind(':');
  if (firstSep == std::string::npos || colon == std::string::npos || colon < 2) return false;
  const size_t drive = colon - 1;
  if (!std::isalpha(static_cast<unsigned char>(line[drive])) || line[drive - 1] != ' ') return false;
  const size_t lastSep = line.rfind(" //", drive - 1);
  if (lastSep == std::string::npos || lastSep + 1 >= drive - 1) return false;
  depot = line.substr(0, firstSep);
  client = line.substr(lastSep + 1, drive - 1 - (lastSep + 1));
  local = line.substr(drive);
  return !depot.empty();
}

}  // namespace

// The base gets the template "%1" only when there is an argument, and FormatArg supplies the text
// for that number.
CZQP4ApiError::CZQP4ApiError(const char* file, int line, uint32_t code, const char* argument)
    : IInstallerError(file, line, code, nullptr, code, argument ? "%1" : nullptr),
      argument_(argument ? argument : ""),
      hasArgument_(argument != nullptr) {}

bool CZQP4ApiError::FormatArg(uint32_t number, std::ostream& out) const {
  if (number == 1 && hasArgument_) {
    out << argument_;
    return true;
  }
  return InvalidArg(out);
}

CZQP4Api::CZQP4Api(const char* port, const char* clientSpec, uint32_t mode) : mode_(mode) {
  error_.reset(new (std::nothrow) Error);
  client_.reset(new (std::nothrow) ClientApi);
  user_.reset(new (std::nothrow) ZQClientUser);
  // The nothrow allocations give null on failure, so a shortage is raised as this API's own error.
  if (!error_ || !client_ || !user_) throw CZQP4API_OUT_OF_MEMORY(kFile, kLineConstructor);
  client_->SetProtocol("tag", "");
  SetConnectionInfo(port, clientSpec);
}

CZQP4Api::~CZQP4Api() {
  if (connected_) Final();
}

void CZQP4Api::Final() {
  client_->Final(error_.get());
  connected_ = false;
}

void CZQP4Api::SetConnectionInfo(const char* port, const char* clientSpec) {
  // Closed before the settings change, because ClientApi passes its current settings to the
  // backend's Final. A null or empty value keeps the earlier setting, and the next command
  // connects again.
  if (connected_) Final();
  if (port && *port) client_->SetPort(port);
  if (clientSpec && *clientSpec) client_->SetClient(clientSpec);
}

void CZQP4Api::ResetClientUser() {
  user_->SetErrors(nullptr);
  user_->SetLog(nullptr);
  user_->SetOutput(nullptr);
  user_->SetInput(nullptr);
  user_->GetError().SetSeverity(E_EMPTY);
  error_->SetSeverity(E_EMPTY);
  user_->SetStatHandler(nullptr);
}

void CZQP4Api::Connect() {
  connected_ = false;
  // Error::Set ignores an error no worse than the one held, so a leftover failure would make a
  // successful Init look refused.
  ResetClientUser();
  client_->Init(error_.get());
  if (error_->GetSeverity() >= E_WARN) {
    VornToolbox::AddMessageToDebugLog("%s", error_->Text());
    std::string text = "error: Cannot open connection to server ";
    text += client_->GetPort().Text();
    throw CZQP4API_P4_OPEN_FAIL(kFile, kLineConnect, text.c_str());
  }
  connected_ = true;
}

void CZQP4Api::ConnectForCommand() {
  if (connected_ && !client_->Dropped()) {
    ResetClientUser();
    return;
  }
  if (connected_) Final();  // a lost connection is closed before it is opened again
  Connect();
}

void CZQP4Api::Run(const char* command, int argc) {
  // SetArgv copies the texts, so the pointers in argv_ need to stay valid only until this call
  // returns.
  client_->SetArgv(argc, argv_);
  client_->Run(command, user_.get());
}

bool CZQP4Api::Succeeded() { return user_->GetError().GetSeverity() < E_WARN && error_->GetSeverity() < E_WARN; }

void CZQP4Api::FinalIfNotPersistent() {
  // Mode 0 ends the connection here; other modes leave it for ConnectForCommand to reuse. An error
  // from closing comes after Succeeded was asked, so it does not fail the command.
  if (mode_ == 0 && connected_) Final();
}

void CZQP4Api::Where(const char* path, std::string& depotPath, std::string& clientPath, std::string& localPath) {
  depotPath.clear();
  clientPath.clear();
  localPath.clear();
  // A null or empty path gives three empty results without contacting the server.
  if (!path || !*path) return;
  if (!IsDepotPath(path)) throw CZQP4API_INVALID_PARAMETER_NULL_EMPTY(kFile, kLineSyncPath, "Where");
  ConnectForCommand();
  std::string argument = path;
  // An asterisk is a wildcard in depot paths, so a literal one is sent encoded: "//depot/a*b" goes
  // out as "//depot/a%2ab". The depot and client answers are decoded again below.
  ReplaceAll(argument, "*", "%2a");
  argv_[0] = argument.c_str();
  Run("where", 1);
  std::string depot, client, local;
  if (!Succeeded() || !ParseWhere(user_->GetOutput(), depot, client, local))
    throw CZQP4API_GLDM_DISK_MAP_PROBLEM(kFile, kLineWhere, user_->GetLog().c_str());
  ReplaceAll(depot, "%2a", "*");
  ReplaceAll(client, "%2a", "*");
  // The results are assigned only after parsing succeeded, so the caller's strings stay empty when
  // this throws.
  depotPath = depot;
  clientPath = client;
  localPath = local;
  FinalIfNotPersistent();
}

const char* CZQP4Api::GetPath(const char* path, int kind) {
  // The returned pointer refers to these shared strings and holds only until the next GetPath
  // call, on whichever object. The kind is checked after the lookup, so an unknown one still runs
  // the command first.
  static std::string depot, client, local;
  Where(path, depot, client, local);
  switch (kind) {
    case 0: return depot.c_str();
    case 1: return client.c_str();
    case 2: return local.c_str();
    default: throw CZQP4API_GPFM_ENUM_PROBLEM(kFile, kLineGetPath, kind);
  }
}

void CZQP4Api::Sync(const char* path, int revision, bool force, bool preview) {
  if (!IsDepotPath(path)) throw CZQP4API_INVALID_PARAMETER_NULL_EMPTY(kFile, kLineSyncPath, "Sync");
  ConnectForCommand();
  std::string target = path;
  // Revision 0 adds no suffix and so asks for the head; revision 7 of "//depot/a" is sent as
  // "//depot/a#7".
  if (revision != 0) target += "#" + std::to_string(revision);
  int argc = 0;
  if (force) argv_[argc++] = "-f";
  if (preview) argv_[argc++] = "-n";
  // Options must precede the path, and argc counts just the slots filled this time: a forced sync
  // without preview sends "-f" and the path.
  argv_[argc++] = target.c_str();
  Run("sync", argc);
  // An up-to-date answer does not end here, because ZQClientUser has already taken that warning
  // back.
  if (!Succeeded()) throw CZQP4API_SY_SYNC_FAILED(kFile, kLineSyncFailed, user_->GetLog().c_str());
  FinalIfNotPersistent();
}

}  // namespace ZQP4API
