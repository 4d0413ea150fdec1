#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "core/load_budget.h"
#include "core/stream.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;
using tamber_test::TempDir;

// The exact warning for a path without a known protocol, newline included.
constexpr char kUndefinedLine[] = "!warning: io protocol undefined for %s.\n";

std::string UndefinedLine(const std::string& path) {
  char line[512];
  // The 512-byte buffer cuts a longer path, which the short test paths never reach.
  std::snprintf(line, sizeof line, kUndefinedLine, path.c_str());
  return line;
}

std::string LeavesRootLine(const std::string& path) {
  return "!warning: path " + path + " leaves its data root, refused.\n";
}

// Takes size bytes rather than stopping at the first NUL.
std::string Contents(_stream& s) { return std::string(s.Text(), s.size); }

class StreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    ClearIORoots();
    used_files.clear();
  }
  void TearDown() override {
    ClearIORoots();
    used_files.clear();
  }
  TempDir dir;
};

// x.txt is in both roots and a wins; y.txt exists only in b, so the lookup falls through to it.
// full_path is the disk path, while directory keeps the protocol form.
TEST_F(StreamTest, DataRootsAreTriedInRegistrationOrder) {
  dir.Write("a/x.txt", "from a");
  dir.Write("b/x.txt", "from b");
  dir.Write("b/y.txt", "only b");
  AddIORoot("data://", (dir.Path() + "a/").c_str());
  AddIORoot("data://", (dir.Path() + "b/").c_str());
  {
    _stream s("data://x.txt", IO_READ);
    ASSERT_TRUE(s.is_open);
    EXPECT_EQ(Contents(s), "from a");
    EXPECT_STREQ(s.full_path.text, (dir.Path() + "a/x.txt").c_str());
    EXPECT_STREQ(s.directory.text, "data://");
    EXPECT_STREQ(s.file_name.text, "x.txt");
  }
  {
    _stream s("data://y.txt", IO_READ);
    ASSERT_TRUE(s.is_open);
    EXPECT_EQ(Contents(s), "only b");
  }
  _stream again("data://x.txt", IO_READ);
  // Paths are recorded relative to their root, and as a set, so reading x.txt twice leaves one
  // entry.
  EXPECT_EQ(used_files, (std::set<std::string>{"x.txt", "y.txt"}));
}

TEST_F(StreamTest, EmptyDataRootLeavesNoRoot) {
  LogCapture log;
  dir.Write("x.txt", "x");
  AddIORoot("data://", "");
  // An empty string registers nothing usable: root 0 reads back as empty and the open fails.
  EXPECT_STREQ(GetIORoot("data://", 0), "");
  _stream s("data://x.txt", IO_READ);
  EXPECT_FALSE(s.is_open);
  EXPECT_TRUE(log.Lines().empty());  // the caller reports missing files
  EXPECT_TRUE(used_files.empty());
}

// Nine are added, but only r0 to r7 are kept. An index past them, a negative index, or a protocol
// with no roots gives an empty string.
TEST_F(StreamTest, RootTableHoldsEightPerProtocol) {
  for (int i = 0; i < 9; ++i) AddIORoot("data://", ("r" + std::to_string(i) + "/").c_str());
  EXPECT_STREQ(GetIORoot("data://", 0), "r0/");
  EXPECT_STREQ(GetIORoot("data://", 7), "r7/");
  EXPECT_STREQ(GetIORoot("data://", 8), "");
  EXPECT_STREQ(GetIORoot("data://", -1), "");
  EXPECT_STREQ(GetIORoot("file://", 0), "");
  LogCapture log;
  EXPECT_STREQ(GetIORoot("disk://", 0), "");
  AddIORoot("disk://", "d/");
  EXPECT_EQ(log.Count(UndefinedLine("disk://")), 2u);
}

TEST_F(StreamTest, ProtocolPrefixCountsOnlyAtTheStart) {
  LogCapture log;
  _io_protocol p;
  // The return value is the path after the prefix, and p receives the protocol.
  EXPECT_STREQ(GetIOProtocol("data://a/b", p), "a/b");
  EXPECT_EQ(p, IO_PROTOCOL_DATA);
  EXPECT_STREQ(GetIOProtocol("file://data://x", p), "data://x");
  EXPECT_EQ(p, IO_PROTOCOL_FILE);
  EXPECT_TRUE(log.Lines().empty());
  // With no prefix at the start, the whole path comes back and one warning is logged.
  EXPECT_STREQ(GetIOProtocol("abc/data://x", p), "abc/data://x");
  EXPECT_EQ(p, IO_PROTOCOL_UNDEFINED);
  EXPECT_TRUE(log.Contains(UndefinedLine("abc/data://x")));
}

TEST_F(StreamTest, FilePathWriteCreatesTheFileAndUnprefixedPathOpensNothing) {
  const std::string path = dir.Path() + "out.txt";
  {
    _stream s(("file://" + path).c_str(), IO_WRITE);
    ASSERT_TRUE(s.is_open);
    s.Printf("%d %s\n", 42, "lines");
    StreamPrintf(&s, "%.2f", 1.5);
    // "42 lines\n" is 9 bytes and "1.50" is 4, so size and position are both 13.
    EXPECT_EQ(s.Size(), 13u);
    EXPECT_EQ(s.Tell(), 13u);
    EXPECT_STREQ(s.directory.text, ("file://" + dir.Path()).c_str());
    EXPECT_STREQ(s.file_name.text, "out.txt");
  }
  EXPECT_EQ(dir.Read("out.txt"), "42 lines\n1.50");
  EXPECT_TRUE(used_files.empty());

  LogCapture log;
  // Even inside the folder that holds it, a path without a protocol is not opened relative to the
  // working directory.
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  _stream bare("bare.txt", IO_WRITE);
  EXPECT_FALSE(bare.is_open);
  EXPECT_FALSE(dir.Exists("bare.txt"));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{UndefinedLine("bare.txt")});
  // Moves out of the temporary folder again.
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(StreamTest, AppendAddsAndWriteCreatesUnderTheFirstRootThatAccepts) {
  dir.Write("b/logs/keep", "");
  // Creating the file fails under root a, which has no logs/ folder, so the write goes on to root
  // b; the append then finds the file there.
  AddIORoot("data://", (dir.Path() + "a/").c_str());  // has no logs/ folder
  AddIORoot("data://", (dir.Path() + "b/").c_str());
  {
    _stream s("data://logs/run.txt", IO_WRITE);
    ASSERT_TRUE(s.is_open);
    s.Printf("one\n");
  }
  {
    _stream s("data://logs/run.txt", IO_APPEND);
    ASSERT_TRUE(s.is_open);
    s.Printf("two\n");
  }
  EXPECT_FALSE(dir.Exists("a/logs/run.txt"));
  EXPECT_EQ(dir.Read("b/logs/run.txt"), "one\ntwo\n");
  EXPECT_TRUE(used_files.empty());  // only reads are recorded
  _stream r("data://logs/run.txt", IO_READ);
  EXPECT_EQ(Contents(r), "one\ntwo\n");
  EXPECT_EQ(used_files.count("logs/run.txt"), 1u);
}

TEST_F(StreamTest, UnknownModeOpensNothing) {
  dir.Write("x.txt", "x");
  // A mode value the constructor does not accept leaves the stream closed even though the file
  // exists.
  _stream s(("file://" + dir.Path() + "x.txt").c_str(), static_cast<_io_mode>(3));
  EXPECT_FALSE(s.is_open);
}

TEST_F(StreamTest, MemoryStreamReadsItsLastByte) {
  const char bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  _stream s(static_cast<const void*>(bytes), 10);
  ASSERT_TRUE(s.is_open);
  uint8_t buffer[16] = {};
  // Four elements of 3 bytes would need 12 of the 10 bytes, so only 3 elements, 9 bytes, are read.
  EXPECT_EQ(s.Read(buffer, 3, 4), 3u);  // whole elements only
  EXPECT_EQ(s.Tell(), 9u);
  EXPECT_FALSE(s.Eof());  // one byte remains
  EXPECT_EQ(s.Read(buffer, 1, 1), 1u);
  EXPECT_EQ(buffer[0], 9);
  EXPECT_TRUE(s.Eof());
  EXPECT_EQ(s.Read(buffer, 1, 1), 0u);

  // whence 0 counts from the start, 1 from the current position and 2 back from the end, and every
  // result is clamped to [0, 10]. For example, end 10 minus offset -4 clamps to 10, 5 + 100 clamps
  // to 10, and the int64 extremes clamp without wrapping.
  struct SeekCase {
    int64_t start;
    int64_t offset;
    int whence;
    uint32_t expected;
  } cases[] = {
      {0, 0, 2, 10},
      {0, 3, 2, 7},  // counts back from the end
      {0, -4, 2, 10},
      {0, 20, 2, 0},
      {5, 2, 1, 7},
      {5, -7, 1, 0},
      {5, 100, 1, 10},
      {5, -1, 0, 0},
      {5, 4, 0, 4},
      {5, std::numeric_limits<int64_t>::max(), 1, 10},
      {5, std::numeric_limits<int64_t>::min(), 1, 0},
      {5, std::numeric_limits<int64_t>::min(), 2, 10},
      {5, std::numeric_limits<int64_t>::max(), 2, 0},
  };
  for (const SeekCase& c : cases) {
    s.Seek(c.start, 0);
    EXPECT_EQ(s.Seek(c.offset, c.whence), 0);
    EXPECT_EQ(s.Tell(), c.expected) << c.start << " " << c.offset << " " << c.whence;
  }
  s.Seek(2, 0);
  EXPECT_EQ(s.Seek(1, 7), -1);  // unknown whence leaves the position
  EXPECT_EQ(s.Tell(), 2u);

  // Element counts whose byte total overflows still read whole elements only.
  s.Seek(0, 0);
  // Twice size_t max/2 overflows the byte count, yet only the 2 whole 4-byte elements, 8 bytes,
  // are read.
  EXPECT_EQ(s.Read(buffer, 4, std::numeric_limits<size_t>::max() / 2), 2u);
  EXPECT_EQ(s.Tell(), 8u);
}

TEST_F(StreamTest, EmptyMemoryStreamIsAtItsEnd) {
  // A null pointer with a nonzero size, and real data with size 0, both give an open, empty stream
  // whose Text is "".
  _stream a(static_cast<const void*>(nullptr), 5);
  _stream b(static_cast<const void*>("abc"), 0);
  for (_stream* s : {&a, &b}) {
    EXPECT_TRUE(s->is_open);
    EXPECT_TRUE(s->Eof());
    EXPECT_EQ(s->Size(), 0u);
    ASSERT_NE(s->Text(), nullptr);
    EXPECT_STREQ(s->Text(), "");
  }
}

TEST_F(StreamTest, MemoryWritesGrowAndStayTerminated) {
  _stream s(static_cast<const void*>("abcdef"), 6);
  s.Seek(4, 0);
  // Two 2-byte elements written at position 4 of 6 bytes run past the end, so the block grows to 8
  // and stays NUL-terminated.
  EXPECT_EQ(s.Write("XYZW", 2, 2), 2u);
  EXPECT_EQ(s.size, 8u);
  EXPECT_STREQ(s.Text(), "abcdXYZW");
  s.Seek(1, 0);
  // Overwriting inside the data leaves the size unchanged.
  EXPECT_EQ(s.Write("-", 1, 1), 1u);
  EXPECT_EQ(s.size, 8u);
  EXPECT_STREQ(s.Text(), "a-cdXYZW");

  LogCapture log;
  // An element count whose byte total overflows, and a write of kMaxMemoryStreamSize bytes, are
  // each refused with one log line. Size and position stay at 8 and 2.
  EXPECT_EQ(s.Write("x", std::numeric_limits<size_t>::max() / 2 + 1, 2), 0u);
  EXPECT_EQ(s.Write("x", kMaxMemoryStreamSize, 1), 0u);
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(s.size, 8u);
  EXPECT_EQ(s.Tell(), 2u);
}

TEST_F(StreamTest, ManySmallWritesMoveTheDataLogarithmicallyOften) {
  // A byte at a time, as field writers do: each move of the block copies everything written,
  // so the moves must be few for the total to stay linear.
  _stream s(static_cast<const void*>(nullptr), 0);
  const uint32_t total = 1u << 20;
  uint32_t moves = 0;
  uint32_t capacity = s.Capacity();
  for (uint32_t i = 0; i < total; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    ASSERT_EQ(s.Write(&c, 1, 1), 1u);
    if (s.Capacity() != capacity) {
      ++moves;
      // Each move must at least double the room, or byte-at-a-time writing turns quadratic.
      EXPECT_GE(s.Capacity(), 2 * capacity) << "after " << i + 1 << " bytes";
      capacity = s.Capacity();
    }
  }
  // Twenty doublings take one byte to 2^20, and one more move allows for the first block.
  EXPECT_LE(moves, 21u);
  EXPECT_GE(s.Capacity(), total);
  EXPECT_EQ(s.Size(), total);
  EXPECT_EQ(s.Tell(), total);
  ASSERT_EQ(std::strlen(s.Text()), total);
  // The step 4099 is not a multiple of 26, so the checks see different letters.
  for (uint32_t i = 0; i < total; i += 4099) ASSERT_EQ(s.Text()[i], 'a' + i % 26) << i;

  // Spare room is not data: reads, seeks and the end stay where the writes ended.
  s.Seek(0, 2);
  // The end is where the writes ended, not the end of the spare capacity.
  EXPECT_EQ(s.Tell(), total);
  EXPECT_TRUE(s.Eof());
  char byte;
  EXPECT_EQ(s.Read(&byte, 1, 1), 0u);
  // Writing inside the data neither grows it nor moves its end.
  s.Seek(1, 0);
  // Overwrites bytes 1 and 2 of "abcd", giving "aXYd".
  ASSERT_EQ(s.Write("XY", 1, 2), 2u);
  EXPECT_EQ(s.Size(), total);
  EXPECT_EQ(std::string(s.Text(), 4), "aXYd");
  EXPECT_EQ(std::strlen(s.Text()), total);
}

TEST_F(StreamTest, GetsSplitsLinesAndKeepsTheNewline) {
  _stream s(static_cast<const void*>("ab\ncd"), 5);
  char line[1024];
  // A line keeps its newline; the last line has none.
  EXPECT_EQ(s.Gets(line, sizeof line), line);
  EXPECT_STREQ(line, "ab\n");
  EXPECT_FALSE(s.Eof());
  EXPECT_STREQ(s.Gets(line, sizeof line), "cd");
  EXPECT_TRUE(s.Eof());
  // At the end, Gets still returns the buffer, holding an empty string.
  EXPECT_EQ(s.Gets(line, sizeof line), line);
  EXPECT_STREQ(line, "");

  s.Seek(0, 0);
  EXPECT_STREQ(s.Gets(line, 3), "ab");  // at most length - 1 bytes
  EXPECT_STREQ(s.Gets(line, 3), "\n");
  // With length 1 only the terminator fits, so nothing is read and the position stays 3.
  EXPECT_STREQ(s.Gets(line, 1), "");
  EXPECT_EQ(s.Tell(), 3u);
}

TEST_F(StreamTest, ReadCStringIsBoundedAndStaysInStep) {
  const char bytes[] = "name\0a-much-longer-name\0tail";  // no NUL after tail
  _stream s(static_cast<const void*>(bytes), sizeof bytes - 1);
  char text[8];
  // The count is bytes consumed, NUL included: "name" plus NUL is 5.
  EXPECT_EQ(s.ReadCString(text, sizeof text), 5u);
  EXPECT_STREQ(text, "name");
  // "a-much-longer-name" is 18 bytes plus its NUL: all 19 are consumed, but only 7 characters fit
  // the 8-byte buffer.
  EXPECT_EQ(s.ReadCString(text, sizeof text), 19u);  // consumed whole, stored cut
  EXPECT_STREQ(text, "a-much-");
  EXPECT_EQ(s.ReadCString(text, sizeof text), 4u);  // data ended before a NUL
  EXPECT_STREQ(text, "tail");
  EXPECT_EQ(s.ReadCString(text, sizeof text), 0u);
  EXPECT_STREQ(text, "");
}

TEST_F(StreamTest, LongPrintfOnMemoryStreamIsWrittenWhole) {
  const std::string long_text(5000, 'q');
  _stream s(static_cast<const void*>(nullptr), 0);
  // "<", 5000 q's and ">" are 5002 bytes; with "7" the total is 5003, with nothing cut.
  s.Printf("<%s>", long_text.c_str());
  StreamPrintf(&s, "%d", 7);
  EXPECT_EQ(s.size, 5003u);
  EXPECT_EQ(Contents(s), "<" + long_text + ">7");
}

TEST_F(StreamTest, EmptyFileGivesAnOpenEmptyStream) {
  dir.Write("empty.bin", "");
  AddIORoot("data://", dir.Path().c_str());
  _stream s("data://empty.bin", IO_READ);
  ASSERT_TRUE(s.is_open);
  EXPECT_EQ(s.size, 0u);
  // Even an empty file gets a block holding a terminator, and its handle is closed after loading.
  ASSERT_NE(s.data, nullptr);
  EXPECT_EQ(s.data[0], 0);
  EXPECT_TRUE(s.Eof());
  EXPECT_EQ(s.file, nullptr);
}

TEST_F(StreamTest, LoadedFileIsNulTerminatedAndReadable) {
  dir.Write("t.txt", "line one\nline two");
  _stream s(("file://" + dir.Path() + "t.txt").c_str(), IO_READ);
  ASSERT_TRUE(s.is_open);
  EXPECT_EQ(s.file, nullptr);  // closed after loading
  // "line one\n" is 9 bytes and "line two" is 8.
  EXPECT_EQ(s.Size(), 17u);
  EXPECT_STREQ(s.Text(), "line one\nline two");
  char line[64];
  EXPECT_STREQ(s.Gets(line, sizeof line), "line one\n");
  EXPECT_TRUE(used_files.empty());  // file paths are not recorded
}

TEST_F(StreamTest, DirectoriesNeverOpenAsFiles) {
  dir.Write("a/x/inside", "");
  dir.Write("b/x", "the file");
  AddIORoot("data://", (dir.Path() + "a/").c_str());
  AddIORoot("data://", (dir.Path() + "b/").c_str());
  // a/x is a folder, so root a is skipped and the file in b opens.
  _stream s("data://x", IO_READ);
  ASSERT_TRUE(s.is_open);
  EXPECT_EQ(Contents(s), "the file");

  _stream d(("file://" + dir.Path() + "a/x").c_str(), IO_READ);
  EXPECT_FALSE(d.is_open);
  _stream w(("file://" + dir.Path() + "a/x").c_str(), IO_WRITE);
  EXPECT_FALSE(w.is_open);
  _string resolved;
  EXPECT_FALSE(ResolveExistingPath(("file://" + dir.Path() + "a/x").c_str(), resolved));
}

TEST_F(StreamTest, ParentSegmentsNeverLeaveTheDataRoot) {
  dir.Write("secret.txt", "secret");
  dir.Write("root/sub/ok.txt", "ok");
  dir.Write("root/..name.txt", "dots in a name");
  AddIORoot("data://", (dir.Path() + "root/").c_str());
  // Each path has a ".." segment, with either separator, or is ".." alone.
  const char* refused[] = {"data://../secret.txt", "data://sub/../../secret.txt", "data://..\\secret.txt",
                           "data://sub\\..\\..\\secret.txt", "data://.."};
  for (const char* path : refused) {
    LogCapture log;
    for (_io_mode mode : {IO_READ, IO_WRITE, IO_APPEND}) {
      _stream s(path, mode);
      EXPECT_FALSE(s.is_open) << path << " mode " << mode;
    }
    // The check runs once for each of the three modes, so each path logs three refusals.
    EXPECT_EQ(log.Count(LeavesRootLine(path)), 3u) << path;
    _string resolved;
    EXPECT_FALSE(ResolveExistingPath(path, resolved));
  }
  EXPECT_EQ(dir.Read("secret.txt"), "secret");  // the writes created nothing
  EXPECT_TRUE(used_files.empty());

  // Dots inside a name are not a parent segment.
  _stream fine("data://..name.txt", IO_READ);
  EXPECT_TRUE(fine.is_open);
  _stream plain(("file://" + dir.Path() + "root/../secret.txt").c_str(), IO_READ);  // used as written
  ASSERT_TRUE(plain.is_open);
  EXPECT_EQ(Contents(plain), "secret");
}

TEST_F(StreamTest, BackslashIsAPathSeparator) {
  dir.Write("sub/deep/x.txt", "x");
  AddIORoot("data://", dir.Path().c_str());
  _stream s("data://sub\\deep\\x.txt", IO_READ);
  ASSERT_TRUE(s.is_open);
  // Backslashes become slashes in the disk path, while directory keeps them as given; used_files
  // records the slash form.
  EXPECT_STREQ(s.full_path.text, (dir.Path() + "sub/deep/x.txt").c_str());
  EXPECT_STREQ(s.directory.text, "data://sub\\deep\\");
  EXPECT_STREQ(s.file_name.text, "x.txt");
  EXPECT_EQ(used_files, (std::set<std::string>{"sub/deep/x.txt"}));

  std::string windows_style = "file://" + dir.Path() + "sub\\deep\\y.txt";
  {
    _stream w(windows_style.c_str(), IO_WRITE);
    ASSERT_TRUE(w.is_open);
    w.Printf("y");
  }
  EXPECT_EQ(dir.Read("sub/deep/y.txt"), "y");
}

TEST_F(StreamTest, FilesBeyondThirtyTwoBitsAreRefused) {
  // Sparse files: nothing is written to disk.
  struct SizeCase {
    const char* name;
    off_t bytes;
  } cases[] = {{"huge.bin", static_cast<off_t>(0xFFFFFFFFll)}, {"huger.bin", static_cast<off_t>(0x100000010ll)}};
  AddIORoot("data://", dir.Path().c_str());
  for (const SizeCase& c : cases) {
    const std::string path = dir.Write(c.name, "");
    // truncate extends the empty file to the full size without writing data.
    ASSERT_EQ(truncate(path.c_str(), c.bytes), 0);
    LogCapture log;
    _stream s((std::string("data://") + c.name).c_str(), IO_READ);
    EXPECT_FALSE(s.is_open);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.file, nullptr);
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains("too large")) << log.All();
  }
  EXPECT_TRUE(used_files.empty());
}

TEST_F(StreamTest, FindNumberedFileNameProbesWithoutOpening) {
  dir.Write("shot_0000.png", "0");
  dir.Write("shot_0001.png", "1");
  dir.Write("shot_0002.png/inner", "");  // a folder is not a file
  AddIORoot("data://", dir.Path().c_str());
  _string name;
  // With false, the result is the first name with no file behind it. 0000 and 0001 exist and 0002
  // is a folder, so the answer is 0002.
  FindNumberedFileName(name, "data://shot_%04u.png", false);
  EXPECT_STREQ(name.text, "data://shot_0002.png");
  // With true, the result is the last name that exists, 0001.
  FindNumberedFileName(name, "data://shot_%04u.png", true);
  EXPECT_STREQ(name.text, "data://shot_0001.png");
  FindNumberedFileName(name, "data://save_%04u.lua", false);
  EXPECT_STREQ(name.text, "data://save_0000.lua");
  // With no saves at all, false gives 0000 and true gives an empty name.
  FindNumberedFileName(name, "data://save_%04u.lua", true);
  EXPECT_STREQ(name.text, "");
  EXPECT_TRUE(used_files.empty());

  const std::string file_format = "file://" + dir.Path() + "shot_%04u.png";
  FindNumberedFileName(name, file_format.c_str(), true);
  EXPECT_EQ(std::string(name.text), "file://" + dir.Path() + "shot_0001.png");

  // A format whose name never changes ends instead of probing for ever.
  FindNumberedFileName(name, "data://shot_0000.png", false);
  EXPECT_STREQ(name.text, "");
  FindNumberedFileName(name, "data://shot_0000.png", true);
  EXPECT_STREQ(name.text, "data://shot_0000.png");
}

TEST_F(StreamTest, ListFilesMatchesRegularFilesOnly) {
  dir.Write("maps/b.hdr", "");
  dir.Write("maps/a.hdr", "");
  dir.Write("maps/c.png", "");
  dir.Write("maps/folder.hdr/inner.hdr", "");
  _string_list list;
  // folder.hdr is a folder and is left out; the names come back sorted, a before b, though b was
  // written first.
  EXPECT_TRUE(ListFiles(list, (dir.Path() + "maps/").c_str(), "*.hdr"));
  ASSERT_EQ(list.count, 2u);
  EXPECT_STREQ(list[0].text, "a.hdr");
  EXPECT_STREQ(list[1].text, "b.hdr");

  _string_list nested;
  // The pattern may name a subfolder, but the list holds bare file names.
  EXPECT_TRUE(ListFiles(nested, dir.Path().c_str(), "maps/*.png"));
  ASSERT_EQ(nested.count, 1u);
  EXPECT_STREQ(nested[0].text, "c.png");

  _string_list none;
  // A missing folder is not an error: it gives true and no names.
  EXPECT_TRUE(ListFiles(none, (dir.Path() + "missing/").c_str(), "*"));
  EXPECT_TRUE(ListFiles(none, (dir.Path() + "maps/").c_str(), "*.jpg"));
  EXPECT_EQ(none.count, 0u);
}

TEST_F(StreamTest, UnopenedStreamDoesNothing) {
  LogCapture log;
  _stream missing(("file://" + dir.Path() + "nowhere.txt").c_str(), IO_READ);
  _stream undefined("nowhere.txt", IO_READ);
  _stream empty("", IO_READ);
  _stream null_path(static_cast<const char*>(nullptr), IO_READ);
  _stream closed(("file://" + dir.Path() + "w.txt").c_str(), IO_WRITE);
  ASSERT_TRUE(closed.is_open);
  // Closing the handle leaves is_open set, but the stream then acts as the others do.
  closed.CloseFile();  // a file stream without its handle acts as not open

  for (_stream* s : {&missing, &undefined, &empty, &null_path, &closed}) {
    if (s != &closed) {
      EXPECT_FALSE(s->is_open);
      EXPECT_STREQ(s->directory.text, "");
      EXPECT_STREQ(s->file_name.text, "");
    }
    char buffer[8] = "junk";
    // Every unopened stream gives neutral answers: nothing read or written, position 0, at the
    // end, error -1, flush 1, size 0, and cleared buffers.
    EXPECT_EQ(s->Read(buffer, 1, 4), 0u);
    EXPECT_EQ(s->Write("abc", 1, 3), 0u);
    EXPECT_EQ(s->Seek(2, 0), 0);
    EXPECT_EQ(s->Tell(), 0u);
    EXPECT_TRUE(s->Eof());
    EXPECT_EQ(s->Error(), -1);
    EXPECT_EQ(s->Flush(), 1);
    EXPECT_EQ(s->Size(), 0u);
    s->Printf("%s", "nothing");
    EXPECT_EQ(s->Gets(buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "");
    std::strcpy(buffer, "junk");
    EXPECT_EQ(s->ReadCString(buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
  }
  // The write stream's open created w.txt, but nothing went into it.
  EXPECT_EQ(dir.Read("w.txt"), "");
  // The missing file, the empty path and the null path log nothing; only the path without a
  // protocol warns.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{UndefinedLine("nowhere.txt")});
}

TEST(StreamPaths, ContainedDataPaths) {
  struct Case {
    const char* path;
    bool accepted;
  };
  const Case cases[] = {
      {"data://models/m", true},  {"data://a/b.c/d..e", true}, {"data://..", false},
      {"data://a/../b", false},   {"data://a\\..\\b", false},  {"data:///etc/x", false},
      {"data://\\x", false},      {"file:///tmp/x", false},    {"/tmp/x", false},
      {"x", false},               {"data://", false},          {"data://a/file://b", false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(IsContainedDataPath(c.path, "test path"), c.accepted) << c.path;
    // Each refusal logs one line, naming what was checked.
    EXPECT_EQ(log.Lines().size(), c.accepted ? 0u : 1u) << c.path;
  }
}

// A write that fails (here: past the largest file the process may write) leaves no file cut short:
// a new file goes, an append goes back to what the file held, and a line says why.
TEST(StreamWrites, AFileWhoseWriteFailsIsWholeOrAbsent) {
  struct _row {
    const char* before;  // nullptr: no file before
    _io_mode mode;
    const char* after;   // nullptr: no file after
  };
  const _row rows[] = {
      {nullptr, IO_WRITE, nullptr},
      {"kept line\n", IO_WRITE, nullptr},
      {"kept line\n", IO_APPEND, "kept line\n"},
      {nullptr, IO_APPEND, nullptr},
  };
  // Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE fail with EFBIG ("File too large") instead of
  // ending the process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit kept;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept), 0);
  for (const _row& row : rows) {
    TempDir dir;
    LogCapture log;
    if (row.before) dir.Write("cache.bin", row.before);
    const std::string path = dir.Path() + "cache.bin";
    {
      _stream out(("file://" + path).c_str(), row.mode);
      ASSERT_TRUE(out.is_open);
      // The 100-byte limit is set after the open and held until the stream's scope has ended, so
      // whatever it writes at close meets the limit too.
      rlimit small = kept;
      small.rlim_cur = 100;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      const std::string bytes(10000, 'x');
      out.Write(bytes.data(), 1, bytes.size());
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &kept), 0);
    // Rows: a new or existing file opened to write is removed; an append to an existing file
    // leaves its old contents, and an append that created the file removes it.
    const std::string what = std::string(row.before ? "existing, " : "new, ") + (row.mode == IO_APPEND ? "append" : "write");
    EXPECT_EQ(dir.Exists("cache.bin"), row.after != nullptr) << what;
    if (row.after) {
      EXPECT_EQ(dir.Read("cache.bin"), row.after) << what;
    }
    EXPECT_TRUE(log.Contains(path + (row.after ? " not appended to: File too large" : " not written: File too large")))
        << what << log.All();
  }
  // Restores the default action for the tests that follow.
  signal(SIGXFSZ, SIG_DFL);
}

// An append goes in one piece after whatever the file holds when it closes, other writers'
// appends made meanwhile included; one refused by its load or failing (past the largest file the
// process may write) takes back only its own bytes.
TEST(StreamWrites, AnAppendThatFailsLeavesOtherWritersBytes) {
  enum _end { kWhole, kRefused, kFailed };
  struct _row {
    _end end;
    const char* after;
  };
  const _row rows[] = {
      {kWhole, "kept line\nother\nabcdefghi"},
      {kRefused, "kept line\nother\n"},
      {kFailed, "kept line\nother\n"},
  };
  signal(SIGXFSZ, SIG_IGN);
  rlimit kept;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept), 0);
  for (const _row& row : rows) {
    TempDir dir;
    LogCapture log;
    dir.Write("log.txt", "kept line\n");
    const std::string path = dir.Path() + "log.txt";
    {
      _load_scope load("data://level.bsp");
      const uint64_t allowance = LoadAllowance(_load_cost::bytes_written);
      // Leaves 4 bytes of the write allowance for the refused row: "abc" fits and "defghi" does
      // not. The other rows get 100000, which covers the 10000-byte write.
      ASSERT_TRUE(ChargeLoad(_load_cost::bytes_written, allowance - (row.end == kRefused ? 4 : 100000)));
      _stream out(("file://" + path).c_str(), IO_APPEND);
      ASSERT_TRUE(out.is_open);
      EXPECT_EQ(out.Write("abc", 1, 3), 3u);
      {
        // Another writer (another program, say) appends between the stream's writes.
        std::FILE* other = std::fopen(path.c_str(), "ab");
        ASSERT_NE(other, nullptr);
        std::fputs("other\n", other);
        std::fclose(other);
      }
      if (row.end == kFailed) {
        const std::string bytes(10000, 'x');
        EXPECT_EQ(out.Write(bytes.data(), 1, bytes.size()), bytes.size());
        rlimit small = kept;
        small.rlim_cur = 100;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_NE(out.Flush(), 0);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &kept), 0);
      } else {
        // With room left, the second write adds 6 bytes; over the allowance it returns 0 and the
        // append is refused.
        EXPECT_EQ(out.Write("defghi", 1, 6), row.end == kWhole ? 6u : 0u);
      }
    }
    // Whole: "abcdefghi" goes after "other\n", the other writer's line. Refused or failed: only
    // the stream's own bytes are taken back and "other\n" stays.
    EXPECT_EQ(dir.Read("log.txt"), row.after) << row.end;
    if (row.end == kWhole) {
      EXPECT_FALSE(log.Contains(path + " not")) << log.All();
    } else {
      EXPECT_TRUE(log.Contains(path + " not appended to")) << log.All();
      EXPECT_TRUE(log.Contains("what it held is kept")) << log.All();
    }
  }
  signal(SIGXFSZ, SIG_DFL);
}

// A device is written to as it is and never removed, however its writes end.
TEST(StreamWrites, ADeviceWhoseWriteFailsIsLeftAlone) {
  struct stat before;
  // /dev/full is a character device on which every write fails with ENOSPC.
  if (stat("/dev/full", &before) != 0) GTEST_SKIP() << "no /dev/full here";
  LogCapture log;
  {
    _stream out("file:///dev/full", IO_WRITE);
    ASSERT_TRUE(out.is_open);
    out.Write("abc", 1, 3);
  }
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  // After the failed write and the close, the device is still there as a character device.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_TRUE(log.Contains("/dev/full not written: No space left on device")) << log.All();
}

}  // namespace
