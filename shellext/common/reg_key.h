// An open registry key, closed on scope exit.
#pragma once

#include <windows.h>

namespace thumbrix::shell {

class TRegKey {
 public:
  TRegKey() = default;
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;
  ~TRegKey() {
    if (Key_) RegCloseKey(Key_);
  }
  HKEY* Out() { return &Key_; }
  HKEY Get() const { return Key_; }

 private:
  HKEY Key_ = nullptr;
};

}  // namespace thumbrix::shell
