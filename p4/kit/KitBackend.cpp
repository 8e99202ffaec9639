/*
 * Holds the process-wide backend pointer and the built-in backend used while that pointer is null.
 */
#include "p4/kit/KitBackend.h"

namespace {

class NoClientBackend : public KitBackend {
 public:
  void Init(const KitConnection& connection, Error* e) override {
    e->Set(E_FAILED, EV_COMM, "No source-control client is available on this system; port '%s' is refused.",
           connection.port.c_str());
  }
  void Final(const KitConnection&, Error*) override {}
  bool Dropped(const KitConnection&) override { return true; }
  void Run(const KitConnection& connection, const std::string&, const std::vector<std::string>&,
           ClientUser* user) override {
    Error e;
    // Reuses Init so that a command without a connection reports the same refusal as opening one.
    Init(connection, &e);
    if (user) user->HandleError(&e);
  }
};

NoClientBackend noClient;
KitBackend* current = nullptr;

}  // namespace

KitBackend& GetKitBackend() { return current ? *current : noClient; }

KitBackend* SetKitBackend(KitBackend* backend) {
  KitBackend* old = current;
  current = backend;
  // A caller can pass this value back later to restore the earlier state, null included.
  return old;
}
