// A command line as PAPPL 1.3.1's main loop reads it, word by word: the one
// reading of its option letters for whatever looks at a command line before
// PAPPL does (main's copies, the one-server guard).
#pragma once

#include <string>
#include <vector>

struct CommandLine {
  enum class Word {
    Program,     // argv[0]
    Flag,        // --help, --version, --, "-", or an option letter that takes no value (-a)
    Letter,      // an option letter that takes the next word as its value: -d -h -j -m -n -o -t -u -v
    Value,       // that value
    Subcommand,  // the first word that names one of PAPPL's sub-commands
    File,        // any other word: a file to print
  };
  std::vector<std::string> words;
  std::vector<Word> kinds;  // one per word
  std::string subcommand;   // "" when the line names none (PAPPL then submits its files)
  bool helpOrVersion = false;
};

CommandLine readCommandLine(int argc, char* argv[]);

// The sub-commands that reach the local server (and start one of their own
// in PAPPL when none answers), and the others.
bool reachesServer(const std::string& subcommand);
bool isSubcommand(const std::string& word);
