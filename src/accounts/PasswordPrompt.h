// Reading a password for the command line: from the terminal without echo (the prompt goes to
// the terminal, not to standard output), or one line from standard input (--password-stdin).
// The text is returned without its line ending. Main thread.
#pragma once

#include <cstdio>
#include <string>

#include "platform/Result.h"

namespace kv::accounts {

// Prompts on /dev/tty and reads without echo; an error when there is no terminal.
Result<std::string> readPasswordFromTerminal(const std::string& prompt);
// Reads one line from `in` (standard input by default); an error at end of input.
Result<std::string> readPasswordLine(std::FILE* in = stdin);

}  // namespace kv::accounts
