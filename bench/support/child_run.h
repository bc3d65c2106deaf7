#pragma once
// Runs a program as a child process (posix_spawn: safe from a threaded process, unlike fork)
// and reads its standard output: every line is passed on to ours, except the one that starts
// with a given mark, whose numbers are handed back. A benchmark runs parts of itself this way
// where each must be measured in a process of its own (resident memory that an earlier part
// freed stays with the process and would hide what a later part needs).

#include <optional>
#include <string>
#include <vector>

namespace bench {

// The numbers after `mark` on the child's line that starts with it, or nothing where the child
// could not start, gave no such line, or did not exit with 0.
std::optional<std::vector<double>> RunChild(const std::string& program,
                                            const std::vector<std::string>& args,
                                            const std::string& mark);

// This process's own program, for running a part of itself.
std::string OwnProgram();

}  // namespace bench
