#pragma once

#include <string>

namespace korvel {

/// The protect command: marks guest `name` protected (`on`) or removes the mark, under the
/// guest's lock, and prints "VM protected: NAME" or "VM unprotected: NAME". Throws FatalError.
void setProtection(const std::string& name, bool on);

/// Throws "VM is protected: NAME" (with how to lift it) when guest `name` carries the mark;
/// `what` says what was refused ("deleted", "restored").
void refuseProtected(const std::string& name, const std::string& what);

}  // namespace korvel
