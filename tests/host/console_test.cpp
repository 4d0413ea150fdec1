/*
 * Tests the host console, which reads command lines from a pipe or terminal descriptor and prints
 * results to an output FILE. OpenConsole attaches the console, PollConsole and TakeConsoleCommand
 * hand over complete lines one at a time without blocking, and ShowConsoleResult prints results.
 * The fixture owns a pipe whose read end is the console's input and a temporary file as its
 * output, so tests write raw bytes and read back what was printed. Cases cover partial lines,
 * CR-LF and empty lines, over-long lines and lines with a NUL byte, end of input, a flood bigger
 * than a pipe, and which descriptor kinds are accepted.
 */
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/platform.h"
#include "gtest/gtest.h"
#include "support/harness.h"

namespace {

// A console reading our own pipe and writing into a temporary file. Any read that blocks
// would hang the test, so a watchdog alarm ends the process instead.
class ConsoleTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    output_ = std::tmpfile();
    ASSERT_NE(output_, nullptr);
    ASSERT_TRUE(OpenConsole(console_, fds_[0], output_));
    // Armed only after OpenConsole succeeds. If a console call blocked on the pipe, the default
    // action of SIGALRM ends the process after 30 seconds instead of hanging the run.
    alarm(30);
  }
  void TearDown() override {
    alarm(0);
    CloseConsole(console_);
    // CloseWriter may already have closed the writer and left -1 there, so it is not closed twice.
    if (fds_[1] >= 0) close(fds_[1]);
    close(fds_[0]);
    std::fclose(output_);
  }

  void Write(const std::string& text) {
    ASSERT_EQ(write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseWriter() {
    // The console sees end of input once no other copy of this write end is open.
    close(fds_[1]);
    fds_[1] = -1;
  }
  std::string Take() {
    const char* command = TakeConsoleCommand(console_);
    return command ? std::string(command) : std::string("<none>");
  }
  std::string Output() {
    // The output is flushed and rewound so everything written so far is read from the start.
    // Reading leaves the position at the end, so later output is appended after it.
    std::fflush(output_);
    std::rewind(output_);
    std::string text;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, output_)) > 0) text.append(buffer, count);
    return text;
  }

  int fds_[2] = {-1, -1};
  FILE* output_ = nullptr;
  _console console_;
};

}  // namespace

TEST_F(ConsoleTest, NothingWrittenReturnsAtOnce) {
  EXPECT_EQ(Take(), "<none>");
  // Without a newline the bytes stay buffered and no command is returned.
  Write("x = 1");  // no newline yet: not a complete line
  EXPECT_EQ(Take(), "<none>");
  Write("\n");
  EXPECT_EQ(Take(), "x = 1");
  EXPECT_EQ(Take(), "<none>");
}

TEST_F(ConsoleTest, EveryLineIsHandedOverOnceInOrder) {
  // Two whole lines and the start of a third. The later write completes the third line, which must
  // still come out after the second.
  Write("first = 1\nsecond = 2\nthi");
  EXPECT_EQ(Take(), "first = 1");
  Write("rd = 3\n");
  EXPECT_EQ(Take(), "second = 2");
  EXPECT_EQ(Take(), "third = 3");
  EXPECT_EQ(Take(), "<none>");
}

TEST_F(ConsoleTest, LineEndingsAndEmptyLines) {
  Write("a = 1\r\n");
  EXPECT_EQ(Take(), "a = 1");
  // Neither the empty line nor the line made only of "\r" gives a command.
  Write("b = 2\n\n\r\nc = 3\n");  // a bare Enter is no command
  EXPECT_EQ(Take(), "b = 2");
  EXPECT_EQ(Take(), "c = 3");
  EXPECT_EQ(Take(), "<none>");
  Write("return 7 % 3, \"\\\\path\"\n");  // bytes reach the host unchanged
  EXPECT_EQ(Take(), "return 7 % 3, \"\\\\path\"");
}

TEST_F(ConsoleTest, LongLinesAreHandedOverWholeOrRefused) {
  // kConsoleCommandSize - 1 bytes is the longest line accepted, and nothing is printed because
  // nothing is refused.
  const std::string longest(kConsoleCommandSize - 1, 'a');
  Write(longest + "\n");
  EXPECT_EQ(Take(), longest);
  EXPECT_EQ(Output(), "");

  Write(longest + "\r\n");  // the '\r' does not count
  EXPECT_EQ(Take(), longest);

  struct Case {
    size_t length;
  } cases[] = {{kConsoleCommandSize}, {kConsoleCommandSize + 1}, {5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::fflush(output_);
    // The output file is truncated for each case, so each case's refusal message is checked on its
    // own.
    ASSERT_EQ(ftruncate(fileno(output_), 0), 0);
    std::rewind(output_);
    Write("kept = 1\n" + std::string(c.length, 'b') + "\nafter = 1\n");
    EXPECT_EQ(Take(), "kept = 1");
    EXPECT_EQ(Take(), "after = 1");  // the lines after a refused one still run
    EXPECT_EQ(Take(), "<none>");
    // A line of kConsoleCommandSize - 1 bytes is accepted and one of kConsoleCommandSize bytes is
    // refused, so the 1023 in the message is that longest accepted length.
    EXPECT_EQ(Output(), "!error: console line of " + std::to_string(c.length) +
                            " bytes refused, the limit is 1023.\n");
  }
}

TEST_F(ConsoleTest, LineWithNulByteIsRefused) {
  // The explicit length 8 keeps the embedded NUL. The whole line is dropped, including the "a = 1"
  // before the NUL.
  Write(std::string("a = 1\0b\n", 8));
  EXPECT_EQ(Take(), "<none>");
  EXPECT_EQ(Output(), "!error: console line with a NUL byte refused.\n");
}

TEST_F(ConsoleTest, EndOfInputCompletesTheLastLine) {
  Write("SaveAll(\"t\",\"\")");
  // With no newline written, only the end of input can complete this line.
  CloseWriter();
  EXPECT_EQ(Take(), "SaveAll(\"t\",\"\")");
  EXPECT_EQ(Take(), "<none>");
  // The console still shows results after its input has ended.
  ShowConsoleResult(console_, "done");
  EXPECT_EQ(Output(), "done\n");
}

TEST_F(ConsoleTest, ResultsArePrintedOnTheOutput) {
  ShowConsoleResult(console_, "1");
  ShowConsoleResult(console_, "two\n");
  // A result that already ends in a newline gets no second one, and a null result prints an empty
  // line.
  ShowConsoleResult(console_, nullptr);
  EXPECT_EQ(Output(), "1\ntwo\n\n");
}

TEST_F(ConsoleTest, AFloodWaitsInThePipeAndNoLineIsLost) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "v = " + std::to_string(i) + "\n";
  // More than a pipe holds: write it from a child so this thread can keep polling.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fds_[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  // The parent closes its copy of the write end, so end of input arrives once the child has
  // finished and exited.
  CloseWriter();
  int next = 0;
  size_t most_waiting = 0;
  bool in_order = true;
  while (true) {
    PollConsole(console_);
    // Records the largest queue seen, to show that one poll queues at most kConsoleQueueLines
    // lines and leaves the rest in the pipe.
    most_waiting = std::max(most_waiting, console_.queue.size());
    // A frame runs what waits; the rest stays in the pipe meanwhile.
    for (size_t n = console_.queue.size(); n > 0; --n) {
      const char* command = TakeConsoleCommand(console_);
      ASSERT_NE(command, nullptr);
      if (command != "v = " + std::to_string(next)) in_order = false;
      ++next;
    }
    // The loop ends only after end of input has closed the console's descriptor (fd below zero)
    // and the queue has been drained.
    if (console_.fd < 0 && console_.queue.empty()) break;
  }
  EXPECT_TRUE(in_order);
  EXPECT_EQ(next, 20000);
  // Equality shows that the queue fills up to its limit under the flood and never goes past it.
  EXPECT_EQ(most_waiting, kConsoleQueueLines);
  EXPECT_EQ(Output(), "");
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Console, OnlyTerminalsAndPipesAreConsoles) {
  tamber_test::TempDir dir;
  const std::string path = dir.Write("commands.lua", "x = 1\n");
  const int file = open(path.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  _console c;
  // A regular file is refused as a console, and taking a command from the refused console returns
  // null.
  EXPECT_FALSE(OpenConsole(c, file, stdout));
  EXPECT_EQ(TakeConsoleCommand(c), nullptr);
  close(file);
  EXPECT_FALSE(OpenConsole(c, -1, stdout));
  EXPECT_FALSE(c.open);
}

TEST(Console, ReadsTypedLinesFromATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  FILE* output = std::tmpfile();
  _console c;
  ASSERT_TRUE(OpenConsole(c, slave, output));
  // A pty slave is recognized as a terminal.
  EXPECT_TRUE(c.terminal);
  alarm(30);
  EXPECT_EQ(TakeConsoleCommand(c), nullptr);
  const std::string typed = "x = 42\n";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  const char* command = nullptr;
  // Typed bytes reach the slave asynchronously, so the take is retried up to 1000 times with 1 ms
  // sleeps, about one second, well inside the 30-second alarm.
  for (int i = 0; i < 1000 && !command; ++i) {
    command = TakeConsoleCommand(c);
    if (!command) usleep(1000);
  }
  alarm(0);
  ASSERT_NE(command, nullptr);
  EXPECT_STREQ(command, "x = 42");
  CloseConsole(c);
  std::fclose(output);
  close(slave);
  close(master);
}
