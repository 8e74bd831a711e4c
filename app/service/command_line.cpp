#include "app/service/command_line.h"

#include <cstring>

namespace {

const char* const kServerSubcommands[] = {"add",     "autoadd", "cancel",   "default", "delete", "jobs",  "modify",
                                          "options", "pause",   "printers", "resume",  "submit"};
const char* const kOtherSubcommands[] = {"devices", "drivers", "server", "shutdown", "status"};

template <size_t N>
bool oneOf(const std::string& word, const char* const (&list)[N]) {
  for (const char* w : list)
    if (word == w) return true;
  return false;
}

}  // namespace

bool reachesServer(const std::string& subcommand) { return oneOf(subcommand, kServerSubcommands); }
bool isSubcommand(const std::string& word) { return reachesServer(word) || oneOf(word, kOtherSubcommands); }

CommandLine readCommandLine(int argc, char* argv[]) {
  using Word = CommandLine::Word;
  CommandLine c;
  c.words.assign(argv, argv + argc);
  c.kinds.assign(c.words.size(), Word::File);
  if (!c.words.empty()) c.kinds[0] = Word::Program;
  for (size_t i = 1; i < c.words.size(); ++i) {
    const std::string& w = c.words[i];
    if (w == "--help" || w == "--version") {
      c.kinds[i] = Word::Flag;
      c.helpOrVersion = true;
    } else if (w == "--") {
      c.kinds[i] = Word::Flag;
      if (i + 1 < c.words.size()) c.kinds[++i] = Word::File;  // the next word is a file, whatever it looks like
    } else if (w.size() > 1 && w[0] == '-' && w[1] != '-') {
      // PAPPL goes by the word's first letter only, and a value is always
      // the next word ("-n2" takes the word after it).
      if (std::strchr("dhjmnotuv", w[1])) {
        c.kinds[i] = Word::Letter;
        if (i + 1 < c.words.size()) c.kinds[++i] = Word::Value;
      } else {
        c.kinds[i] = Word::Flag;
      }
    } else if (w == "-") {
      c.kinds[i] = Word::Flag;
    } else if (c.subcommand.empty() && isSubcommand(w)) {
      c.kinds[i] = Word::Subcommand;
      c.subcommand = w;
    }
  }
  return c;
}
