// Installs a file-layer fault hook for the life of a scope, so that a failing test cannot leave
// it behind for the next one.
#pragma once

#include "KelvraFileAPI.h"

namespace kelvra::test {

class TScopedFaultHook {
 public:
  explicit TScopedFaultHook(TFileFaultHook hook) { SetFileFaultHookForTests(std::move(hook)); }
  ~TScopedFaultHook() { SetFileFaultHookForTests(nullptr); }
  TScopedFaultHook(const TScopedFaultHook&) = delete;
  TScopedFaultHook& operator=(const TScopedFaultHook&) = delete;
};

}  // namespace kelvra::test
