#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace korvel {

/// Waits until `fd` is ready to read (data, a hang-up, a pidfd's exit), at most until
/// `deadline`; false when the deadline came first. A signal caught meanwhile ends the command
/// (throwIfInterrupted), noticed within a tenth of a second even when it lands just before a
/// poll begins. Throws "<op> <path>: <reason>" when poll fails.
bool awaitReadable(int fd, std::chrono::steady_clock::time_point deadline, const std::string& op,
                   const std::string& path);

/// awaitReadable for a socket whose connection is under way: ready to write, or failed.
bool awaitWritable(int fd, std::chrono::steady_clock::time_point deadline, const std::string& op,
                   const std::string& path);

/// How readWithin ended.
enum class InputEnd { kEndOfFile, kLimit, kTimedOut };

/// Reads `fd`, opened without blocking, to its end into `out`: kLimit once `out` holds more than
/// `limit` bytes. From a pipe or FIFO (`pipe`) it waits for the writer's data or close until
/// `deadline` (a FIFO that no writer has opened yet reads as empty, so the first read waits
/// too): kTimedOut when the deadline came first. Throws "read <path>: <reason>".
InputEnd readWithin(int fd, bool pipe, std::string& out, size_t limit,
                    std::chrono::steady_clock::time_point deadline, const std::string& path);

/// Waits until `until`; a signal caught meanwhile ends the command (throwIfInterrupted) at once.
void pauseUntil(std::chrono::steady_clock::time_point until);

}  // namespace korvel
