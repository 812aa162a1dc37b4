#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "sys/file_io.h"

namespace korvel {

/// A fixture giving each test a fresh temporary directory, removed afterwards.
class TempDirTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korvel-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { removeTree(dir_); }

  /// Writes `content` to `name` in the directory and returns its path.
  std::string put(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    writeFile(path, content);
    return path;
  }

  std::string dir_;
};

}  // namespace korvel
