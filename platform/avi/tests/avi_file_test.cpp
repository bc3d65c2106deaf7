// AVI files written by the layer are read back with libavformat's demuxer.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/avi/avi_file.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/media/avi_read_back.h"


namespace platform::avi {
namespace {

namespace fs = std::filesystem;


// Each picture is distinct in both length and content (100 + n bytes of value n), so a mix-up
// shows in the comparison.
std::vector<std::uint8_t> Picture(int n) { return std::vector<std::uint8_t>(100 + n, n); }

// A 64 x 48 video stream with picture `n` in it, a key picture at 0.
void WriteOnePicture(AviFile& file, int n) {
  VideoStreamFormat video;
  video.width = 64;
  video.height = 48;
  ASSERT_TRUE(file.CreateVideoStream(video));
  const auto picture = Picture(n);
  ASSERT_TRUE(file.WriteVideo(0, picture.data(), picture.size(), true));
}

// Ten pictures with keys at 0 and 5, plus three audio chunks written after pictures 0, 4 and 8.
TEST(AviFileTest, StreamsFormatsAndFramesReadBack) {
  const testing_support::TempFolder dir("avi-test");
  const fs::path path = dir.path() / "a.avi";
  auto file = AviFile::Create(path);
  ASSERT_NE(file, nullptr);
  VideoStreamFormat video;
  video.width = 704;
  video.height = 576;
  ASSERT_TRUE(file->CreateVideoStream(video));
  ASSERT_TRUE(file->CreateAudioStream({}));
  std::vector<std::int16_t> pcm(320);
  // The values run from -8000 to 7950, so the chunk is not silence.
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(i * 50 - 8000);
  for (int n = 0; n < 10; ++n) {
    const auto picture = Picture(n);
    ASSERT_TRUE(file->WriteVideo(n, picture.data(), picture.size(), n % 5 == 0));
    if (n % 4 == 0) {
      // 640 bytes are 320 mono 16-bit samples.
      ASSERT_TRUE(file->WriteAudio(reinterpret_cast<const std::uint8_t*>(pcm.data()), 640));
    }
  }
  // Until it is closed, the file exists only under its temporary name.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(file->temporary_path()));
  // Half a sample is refused.
  EXPECT_FALSE(file->WriteAudio(reinterpret_cast<const std::uint8_t*>(pcm.data()), 3));
  ASSERT_TRUE(file->Close());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(file->temporary_path()));

  const test_media::AviReadBack back = test_media::ReadAvi(path);
  ASSERT_TRUE(back.opened);
  EXPECT_EQ(back.video_tag, FourCc('X', '2', '6', '4'));
  EXPECT_EQ(back.width, 704);
  EXPECT_EQ(back.height, 576);
  // rate / scale is 25000 / 1000.
  EXPECT_EQ(back.frame_rate, 25.0);
  EXPECT_EQ(back.audio_rate, 8000);
  EXPECT_EQ(back.audio_channels, 1);
  EXPECT_TRUE(back.audio_pcm16);
  const auto pictures = back.Video();
  ASSERT_EQ(pictures.size(), 10u);
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ(pictures[n].bytes, Picture(n)) << n;
    EXPECT_EQ(pictures[n].key, n % 5 == 0) << n;
  }
  const auto sound = back.Audio();
  // Three chunks of 640 bytes each. The last one starts at byte 1280 and is compared with the
  // source below.
  ASSERT_EQ(sound.size(), 3u * 640);
  EXPECT_EQ(std::memcmp(sound.data() + 1280, pcm.data(), 640), 0);

  // The stream headers carry the handler and the 12-bit 4:2:0 picture format.
  std::ifstream in(path, std::ios::binary);
  // The raw bytes are searched so the header fields can be checked directly, without going through
  // the demuxer.
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const auto strh = bytes.find("strh");
  ASSERT_NE(strh, std::string::npos);
  // The tag and size fields take 8 bytes, followed by fccType and then fccHandler.
  EXPECT_EQ(bytes.substr(strh + 8, 8), "vidsX264");
  const auto strf = bytes.find("strf", strh);
  ASSERT_NE(strf, std::string::npos);
  // Offsets into BITMAPINFOHEADER: biBitCount sits at 14, after biSize, biWidth, biHeight and
  // biPlanes, and biCompression at 16.
  EXPECT_EQ(static_cast<unsigned char>(bytes[strf + 8]), 40);  // biSize
  EXPECT_EQ(static_cast<unsigned char>(bytes[strf + 8 + 14]), 12);  // biBitCount
  EXPECT_EQ(bytes.substr(strf + 8 + 16, 4), "X264");
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Nothing of that name is ever replaced or written through: a file, a folder, a dangling link
// or a link planted in place of the temporary file each make the new file take the next name,
// and a name taken while it was written makes it move on once more.
TEST(AviFileTest, AnEarlierFileKeepsItsNameAndContentsAndTheNewOneTakesTheNextFreeName) {
  const testing_support::TempFolder dir("avi-test");
  const fs::path target = dir.path() / "notes.txt";
  // The link target's contents are checked at the end to show nothing was written through the
  // link.
  std::ofstream(target) << "notes";
  enum class Kind { kFile, kFolder, kDanglingLink, kLink };
  // Each planted name is made as the kind given next to it.
  const struct {
    const char* name;
    Kind kind;
  } planted[] = {{"b.avi", Kind::kFile},
                 {"b-2.avi", Kind::kFolder},
                 {"b-3.avi", Kind::kDanglingLink},
                 {"b-4.avi.part", Kind::kLink},
                 {"b-5.avi.part", Kind::kFile}};
  for (const auto& p : planted) {
    const fs::path at = dir.path() / p.name;
    switch (p.kind) {
      case Kind::kFile: std::ofstream(at) << "older"; break;
      case Kind::kFolder: fs::create_directory(at); break;
      // "gone" is never created, so the link dangles.
      case Kind::kDanglingLink: fs::create_symlink(dir.path() / "gone", at); break;
      case Kind::kLink: fs::create_symlink(target, at); break;
    }
  }
  auto file = AviFile::Create((dir.path() / "b.avi").string());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(fs::path(file->path()), dir.path() / "b-6.avi");
  ASSERT_NO_FATAL_FAILURE(WriteOnePicture(*file, 1));
  // Its own name is taken while it is written.
  std::ofstream(dir.path() / "b-6.avi") << "later";
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(fs::path(file->path()), dir.path() / "b-7.avi");
  // The file that was written is expected under the following name, with its one picture.
  EXPECT_EQ(test_media::ReadAvi(dir.path() / "b-7.avi").packets.size(), 1u);
  EXPECT_FALSE(fs::exists(dir.path() / "b-6.avi.part"));
  EXPECT_EQ(Contents(dir.path() / "b.avi"), "older");
  EXPECT_EQ(Contents(dir.path() / "b-5.avi.part"), "older");
  EXPECT_EQ(Contents(dir.path() / "b-6.avi"), "later");
  EXPECT_EQ(Contents(target), "notes");
  EXPECT_TRUE(fs::is_directory(dir.path() / "b-2.avi"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "b-3.avi"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "b-4.avi.part"));
}

TEST(AviFileTest, BadCallsAreRefusedAndADiscardedFileLeavesNothing) {
  const testing_support::TempFolder dir("avi-test");
  const fs::path path = dir.path() / "b.avi";
  {
    auto file = AviFile::Create(path);
    ASSERT_NE(file, nullptr);
    const auto picture = Picture(1);
    // No video stream exists yet, so Write refuses the picture.
    EXPECT_FALSE(file->WriteVideo(0, picture.data(), picture.size(), true))
        << "no stream yet";
    VideoStreamFormat video;
    video.width = 64;
    video.height = 48;
    ASSERT_TRUE(file->CreateVideoStream(video));
    // A second video stream is refused.
    EXPECT_FALSE(file->CreateVideoStream(video));
    EXPECT_FALSE(file->WriteAudio(picture.data(), 2)) << "no audio stream";
    ASSERT_TRUE(file->WriteVideo(0, picture.data(), picture.size(), true));
    // A null data pointer is refused even with a nonzero size.
    EXPECT_FALSE(file->WriteVideo(1, nullptr, 10, true));
    EXPECT_FALSE(file->WriteVideo(-1, picture.data(), picture.size(), true));
    // The picture write above began the file, so no stream can be added now.
    EXPECT_FALSE(file->CreateAudioStream({})) << "streams are fixed once writing began";
  }  // destroyed without Close: closed whole
  const test_media::AviReadBack back = test_media::ReadAvi(path);
  ASSERT_TRUE(back.opened);
  ASSERT_EQ(back.packets.size(), 1u);
  // The folder does not exist, so avio_open fails and Create returns null.
  EXPECT_EQ(AviFile::Create(dir.path() / "missing" / "c.avi"), nullptr);

  auto cut = AviFile::Create((dir.path() / "c.avi").string());
  ASSERT_NE(cut, nullptr);
  ASSERT_NO_FATAL_FAILURE(WriteOnePicture(*cut, 2));
  cut->Discard();
  // Close after Discard reports the failure that Discard set.
  EXPECT_FALSE(cut->Close());
  EXPECT_FALSE(fs::exists(dir.path() / "c.avi"));
  EXPECT_FALSE(fs::exists(dir.path() / "c.avi.part"));
}

}  // namespace
}  // namespace platform::avi
