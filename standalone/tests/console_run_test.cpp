// Console mode's writing of a capture that cannot take its name.
#include <gtest/gtest.h>

#include "sa/ConsoleRun.h"
#include "vxtest/TempDir.h"

namespace {

// The first free numbered name beside the file: the number goes before the extension, and a
// dot-file or a name without a dot keeps its whole name as the stem.
TEST(WriteUnderNewName, NumberedBesideTheFileBeforeItsExtension) {
  vxtest::TempDir dir;
  const struct {
    const char* file;
    const char* kept;
  } cases[] = {
      {"capture.xml", "capture-1.xml"}, {"a.tar.gz", "a.tar-1.gz"},   {"plain", "plain-1"}, {".hidden", ".hidden-1"},
      {"..dots", ".-1.dots"},           {"d.x/plain", "d.x/plain-1"}, {"end.", "end-1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string written;
    const auto kept = sa::WriteUnderNewName(
        [&](const std::vector<vx::Ref<wi::IwiRequest>>&, const std::string& name, uint8_t) { written = name; }, {},
        dir.File(c.file), sa::cfFull);
    EXPECT_EQ(kept, dir.File(c.kept));
    EXPECT_EQ(written, dir.File(c.kept));
  }
}

}  // namespace
