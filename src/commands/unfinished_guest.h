#pragma once

#include <string>

namespace korvel {

/// The directory of a create or clone that did not finish: gone again on the way out, so that
/// no guest with a disk never grown or without a seed is left to list, start or update. The
/// failure's message then says so; a directory that was there before is left.
class UnfinishedGuest {
 public:
  explicit UnfinishedGuest(const std::string& name) : name_(name) {}
  ~UnfinishedGuest();
  UnfinishedGuest(const UnfinishedGuest&) = delete;
  UnfinishedGuest& operator=(const UnfinishedGuest&) = delete;

  /// Set by whoever made the directory.
  bool& made() { return made_; }
  /// The guest is whole: the directory stays.
  void finish() { finished_ = true; }

 private:
  std::string name_;
  bool made_ = false;
  bool finished_ = false;
};

}  // namespace korvel
