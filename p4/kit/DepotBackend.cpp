/*
 * Answers commands from revision files on disk and copies them into a client's directory. Serve
 * and AddClient set up the tables first; Run then records the call, checks the port and hands over
 * to Where or Sync. Both map depot paths through Locate, and Sync goes path by path through
 * SyncPath, which lists the stored revisions with Revisions and compares them with the client's
 * have table. That table outlives a connection, so a later sync skips files already fetched.
 * Results and failures reach the caller only through the ClientUser callbacks, apart from Init,
 * which fills its Error.
 */
#include "p4/kit/DepotBackend.h"

#include <cctype>
#include <cstdlib>
#include <iterator>

#include "platform/Files.h"
#include "platform/WinError.h"

namespace {

const char kTree[] = "...";

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string WithoutTree(const std::string& s) { return EndsWith(s, kTree) ? s.substr(0, s.size() - 3) : s; }

// Components joined by "/" turned into a relative Windows path; false for a
// component that could leave the directory it is put under.
bool RelativeWindowsPath(const std::string& slashed, std::string& out) {
  out.clear();
  size_t start = 0;
  // The bound is inclusive so that a trailing "/" yields one last empty part and is refused, as is
  // an empty string. "a/b" becomes "a\b", while "a//b", "a/../b" and "a/c:d" return false. On
  // false, out may hold the parts accepted so far, so callers must not use it.
  while (start <= slashed.size()) {
    size_t end = slashed.find('/', start);
    if (end == std::string::npos) end = slashed.size();
    std::string part = slashed.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find_first_of("\\:") != std::string::npos) return false;
    for (unsigned char c : part)
      if (c < 0x20) return false;
    if (!out.empty()) out += '\\';
    out += part;
    start = end + 1;
  }
  return true;
}

std::string JoinWindows(const std::string& dir, const std::string& rel) {
  if (rel.empty()) return dir;
  return (EndsWith(dir, "\\") ? dir : dir + "\\") + rel;
}

// Splits "path#N" (N decimal or "head"); revision 0 is the head.
bool SplitRevision(const std::string& argument, std::string& path, int& revision) {
  path = argument;
  revision = 0;
  // The last '#' counts, so "//d/a#b#3" is path "//d/a#b" at revision 3.
  size_t hash = argument.rfind('#');
  if (hash == std::string::npos) return true;
  path = argument.substr(0, hash);
  std::string rev = argument.substr(hash + 1);
  if (rev == "head") return true;
  // Nine digits at most keep the value within a 32-bit int for atoi.
  if (rev.empty() || rev.size() > 9) return false;
  for (char c : rev)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  revision = std::atoi(rev.c_str());
  // "#0" is refused because callers read revision 0 as the head.
  return revision > 0;
}

bool MakeParentDirectories(const std::string& root, const std::string& file) {
  // The search starts beyond the root, so the root itself is not created and must exist. With root
  // "C:\w" and file "C:\w\p\x\f.txt" it creates "C:\w\p" and then "C:\w\p\x"; the file name has no
  // backslash after it and is left alone.
  for (size_t i = file.find('\\', root.size() + 1); i != std::string::npos; i = file.find('\\', i + 1)) {
    std::string dir = file.substr(0, i);
    // A directory that is already there counts as success, which lets later files share parents
    // with earlier ones.
    if (!Win::CreateDirectoryA(dir.c_str(), nullptr) && Win::GetLastError() != Win::ERROR_ALREADY_EXISTS) return false;
  }
  return true;
}

void Info(ClientUser* user, const std::string& text) { user->OutputInfo('0', text.c_str()); }

void Fail(ClientUser* user, int severity, int generic, const std::string& text) {
  Error e;
  // The text goes through "%s" because paths in it may contain percent signs, which must not be
  // read as format directives.
  e.Set(severity, generic, "%s", text.c_str());
  user->HandleError(&e);
}

}  // namespace

void DepotBackend::Serve(const std::string& port, const std::string& root) { ports_[port] = root; }

void DepotBackend::AddClient(const std::string& name, const std::string& root, const std::vector<std::string>& view) {
  Client client;
  client.root = root;
  for (const std::string& line : view) {
    size_t blank = line.find(' ');
    // A line without a blank is skipped. The first blank divides the two sides, so a depot path
    // with a blank in it cannot be expressed.
    if (blank == std::string::npos) continue;
    Mapping m;
    std::string depot = line.substr(0, blank), target = line.substr(blank + 1);
    // Both sides must end in "..." to map a tree. If just one does, the line is kept whole and
    // matches a single path exactly, dots included.
    m.tree = EndsWith(depot, kTree) && EndsWith(target, kTree);
    m.depot = m.tree ? WithoutTree(depot) : depot;
    m.client = m.tree ? WithoutTree(target) : target;
    client.view.push_back(m);
  }
  // Adding a name again replaces the whole client, including the record of what it has.
  clients_[name] = client;
}

std::vector<std::string> DepotBackend::CallLines() const {
  std::vector<std::string> lines;
  for (const Call& c : calls_) {
    std::string line = c.what;
    if (c.what == "Init") line += " " + c.connection.port + " " + c.connection.client;
    if (c.what == "Run") {
      line += " " + c.command;
      for (const std::string& a : c.argv) line += " " + a;
    }
    lines.push_back(line);
  }
  return lines;
}

int DepotBackend::Count(const std::string& what) const {
  int n = 0;
  for (const Call& c : calls_) n += c.what == what;
  return n;
}

void DepotBackend::Init(const KitConnection& connection, Error* e) {
  calls_.push_back({"Init", connection, "", {}});
  // The drop count is per connection, so opening again makes a dropped server usable. A refused
  // Init is recorded and resets the count as well.
  commands_ = 0;
  if (!ports_.count(connection.port))
    e->Set(E_FAILED, EV_COMM, "Connect to server failed: port '%s' is not served.", connection.port.c_str());
}

void DepotBackend::Final(const KitConnection& connection, Error*) { calls_.push_back({"Final", connection, "", {}}); }

// With DropAfter(2) this turns true once the second Run has been received, whether or not that
// command succeeded.
bool DepotBackend::Dropped(const KitConnection&) { return dropAfter_ >= 0 && commands_ >= dropAfter_; }

void DepotBackend::Run(const KitConnection& connection, const std::string& command,
                       const std::vector<std::string>& argv, ClientUser* user) {
  calls_.push_back({"Run", connection, command, argv});
  ++commands_;
  // Checked for each command, since Init's refusal does not stop a caller from calling Run
  // directly. Sync relies on this check when it looks up the port's root.
  if (!ports_.count(connection.port))
    return Fail(user, E_FAILED, EV_COMM, "Port '" + connection.port + "' is not served.");
  if (command == "where") return Where(connection, argv, user);
  if (command == "sync") return Sync(connection, argv, user);
  Fail(user, E_FAILED, EV_USAGE, "Unknown command '" + command + "'.");
}

const DepotBackend::Client* DepotBackend::FindClient(const KitConnection& connection, ClientUser* user) const {
  auto it = clients_.find(connection.client);
  if (it != clients_.end()) return &it->second;
  Fail(user, E_FAILED, EV_UNKNOWN, "Client '" + connection.client + "' unknown.");
  return nullptr;
}

bool DepotBackend::Locate(const std::string& clientName, const Client& client, const std::string& depotPath,
                          Located& out) const {
  const Mapping* found = nullptr;
  for (const Mapping& m : client.view) {
    // The stored tree prefix keeps its final "/", so "//depot/app/" does not match
    // "//depot/apple/f". A depot path shorter than the prefix compares unequal.
    bool match = m.tree ? depotPath.compare(0, m.depot.size(), m.depot) == 0 : depotPath == m.depot;
    if (match) found = &m;  // a later line of a view overrides an earlier one
  }
  if (!found) return false;
  // The part behind the matched prefix is carried over. With "//depot/app/... //build/prod/...",
  // the path "//depot/app/x/f" becomes "//build/prod/x/f"; for client "build" rooted at "C:\w" the
  // local path is then "C:\w\prod\x\f". An exact mapping has nothing left to append.
  out.clientPath = found->client + depotPath.substr(found->depot.size());
  const std::string clientRoot = "//" + clientName + "/";
  // The right side of a view line must lie under this client's own name, otherwise the path counts
  // as unmapped.
  if (out.clientPath.compare(0, clientRoot.size(), clientRoot) != 0) return false;
  std::string rel;
  if (!RelativeWindowsPath(out.clientPath.substr(clientRoot.size()), rel)) return false;
  out.localPath = JoinWindows(client.root, rel);
  return true;
}

void DepotBackend::Where(const KitConnection& connection, const std::vector<std::string>& argv, ClientUser* user) {
  const Client* client = FindClient(connection, user);
  if (!client) return;
  if (argv.size() != 1) return Fail(user, E_FAILED, EV_USAGE, "Usage: where path");
  Located at;
  if (!Locate(connection.client, *client, argv[0], at))
    return Fail(user, E_WARN, EV_CONTEXT, argv[0] + " - file(s) not in client view of '" + connection.client + "'.");
  Info(user, argv[0] + " " + at.clientPath + " " + at.localPath);
}

void DepotBackend::Sync(const KitConnection& connection, const std::vector<std::string>& argv, ClientUser* user) {
  if (!FindClient(connection, user)) return;
  // Looked up again because FindClient returns a const pointer and SyncPath has to update have.
  // The name is known to exist here, so operator[] adds no empty client.
  Client& client = clients_[connection.client];
  bool force = false, preview = false;
  size_t i = 0;
  // Options end at the first argument without a leading '-', so one that follows a path is handled
  // as a path and rejected by SyncPath.
  for (; i < argv.size() && !argv[i].empty() && argv[i][0] == '-'; ++i) {
    if (argv[i] == "-f")
      force = true;
    else if (argv[i] == "-n")
      preview = true;
    else
      return Fail(user, E_FAILED, EV_USAGE, "Unknown option '" + argv[i] + "' of sync.");
  }
  if (i == argv.size()) return Fail(user, E_FAILED, EV_USAGE, "Usage: sync [-f] [-n] path[#N]");
  for (; i < argv.size(); ++i)
    SyncPath(connection.client, client, ports_[connection.port], argv[i], force, preview, user);
}

std::map<std::string, std::set<int>> DepotBackend::Revisions(const std::string& root, const std::string& path) const {
  std::map<std::string, std::set<int>> found;
  const bool tree = EndsWith(path, kTree);
  const std::string depot = WithoutTree(path);
  size_t cut = depot.rfind('/');
  // The path needs a directory below "//", so "//..." and "//f" find nothing. For
  // "//depot/app/x..." the last slash gives directory "depot\app", and the remaining "x" is
  // applied later as a prefix filter.
  if (depot.size() < 3 || cut == std::string::npos || cut < 2) return found;
  std::string relDir;
  if (!RelativeWindowsPath(depot.substr(2, cut - 2), relDir)) return found;
  // Directories to read, each with the depot path of its files.
  std::vector<std::pair<std::string, std::string>> pending{{JoinWindows(root, relDir), depot.substr(0, cut + 1)}};
  while (!pending.empty()) {
    // The pair is copied out before the pop, because the loop below pushes subdirectories onto the
    // same vector and may move its elements.
    auto [dir, prefix] = pending.back();
    pending.pop_back();
    Win::WIN32_FIND_DATAA data;
    Win::HANDLE search = Win::FindFirstFileA((dir + "\\*").c_str(), &data);
    // A directory that cannot be listed adds no files; if nothing is found at all, SyncPath
    // reports that.
    if (search == Win::INVALID_HANDLE_VALUE) continue;
    do {
      std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      if (data.dwFileAttributes & Win::FILE_ATTRIBUTE_DIRECTORY) {
        if (tree) pending.push_back({dir + "\\" + name, prefix + name + "/"});
        continue;
      }
      std::string file;
      int revision = 0;
      // Only names with a numeric suffix are revisions: "f.txt#3" is kept, while "f.txt" and
      // "f.txt#head" are passed over.
      if (!SplitRevision(name, file, revision) || revision == 0 || file == name) continue;
      std::string depotFile = prefix + file;
      if (tree ? depotFile.compare(0, depot.size(), depot) == 0 : depotFile == depot) found[depotFile].insert(revision);
    } while (Win::FindNextFileA(search, &data));
    Win::FindClose(search);
  }
  return found;
}

void DepotBackend::SyncPath(const std::string& clientName, Client& client, const std::string& root,
                            const std::string& argument, bool force, bool preview, ClientUser* user) {
  std::string path;
  int wanted = 0;
  if (!SplitRevision(argument, path, wanted) || path.compare(0, 2, "//") != 0)
    return Fail(user, E_FAILED, EV_USAGE, argument + " - not a valid depot path.");
  auto revisions = Revisions(root, path);
  if (revisions.empty()) return Fail(user, E_WARN, EV_UNKNOWN, argument + " - no such file(s) in the depot.");
  bool inView = false, updated = false;
  for (const auto& [depotFile, revs] : revisions) {
    Located at;
    if (!Locate(clientName, client, depotFile, at)) continue;
    inView = true;
    // Picks the highest revision not above the wanted one. With revisions 1, 3 and 5, wanted 4
    // finds 5 and steps back to 3; wanted 0 starts from the end and gives 5.
    auto it = wanted ? revs.upper_bound(wanted) : revs.end();
    if (it == revs.begin()) continue;  // no revision at or below the one asked for
    const int revision = *std::prev(it);
    auto have = client.have.find(depotFile);
    // Compares for equality, so asking for an older revision than the client has also copies the
    // file.
    if (!force && have != client.have.end() && have->second == revision) continue;
    updated = true;
    Info(user, depotFile + "#" + std::to_string(revision) + " - updating " + at.localPath);
    // A preview reports the same line as a real sync but leaves the disk and the have table alone.
    if (preview) continue;
    std::string rel;
    RelativeWindowsPath(depotFile.substr(2), rel);
    const std::string source = JoinWindows(root, rel) + "#" + std::to_string(revision);
    if (!MakeParentDirectories(client.root, at.localPath) || !Win::CopyFileA(source.c_str(), at.localPath.c_str(), 0)) {
      Fail(user, E_FAILED, EV_CLIENT, at.localPath + " - cannot be written.");
      continue;
    }
    // Recorded only after the copy succeeded, so a file that failed is tried again by the next
    // sync.
    client.have[depotFile] = revision;
  }
  // The two closing warnings concern the argument as a whole; single files outside the view are
  // passed over without a message when others are inside.
  if (!inView)
    return Fail(user, E_WARN, EV_CONTEXT, argument + " - file(s) not in client view of '" + clientName + "'.");
  if (!updated) Fail(user, E_WARN, EV_EMPTY, argument + " - file(s) up-to-date.");
}
