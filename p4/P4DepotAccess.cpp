// The depot access of input paths over the source-control wrapper, installed
// when the library is loaded. Each call opens its own persistent wrapper.
#include "deffile/DepotAccess.h"
#include "p4/zqp4api.h"

namespace {

const uint32_t kPersistent = 1;

// Runs f; the wrapper's failures become false with their text in error.
template <class F>
bool Guarded(std::string& error, F f) {
  try {
    f();
    return true;
  } catch (ZQP4API::CZQP4API_P4_OPEN_FAIL& e) {
    error = e.GetArgument();
  } catch (ZQInstallerError::IInstallerError& e) {
    error = e.GetDebugMessage();
  }
  return false;
}

class WrapperDepotAccess : public KVX::DepotAccess {
 public:
  WrapperDepotAccess() { KVX::SetDepotAccess(this); }
  ~WrapperDepotAccess() override {
    if (KVX::GetDepotAccess() == this) KVX::SetDepotAccess(nullptr);
  }

  bool GetLocalPath(const std::string& port, const std::string& client, const char* depotPath, std::string& localPath,
                    std::string& error) override {
    return Guarded(error, [&] {
      ZQP4API::CZQP4Api api(port.c_str(), client.c_str(), kPersistent);
      localPath = api.GetPath(depotPath, 2);
    });
  }

  bool Sync(const std::string& port, const std::string& client, const char* depotPath, std::string& log,
            std::string& error) override {
    return Guarded(error, [&] {
      ZQP4API::CZQP4Api api(port.c_str(), client.c_str(), kPersistent);
      api.Sync(depotPath, 0, false);
      log = api.GetLog();
    });
  }
};

WrapperDepotAccess wrapperAccess;

}  // namespace
