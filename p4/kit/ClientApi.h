// The kit's connection to a source-control server: settings, Init and Final,
// and commands run with the argument vector set before them. Every call goes
// to the process's KitBackend.
#pragma once

#include "p4/kit/ClientUser.h"
#include "p4/kit/Error.h"
#include "p4/kit/KitBackend.h"
#include "p4/kit/StrBuf.h"
#include "p4/kit/StrDict.h"

class ClientApi : public StrDict {
 public:
  ClientApi() = default;
  ClientApi(const ClientApi&) = delete;
  ClientApi& operator=(const ClientApi&) = delete;
  ~ClientApi() override;

  void SetProtocol(const char* name, const char* value);
  void SetPort(const char* port);
  void SetClient(const char* client);
  // "perforce:1666" until set; the environment is not read.
  StrPtr GetPort() const { return StrPtr(connection_.port.c_str()); }
  StrPtr GetClient() const { return StrPtr(connection_.client.c_str()); }

  // Opens the connection. A port or client that starts with "-" is refused
  // before the backend sees it.
  void Init(Error* e);
  // Closes it; the count of errors (0 or 1).
  int Final(Error* e);
  // Non-zero when the connection was lost (or never opened).
  int Dropped();
  // Runs a command with the current argument vector. Exceptions thrown by
  // the user's callbacks leave Run.
  void Run(const char* command, ClientUser* user);

 private:
  KitConnection connection_{"perforce:1666", "", {}};
  KitBackend* backend_ = nullptr;
};
