// The exceptions of the installer layer: MsiInstallerError for a failing
// installer call, WindowsError for a failing system call. The layer knows
// nothing of the toolbox's error codes; MsiExceptionReporter bridges them.
#pragma once

#include <cstdint>
#include <exception>

#include "msidb/MsiObjects.h"

class InstallerError : public std::exception {
 public:
  ~InstallerError() override = default;
  const char* what() const noexcept override { return "InstallerError"; }
  // The failure in words.
  virtual OmegaString& Format(OmegaString& out) const = 0;
};

class MsiInstallerError : public InstallerError {
 public:
  // Takes the thread's last-error record at once: construct it on the
  // failing thread before any other installer call. The object whose call
  // failed is not kept.
  MsiInstallerError(uint32_t code, const IMsiObject* failed);
  // A code the layer chose itself (87, 1628): no installer record behind it.
  static MsiInstallerError OwnCode(uint32_t code, const IMsiObject* failed);

  uint32_t GetCode() const { return code_; }
  MsiSmartPtr<MsiRecord> GetErrorRecord() const { return record_; }
  // The installer's formatted error record, or "<Unable to format error record.>".
  OmegaString& Format(OmegaString& out) const override;

 private:
  MsiInstallerError(uint32_t code, MsiSmartPtr<MsiRecord> record) : code_(code), record_(std::move(record)) {}
  uint32_t code_;
  MsiSmartPtr<MsiRecord> record_;
};

class WindowsError : public InstallerError {
 public:
  // NULL context is the empty text.
  WindowsError(uint32_t code, const char* context);
  uint32_t GetCode() const { return code_; }
  const OmegaString& GetContext() const { return context_; }
  // Appends the system's text for the code (or "Windows Error <code>"), a
  // blank and the context.
  OmegaString& Format(OmegaString& out) const override;

 private:
  uint32_t code_;
  OmegaString context_;
};

[[noreturn]] void ThrowMsiInstallerError(const MsiInstallerError& error);
[[noreturn]] void ThrowWindowsError(const WindowsError& error);
