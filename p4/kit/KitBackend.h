// What serves the kit's ClientApi: one backend for the process. It receives
// each connection's settings and every command as an argument vector, never
// as a command line. A backend that runs a program passes that vector to it
// directly, with the port and client as option values and the paths after
// the options.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "p4/kit/ClientUser.h"
#include "p4/kit/Error.h"

// The settings of one ClientApi, as the backend sees them.
struct KitConnection {
  std::string port;
  std::string client;
  std::map<std::string, std::string> protocol;
};

class KitBackend {
 public:
  virtual ~KitBackend() = default;
  // Opens a connection; a severity of 2 or more in e refuses it.
  virtual void Init(const KitConnection& connection, Error* e) = 0;
  virtual void Final(const KitConnection& connection, Error* e) = 0;
  // True when the connection opened last was lost.
  virtual bool Dropped(const KitConnection& connection) = 0;
  // Runs one command; results and errors go to user.
  virtual void Run(const KitConnection& connection, const std::string& command, const std::vector<std::string>& argv,
                   ClientUser* user) = 0;
};

// The backend in use: the one set last, else the default, which refuses
// every port because no source-control client is available on this system.
KitBackend& GetKitBackend();
// Sets the backend (not owned; null restores the default); returns the one
// it replaces (null for the default).
KitBackend* SetKitBackend(KitBackend* backend);
