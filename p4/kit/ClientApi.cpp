/*
 * Keeps one caller's settings and forwards each command to the backend that accepted them.
 * backend_ doubles as the open flag: Init sets it when the backend accepts, Final clears it, and
 * Dropped, Run and the destructor act on it. connection_ is handed over again with each call.
 */
#include "p4/kit/ClientApi.h"

namespace {

bool RefusedOption(const char* what, const std::string& value, Error* e) {
  if (value.empty() || value[0] != '-') return false;
  e->Set(E_FAILED, EV_USAGE, "%s '%s' is not valid: it starts with '-'.", what, value.c_str());
  return true;
}

}  // namespace

ClientApi::~ClientApi() {
  if (backend_) {
    Error e;
    Final(&e);
  }
}

void ClientApi::SetProtocol(const char* name, const char* value) {
  if (name) connection_.protocol[name] = value ? value : "";
}

void ClientApi::SetPort(const char* port) { connection_.port = port ? port : ""; }
void ClientApi::SetClient(const char* client) { connection_.client = client ? client : ""; }

void ClientApi::Init(Error* e) {
  Error local;
  if (!e) e = &local;
  if (RefusedOption("Port", connection_.port, e) || RefusedOption("Client", connection_.client, e)) return;
  KitBackend& backend = GetKitBackend();
  backend.Init(connection_, e);
  // The backend is fixed here, so a later SetKitBackend does not move an open connection. A
  // warning already in e on entry also leaves the connection closed.
  if (!e->Test()) backend_ = &backend;
}

int ClientApi::Final(Error* e) {
  Error local;
  if (!e) e = &local;
  if (!backend_) return 0;
  KitBackend* backend = backend_;
  // Cleared before the backend is called, so a second Final, or the destructor, returns without
  // closing twice.
  backend_ = nullptr;
  backend->Final(connection_, e);
  return e->Test() ? 1 : 0;
}

int ClientApi::Dropped() { return !backend_ || backend_->Dropped(connection_) ? 1 : 0; }

void ClientApi::Run(const char* command, ClientUser* user) {
  ClientUser fallback;
  if (!user) user = &fallback;
  if (!backend_) {
    Error e;
    e.Set(E_FAILED, EV_USAGE, "Command '%s' run without a connection.", command ? command : "");
    user->HandleError(&e);
    user->Finished();
    return;
  }
  backend_->Run(connection_, command ? command : "", GetArgv(), user);
  // Reached after failed commands too; only an exception from a callback skips it.
  user->Finished();
}
