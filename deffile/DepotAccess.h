// The narrow interface through which input paths reach a source-control
// depot. The source-control wrapper installs its implementation; without one
// a depot path cannot be resolved or synchronised.
#pragma once

#include <string>

namespace KVX {

class DepotAccess {
 public:
  virtual ~DepotAccess() = default;
  // The local form of a depot path through server `port` and client `client`.
  // False with `error` set when the depot cannot be reached.
  virtual bool GetLocalPath(const std::string& port, const std::string& client, const char* depotPath,
                            std::string& localPath, std::string& error) = 0;
  // Brings the local copy up to date; `log` receives the command's log.
  virtual bool Sync(const std::string& port, const std::string& client, const char* depotPath, std::string& log,
                    std::string& error) = 0;
};

// The installed implementation (not owned), or null.
DepotAccess* GetDepotAccess();
// Installs `access` and returns the one it replaces.
DepotAccess* SetDepotAccess(DepotAccess* access);

}  // namespace KVX
