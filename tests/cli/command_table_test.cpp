#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/dispatch.h"
#include "cli/help.h"

namespace korvel {
namespace {

std::string completionScript() {
  std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/completion/korvel-se");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The words a command is parsed against are the words its help teaches and completion
// offers: none of the three can gain or lose an option unseen.
TEST(CommandTableTest, HelpAndCompletionNameEveryOptionAndFlag) {
  const std::string completion = completionScript();
  ASSERT_FALSE(completion.empty());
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
  }
}

}  // namespace
}  // namespace korvel
