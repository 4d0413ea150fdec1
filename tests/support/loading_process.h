// The loading half of a save round trip: this test program started again in a process of its
// own (a fresh engine, as a player who loads a save has), and the log lines a save that loads
// and saves again must not write.
#pragma once

#include <string>

namespace tamber_test {

class LogCapture;

// Runs this program's tests that match filter in a process of its own, with from_variable set to
// this process's data folder and result_variable to result_folder (ending with '/'), where the
// child's standard output goes to output.txt. The child's exit status, 128 when it did not exit
// by itself, -1 when it ran past two minutes (it is killed), -2 when it could not start.
int RunLoadingProcess(const std::string& filter, const char* from_variable, const char* result_variable,
                      const std::string& result_folder);

// The captured lines that tell of errors and script misuse, one after another; empty when none.
std::string LoadComplaints(const LogCapture& log);

// Where two saves part: empty when they are the same, otherwise the number of the first line that
// differs and both versions of it.
std::string FirstDifference(const std::string& first, const std::string& second);

}  // namespace tamber_test
