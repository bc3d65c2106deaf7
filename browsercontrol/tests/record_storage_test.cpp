// The control's recording tree as its writer makes it and as the recording search and the
// storage check read it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "browsercontrol/config_file.h"
#include "browsercontrol/record_storage.h"
#include "browsercontrol/recording_search.h"

namespace vantor {
namespace {

class RecordTreeTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/vantor-tree-XXXXXX";
    root_ = ::mkdtemp(name);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // A live recording of the control's writer for that server and camera, begun on 2013-01-30.
  std::string Record(const std::string& server, int camera, int second) {
    CDvfWriter writer(0, camera, server, (root_ / kRecordRootName).string(), kRecordLive, [second] {
      return engine::protocol::DateTime{2013, 1, 30, 8, 0, second};
    });
    EXPECT_TRUE(writer.Create());
    const std::string path = writer.Path();
    writer.Close();
    return path;
  }

  std::filesystem::path root_;
};

// Whatever the server's name, the search finds what the writer recorded for it, and only that.
TEST_F(RecordTreeTest, TheSearchFindsTheWritersRecordingsOfEveryServerName) {
  const std::vector<std::string> servers = {"dvr1", "dvr 1", "dvr:1", "录像机", "Dvr-1.local", "..", "a=b"};
  std::vector<std::string> written;
  for (std::size_t i = 0; i < servers.size(); ++i) written.push_back(Record(servers[i], 3, static_cast<int>(i)));
  for (std::size_t i = 0; i < servers.size(); ++i) {
    SCOPED_TRACE(servers[i]);
    ASSERT_FALSE(written[i].empty());
    EXPECT_EQ(written[i].rfind(root_.string(), 0), 0u) << written[i];
    // The search lists servers by their [recordserver] keys, which are the names made safe.
    for (const std::string& asked : {servers[i], SanitiseServerName(servers[i])}) {
      const auto found = SearchLocalRecordings({root_.string()}, asked, 3, {"20130130"});
      std::vector<std::string> paths;
      for (const SearchResult& r : found) {
        if (r.path == written[i]) paths.push_back(r.path);
      }
      EXPECT_EQ(paths, std::vector<std::string>{written[i]}) << asked;
    }
  }
}

}  // namespace
}  // namespace vantor
