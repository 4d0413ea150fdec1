#include <gtest/gtest.h>

#include <string>

#include "core/glsl_programs.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(StartupLog, DevicesAreDescribed) {
  const std::vector<std::string>& lines = tamber_test::StartupLog();
  for (const char* prefix : {"GL vendor: ", "GL renderer: llvmpipe", "GL version: 4.5 (Compatibility Profile)",
                             "GL extensions: ", "GL max. 2D texture size: ", "GL max. fragment shader images: ",
                             "AL vendor: OpenAL Community", "AL renderer: OpenAL Soft", "AL version: ",
                             "AL extensions: ", ".info: datapath=", ".info: num_threads=1"})
    EXPECT_TRUE(HasLineStartingWith(lines, prefix)) << prefix;
}

TEST(StartupLog, ProgramsWithSourcesBuildCleanlyAndAgainWithNewDefines) {
  const std::vector<std::string>& lines = tamber_test::StartupLog();
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("!warning ("), std::string::npos) << line;
    EXPECT_EQ(line.find("failed to build"), std::string::npos) << line;
  }
  EXPECT_NE(GetGlslProgram(PROGRAM_SIMPLE), nullptr);

  tamber_test::LogCapture log;
  BuildAllGlslPrograms("#define REFLECTION\n#define EMAX 256.0\n#define RGBE\n");
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("!warning ("), std::string::npos) << line;
    EXPECT_EQ(line.find("failed to build"), std::string::npos) << line;
  }
  EXPECT_NE(GetGlslProgram(PROGRAM_SIMPLE), nullptr);
  EXPECT_EQ(glsl_error_summary.length, 0);
}

}  // namespace
