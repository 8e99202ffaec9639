// An in-process depot server for tests: ports served from directories of the
// drive map, clients with views, and the revisions each client has. Revision
// N of //D/p/f is the file root\D\p\f#N. It answers "where" and "sync"
// (options -f and -n, a path with an optional #N) with information lines and
// records every call it receives.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "p4/kit/KitBackend.h"

class DepotBackend : public KitBackend {
 public:
  struct Call {
    std::string what;  // "Init", "Final" or "Run"
    KitConnection connection;
    std::string command;
    std::vector<std::string> argv;
  };

  // root: a directory in Windows form.
  void Serve(const std::string& port, const std::string& root);
  // view: lines such as "//depot/app/... //build/prod/...".
  void AddClient(const std::string& name, const std::string& root, const std::vector<std::string>& view);
  // After this many commands of one connection it reports itself dropped
  // (-1: never).
  void DropAfter(int commands) { dropAfter_ = commands; }

  const std::vector<Call>& Calls() const { return calls_; }
  // Each call as one line: "Init <port> <client>", "Run <command> <args>", "Final".
  std::vector<std::string> CallLines() const;
  int Count(const std::string& what) const;
  void ClearCalls() { calls_.clear(); }

  void Init(const KitConnection& connection, Error* e) override;
  void Final(const KitConnection& connection, Error* e) override;
  bool Dropped(const KitConnection& connection) override;
  void Run(const KitConnection& connection, const std::string& command, const std::vector<std::string>& argv,
           ClientUser* user) override;

 private:
  struct Mapping {
    std::string depot;   // without a trailing "..."
    std::string client;  // likewise
    bool tree = false;   // the line ended in "..."
  };
  struct Client {
    std::string root;
    std::vector<Mapping> view;
    std::map<std::string, int> have;
  };
  struct Located {
    std::string clientPath;
    std::string localPath;
  };

  const Client* FindClient(const KitConnection& connection, ClientUser* user) const;
  bool Locate(const std::string& clientName, const Client& client, const std::string& depotPath, Located& out) const;
  void Where(const KitConnection& connection, const std::vector<std::string>& argv, ClientUser* user);
  void Sync(const KitConnection& connection, const std::vector<std::string>& argv, ClientUser* user);
  void SyncPath(const std::string& clientName, Client& client, const std::string& root, const std::string& argument,
                bool force, bool preview, ClientUser* user);
  // Revisions of the depot files a path names, read from the server root.
  std::map<std::string, std::set<int>> Revisions(const std::string& root, const std::string& path) const;

  std::map<std::string, std::string> ports_;
  std::map<std::string, Client> clients_;
  std::vector<Call> calls_;
  int dropAfter_ = -1;
  int commands_ = 0;
};
