#pragma once

#include <string>

#include "sys/fatal_error.h"

namespace korvel {

/// What `f` is expected to fail with: the FatalError's message, or "<no failure>" when `f`
/// returns normally.
template <typename F>
std::string fatalMessage(F&& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.message();
  }
  return "<no failure>";
}

}  // namespace korvel
