/*
 * Runs the list exchanges of a session with its recorder and stores what they bring below the
 * session's list folder. Each exchange sends a head plus the day text, then reads reply heads
 * until the expected command comes, passing over others. An announced size is checked against its
 * cap before any block bytes are taken. Archives go through StoreArchive, which receives the block
 * into a private file, unpacks it with UnpackListArchive and removes it. Channel lists go straight
 * into DAY/NN/filelist. Blocks that cannot be stored are still read and dropped, so the next head
 * lines up.
 */
#include "clientsdk/list_exchange.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "clientsdk/list_archive.h"
#include "common/host_text.h"
#include "engine/protocol/protocol.h"
#include "platform/win/module_path.h"
#include "platform/win/private_file.h"

namespace clientsdk {
namespace {

namespace fs = std::filesystem;
namespace protocol = engine::protocol;
namespace sdk = platform::streamsdk;

// Caps the heads read per exchange: after ten replies of other commands, the archive download
// reports kNoAnswer and the mask query gives false.
constexpr int kMaxHeads = 10;
// Replies here carry a size text or a 4-byte mask; anything longer ends the exchange.
constexpr std::size_t kReplyBuffer = 128;
// Recv piece sizes: 8192 bytes for requested downloads, 4096 for an archive the recorder pushed.
constexpr std::size_t kPlaybackPiece = 8192;
constexpr std::size_t kPushPiece = 4096;

// The head holds the command, two zero fields and the total length counting the head. The day text
// follows without a terminator, so an 8-digit day gives a message of kMessageHeaderSize + 8 bytes.
std::vector<std::uint8_t> Request(std::uint8_t command, const std::string& day) {
  std::vector<std::uint8_t> m(protocol::kMessageHeaderSize + day.size());
  protocol::EncodeTo({command, 0, 0, static_cast<std::uint16_t>(m.size())}, m.data());
  std::memcpy(m.data() + protocol::kMessageHeaderSize, day.data(), day.size());
  return m;
}

bool SendRequest(CDVRServerInterface& server, std::uint8_t command, const std::string& day) {
  const auto m = Request(command, day);
  return server.Send(m.data(), static_cast<unsigned short>(m.size())) >= 1;
}

// Reads one head and its payload (at most the reply buffer): kNone when it came, kNoAnswer when
// no reply came in time, kNotReceived when the link ended or the reply was no reply of these.
ListRefusal ReadReply(CDVRServerInterface& server, protocol::MessageHeader* header,
                      std::vector<std::uint8_t>* payload) {
  std::uint8_t head[protocol::kMessageHeaderSize];
  const int n_head = server.Recv(head, sizeof head);
  // The head must arrive in one Recv. A partial or negative result is not read on but ends the
  // exchange as kNotReceived.
  if (n_head == 0) return ListRefusal::kNoAnswer;
  if (n_head != static_cast<int>(sizeof head)) return ListRefusal::kNotReceived;
  const auto decoded = protocol::DecodeMessageHeader(head);
  if (!decoded || !protocol::HasValidLength(*decoded)) return ListRefusal::kNotReceived;
  *header = *decoded;
  const std::size_t n = protocol::BodyLength(*decoded);
  // Bodies longer than kReplyBuffer are refused before any allocation. Block data never comes
  // through here, only size texts and masks.
  if (n > kReplyBuffer) return ListRefusal::kNotReceived;
  payload->assign(n, 0);
  std::size_t got = 0;
  // Recv may return fewer bytes than asked, so the body is gathered piece by piece. Any Recv of 0
  // or less mid-body counts as a broken link.
  while (got < n) {
    const int r = server.Recv(payload->data() + got, static_cast<int>(n - got));
    if (r <= 0) return ListRefusal::kNotReceived;
    got += static_cast<std::size_t>(r);
  }
  return ListRefusal::kNone;
}

// The size a 201 or 206 announces; below 1 when it announces none (0, or a text that is no size).
long long Announced(const std::vector<std::uint8_t>& payload) {
  // The cap given is the largest uint64, so no size is refused here. Each caller applies its own
  // cap through WithinCap.
  return sdk::ParseSizeText(payload.data(), payload.size(),
                            std::numeric_limits<std::uint64_t>::max());
}

// A block above the cap never reaches Recv (the link drops it): it is refused here by the same
// cap, and what the folder holds stays.
bool WithinCap(long long size, std::uint64_t cap, const char* what) {
  // Callers pass only sizes above 0, so the cast to unsigned keeps the value.
  if (static_cast<std::uint64_t>(size) <= cap) return true;
  std::fprintf(stderr, "%s of %lld bytes refused (at most %llu); earlier lists kept\n", what,
               size, static_cast<unsigned long long>(cap));
  return false;
}

void RefuseAll(ListRefusals* refused, ListRefusal why) {
  // A null pointer (the pushed archive) records nothing; otherwise every channel gets the same
  // reason.
  if (refused != nullptr) refused->fill(why);
}

}  // namespace

CFileListFolder::CFileListFolder(const fs::path& program_folder, const std::string& top,
                                 const std::string& address, int port)
    : program_folder_(program_folder) {
  // An unsafe address or a port outside 1..65535 leaves both paths empty, so valid() is false.
  // With port 8000, below_ becomes <top>/ADDR-8000.
  if (!common::IsSafeHostText(address) || port <= 0 || port > 0xFFFF) return;
  below_ = std::filesystem::path(top) / (address + "-" + std::to_string(port));
  folder_ = program_folder / below_;
}

bool CFileListFolder::MadePrivate(const std::filesystem::path& below) const {
  // The folders count as usable only when MakeOwnFolders returns an empty result.
  return platform::win::MakeOwnFolders(program_folder_, below).empty();
}

bool CFileListFolder::ReceiveBlock(CDVRServerInterface& server, std::uint64_t size,
                                   std::FILE* file, std::size_t piece) {
  std::vector<std::uint8_t> buffer(piece);
  std::uint64_t got = 0;
  while (got < size) {
    // Each Recv asks for at most one piece and never past the block's end, so later messages stay
    // on the link. With size 10000 and piece 8192, it asks for 8192, then 1808.
    const int want = static_cast<int>(std::min<std::uint64_t>(piece, size - got));
    const int r = server.Recv(buffer.data(), want);
    if (r <= 0) return false;
    // A short write ends the receive; the rest of the block is then left unread.
    if (file != nullptr && std::fwrite(buffer.data(), 1, static_cast<std::size_t>(r), file) !=
                               static_cast<std::size_t>(r)) {
      return false;
    }
    got += static_cast<std::uint64_t>(r);
  }
  return true;
}

bool CFileListFolder::StoreArchive(CDVRServerInterface& server, std::uint64_t size, int kind,
                                   const std::string& day, std::size_t piece,
                                   ListRefusals* refused) {
  // When nothing may be stored, the block is still drained. The result is false, and the refusals
  // stay as the caller set them.
  if (!valid() || !IsDayText(day.c_str()) || !MadePrivate(below_)) {
    ReceiveBlock(server, size, nullptr, piece);
    return false;
  }
  const fs::path archive = folder_ / (day + (kind == kArchiveTarGz ? ".tar.gz" : ".7z"));
  // The archive name depends only on day and kind, and "wb+" truncates any earlier file of that
  // name.
  std::FILE* file = platform::win::OpenPrivateFile(archive, "wb+");
  // If the open failed, the block is still received and dropped. The refusal then stays kNone, so
  // no channel is marked, yet the result is false.
  const bool received = ReceiveBlock(server, size, file, piece);
  if (file != nullptr) std::fclose(file);
  // An archive not received whole is not the day's list: nothing is known of any channel.
  const ListRefusal refusal =
      !received           ? ListRefusal::kNotReceived
      : file != nullptr ? UnpackListArchive(FindSevenZip(), archive, kind, day, folder_)
                          : ListRefusal::kNone;
  if (refusal != ListRefusal::kNone) RefuseAll(refused, refusal);
  std::error_code error;
  // The archive is removed whatever the outcome. A removal error is taken into error_code instead
  // of throwing.
  fs::remove(archive, error);
  return file != nullptr && received && refusal == ListRefusal::kNone;
}

bool CFileListFolder::DownloadFileListArchive(CDVRServerInterface& server, const std::string& day,
                                              ListRefusals* refused) {
  // Refusals start at kNone, so each early return below only writes its own reason over them.
  RefuseAll(refused, ListRefusal::kNone);
  if (!SendRequest(server, sdk::kCmdGetFileList, day)) {
    RefuseAll(refused, ListRefusal::kNotReceived);
    return false;
  }
  for (int i = 0; i < kMaxHeads; ++i) {
    protocol::MessageHeader header;
    std::vector<std::uint8_t> payload;
    if (const ListRefusal why = ReadReply(server, &header, &payload); why != ListRefusal::kNone) {
      RefuseAll(refused, why);
      return false;
    }
    if (header.command != sdk::kCmdFileList) continue;
    // A day without recordings (size 0) ends this exchange only.
    const long long size = Announced(payload);
    // Refusals stay kNone here, so the folder's earlier lists are still used.
    if (size <= 0) return false;
    if (!WithinCap(size, CRvStreamSDKFactory::kMaxBlockBytes, "list archive")) {
      RefuseAll(refused, ListRefusal::kTooLarge);
      return false;
    }
    // Any argument but kArchiveTarGz is taken as a .7z.
    return StoreArchive(server, static_cast<std::uint64_t>(size),
                        header.argument == kArchiveTarGz ? kArchiveTarGz : kArchive7z, day,
                        kPlaybackPiece, refused);
  }
  // Replies, but none to the request.
  RefuseAll(refused, ListRefusal::kNoAnswer);
  return false;
}

bool CFileListFolder::SaveFileListArchive(CDVRServerInterface& server, const std::uint8_t* message,
                                          std::size_t length, const std::string& day) {
  const auto header = protocol::DecodeMessageHeader({message, length});
  // The head's length must equal the whole message, so the payload is exactly the size text after
  // the head.
  if (!header || header->length != length) return false;
  const std::vector<std::uint8_t> payload(message + protocol::kMessageHeaderSize, message + length);
  const long long size = Announced(payload);
  if (size <= 0 || !WithinCap(size, CRvStreamSDKFactory::kMaxBlockBytes, "list archive")) {
    return false;
  }
  // A pushed archive records no refusals (null pointer) and is received in kPushPiece pieces.
  return StoreArchive(server, static_cast<std::uint64_t>(size),
                      header->argument == kArchiveTarGz ? kArchiveTarGz : kArchive7z, day,
                      kPushPiece, nullptr);
}

bool CFileListFolder::QueryRecordDayMask(CDVRServerInterface& server, const std::string& day,
                                         std::uint32_t* mask) {
  if (!SendRequest(server, sdk::kCmdGetRecordDays, day)) return false;
  for (int i = 0; i < kMaxHeads; ++i) {
    std::uint8_t reply[kReplyBuffer];
    // Each Recv is taken as one whole reply. The mask is the four bytes right after the head.
    const int n = server.Recv(reply, sizeof reply);
    if (n < 1) return false;
    const auto header = protocol::DecodeMessageHeader({reply, static_cast<std::size_t>(n)});
    // The mask is read only within what the reply announced and what came.
    if (header && header->command == sdk::kCmdRecordDays && header->length >= 10 && n >= 10) {
      *mask = protocol::LoadU32(reply + protocol::kMessageHeaderSize);
      return true;
    }
  }
  // Ten replies without the record-days answer give false and leave *mask untouched.
  return false;
}

bool CFileListFolder::DownloadChannelFileLists(CDVRServerInterface& server,
                                               const std::string& day, std::uint32_t* mask,
                                               ListRefusals* refused) {
  RefuseAll(refused, ListRefusal::kNone);
  // The channels whose list came whole: an exchange that ends before its end message leaves
  // every other channel unknown.
  std::array<bool, kChannels> came{};
  // Gives each channel that has not come and holds no reason yet the reason `why`, so a channel
  // already marked kTooLarge keeps it. It returns false for the caller to return.
  const auto unknown = [&](ListRefusal why) {
    if (refused == nullptr) return false;
    for (int c = 0; c < kChannels; ++c) {
      auto& refusal = (*refused)[static_cast<std::size_t>(c)];
      if (!came[static_cast<std::size_t>(c)] && refusal == ListRefusal::kNone) refusal = why;
    }
    return false;
  };
  if (!SendRequest(server, sdk::kCmdGetChannelFileLists, day)) {
    return unknown(ListRefusal::kNotReceived);
  }
  for (;;) {
    protocol::MessageHeader header;
    std::vector<std::uint8_t> payload;
    if (const ListRefusal why = ReadReply(server, &header, &payload); why != ListRefusal::kNone) {
      return unknown(why);
    }
    // The end message carries the mask. True means the exchange finished, even if some channels
    // were refused on the way.
    if (header.command == sdk::kCmdChannelFileListEnd) {
      if (payload.size() < 4) return unknown(ListRefusal::kNotReceived);
      *mask = protocol::LoadU32(payload.data());
      return true;
    }
    // The argument is the 0-based channel. One outside 0..63 ends the exchange as kNotReceived.
    if (header.argument >= kChannels) return unknown(ListRefusal::kNotReceived);
    const long long size = Announced(payload);
    if (size <= 0) return unknown(ListRefusal::kNotReceived);
    // An oversized list marks only its own channel, and the loop goes on to the next head.
    if (!WithinCap(size, CRvStreamSDKFactory::kMaxChannelListBytes, "channel list")) {
      if (refused != nullptr) (*refused)[header.argument] = ListRefusal::kTooLarge;
      continue;
    }
    std::FILE* file = nullptr;
    char nn[8];
    // Folder names count channels from 01: argument 0 gives "01", argument 63 gives "64".
    std::snprintf(nn, sizeof nn, "%02d", header.argument + 1);
    // Without a usable folder, file stays null. The list is drained, and the channel still counts
    // as came.
    if (valid() && IsDayText(day.c_str()) && MadePrivate(below_ / day / nn)) {
      file = platform::win::OpenPrivateFile(folder_ / day / nn / "filelist", "wb+");
    }
    const bool ok = ReceiveBlock(server, static_cast<std::uint64_t>(size), file, kPlaybackPiece);
    if (file != nullptr) std::fclose(file);
    if (!ok) return unknown(ListRefusal::kNotReceived);
    came[header.argument] = true;
  }
}

std::unique_ptr<CRecordFileList> CFileListFolder::Load(int device_type,
                                                       const std::string& day) const {
  auto store = std::make_unique<CRecordFileList>();
  // Device type kDeviceTypeChannelLists reads 24-byte records (kind 1); any other type reads
  // 12-byte ones. An invalid folder gives an empty store that was never loaded.
  store->SetSource(device_type == CRvStreamSDKFactory::kDeviceTypeChannelLists ? 1 : 0, path(), day);
  if (valid()) store->Load();
  return store;
}

}  // namespace clientsdk
