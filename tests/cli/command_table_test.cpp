#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/dispatch.h"
#include "cli/help.h"

namespace korvel {
namespace {

std::string sourceFile(const std::string& path) {
  std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The words a command is parsed against are the words its help teaches and completion
// offers, and every command has its part in the manual: none can gain or lose a word unseen.
TEST(CommandTableTest, HelpAndCompletionNameEveryOptionAndFlag) {
  const std::string completion = sourceFile("completion/korvel-se");
  const std::string manual = sourceFile("doc/korvel-se.1.in");
  ASSERT_FALSE(completion.empty());
  ASSERT_FALSE(manual.empty());
  for (const CommandWords& command : commandTable()) {
    SCOPED_TRACE(command.word);
    const std::string help = commandHelp(command.word);
    ASSERT_NE(help.find("usage: korvel-se " + command.word), std::string::npos) << help;
    std::vector<std::string> words = command.keys;
    words.insert(words.end(), command.flags.begin(), command.flags.end());
    for (const std::string& word : words) {
      SCOPED_TRACE(word);
      EXPECT_NE(help.find(word), std::string::npos) << help;
      // The short form of --yes is the one word completion leaves to the fingers.
      if (word != "-y") {
        EXPECT_NE(completion.find(word), std::string::npos);
      }
    }
    EXPECT_NE(completion.find(command.word), std::string::npos);
    // The manual's reference holds each command's help (tests/package/man_page.sh compares
    // the two): a command missing there would go unchecked.
    EXPECT_NE(manual.find(".SS \"" + command.word + "\"\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvel
