/*
 * Keeps recordings on the drives chosen for them and deletes the oldest ones when space runs out.
 * CRecordDrives maps record folders such as "d:\..." onto local folders taken from the [drives]
 * section; the factory from ControlRecordFiles uses it to build one CDvfWriter per recording, and
 * each writer is listed in a CRecordingFiles object for as long as it lives. CStorageManager reads
 * the reserves and chosen drives from the settings, and Check decides whether to stay, move to
 * another chosen drive or delete the oldest camera folder of the tree. Deleting and beginning a
 * file take the same mutex, so a file begun during a scan is still known as busy when deletion
 * runs. A writer whose file fails waits for a newer room generation and a key frame before it
 * creates the next file.
 */
#include "browsercontrol/record_storage.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "browsercontrol/config_file.h"
#include "browsercontrol/vantor_folders.h"
#include "engine/protocol/frame_header.h"

namespace vantor {
namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Returns false when the text is too short for the span, so callers may test past its end.
bool AllDigits(const std::string& text, std::size_t from, std::size_t count) {
  if (text.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Date folders are eight digits beginning with "20"; camera folders are "camera " plus two digits.
bool IsDateFolderName(const std::string& name) {
  return name.size() == 8 && name.compare(0, 2, "20") == 0 && AllDigits(name, 0, 8);
}

bool IsCameraFolderName(const std::string& name) {
  return name.size() == 9 && name.compare(0, 7, "camera ") == 0 && AllDigits(name, 7, 2);
}

// The drive letters of a list such as "c:\;d:\;" (or a reservespace value).
std::vector<char> DriveLetters(const std::string& value) {
  std::vector<char> letters;
  // A letter counts only at the start or after ';', so "c:\1.5G;d:\500M;" gives c and d.
  for (std::size_t i = 0; i + 2 < value.size(); ++i) {
    if (std::isalpha(static_cast<unsigned char>(value[i])) && value[i + 1] == ':' &&
        value[i + 2] == '\\' && (i == 0 || value[i - 1] == ';')) {
      letters.push_back(Lower(value[i]));
    }
  }
  return letters;
}

// The entries of a folder, without "." and "..", each with its lstat (links are not followed).
struct Entry {
  std::string name;
  std::string path;
  struct stat st {};
};

std::vector<Entry> List(const std::string& folder) {
  std::vector<Entry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{name, folder + "/" + name, {}};
    // An entry that vanishes between readdir and lstat is dropped; the sort by name gives a fixed
    // scanning order.
    if (::lstat(entry.path.c_str(), &entry.st) != 0) continue;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// A folder of the tree: a real folder (not a link) on the file system of the record root.
bool IsTreeFolder(const Entry& e, dev_t device) {
  // With lstat a link keeps its own mode and fails S_ISDIR; the device test keeps the scan on one
  // file system.
  return S_ISDIR(e.st.st_mode) && e.st.st_dev == device;
}

struct Candidate {
  std::string camera;  // the camera folder
  std::string key;     // date folder, then the oldest recording's name
  std::vector<std::string> files;
  std::vector<std::string> folders;  // to remove when empty, deepest first
};

}  // namespace

// The shortest form has 8+1+6+1+2+4 = 22 characters; the text between the two-digit number and
// ".dvf" must be empty or '_' plus digits, as in "_3".
bool IsRecordingFileName(const std::string& name) {
  // 20YYMMDD-HHMMSS-NN.dvf or 20YYMMDD-HHMMSS-NN_N.dvf
  if (name.size() < 22 || name.compare(name.size() - 4, 4, ".dvf") != 0) return false;
  if (name.compare(0, 2, "20") != 0 || !AllDigits(name, 0, 8) || name[8] != '-' ||
      !AllDigits(name, 9, 6) || name[15] != '-' || !AllDigits(name, 16, 2)) {
    return false;
  }
  const std::string rest = name.substr(18, name.size() - 22);
  if (rest.empty()) return true;
  return rest.size() >= 2 && rest[0] == '_' && AllDigits(rest, 1, rest.size() - 1);
}

// ---- Drive map -----------------------------------------------------------------------------

CRecordDrives::CRecordDrives(const CConfigFile* config) {
  if (config != nullptr) {
    for (const std::string& line : config->ReadSection("drives")) {
      const auto eq = line.find('=');
      // Only lines of one letter, '=' and an absolute folder are kept; for a letter named twice,
      // FolderOf returns the first.
      if (eq != 1 || !std::isalpha(static_cast<unsigned char>(line[0]))) continue;
      std::string folder = line.substr(2);
      if (folder.empty() || folder.front() != '/') continue;  // only absolute folders
      map_.emplace_back(Lower(line[0]), folder);
    }
  }
  // 'c' falls back to DriveFolder() only when no line maps it.
  if (const std::string c = DriveFolder().string(); FolderOf('c').empty() && !c.empty()) {
    map_.emplace_back('c', c);
  }
}

std::string CRecordDrives::FolderOf(char drive) const {
  for (const auto& [letter, folder] : map_) {
    if (letter == Lower(drive)) return folder;
  }
  return {};
}

std::string CRecordDrives::LocalPath(const std::string& record_folder) const {
  // Backslash parts become slash parts under the mapped folder, with its trailing slashes cut:
  // "d:\A\B" with d at "/mnt/d/" gives "/mnt/d/A/B". A ".", a ".." or a part holding '/' rejects
  // the whole folder.
  if (record_folder.size() < 3 || record_folder[1] != ':' || record_folder[2] != '\\') return {};
  std::string path = FolderOf(record_folder[0]);
  if (path.empty()) return {};
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::size_t at = 3;
  while (at <= record_folder.size()) {
    const std::size_t end = std::min(record_folder.find('\\', at), record_folder.size());
    const std::string part = record_folder.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == ".." || part.find('/') != std::string::npos) return {};
    path += "/" + part;
  }
  return path;
}

std::optional<std::uint64_t> CRecordDrives::FreeMb(char drive) const {
  const std::string folder = FolderOf(drive);
  if (folder.empty()) return std::nullopt;
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  // Available blocks times fragment size, truncated to whole MiB.
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize / (1u << 20);
}

bool CRecordDrives::MakeFolder(char drive) const {
  const std::string folder = FolderOf(drive);
  if (folder.empty()) return false;
  // Each prefix ending at a '/' or at the end is made in turn, shallowest first; prefixes that
  // exist report EEXIST and are passed.
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    // An existing folder keeps its mode; only what is made here is private.
    if (::mkdir(folder.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // EEXIST also comes for a file of that name, so the final stat confirms a directory.
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- Recording files -----------------------------------------------------------------------

void CRecordingFiles::WhileWritten(
    const std::function<void(const std::vector<std::string>& files)>& work) const {
  // work runs while mutex_ is held, the lock BeginningFile takes, so no file can be begun
  // meanwhile; work must not call Add or Remove, which lock the same mutex.
  std::lock_guard lock(mutex_);
  std::vector<std::string> files;
  for (const CDvfWriter* writer : writers_) {
    // Writers without a path yet are left out.
    if (std::string path = writer->Path(); !path.empty()) files.push_back(std::move(path));
  }
  work(files);
}

void CRecordingFiles::Add(const CDvfWriter* writer) {
  std::lock_guard lock(mutex_);
  writers_.push_back(writer);
}

void CRecordingFiles::Remove(const CDvfWriter* writer) {
  std::lock_guard lock(mutex_);
  writers_.erase(std::remove(writers_.begin(), writers_.end(), writer), writers_.end());
}

CDvfWriter::CDvfWriter(int screen, int camera, const std::string& server,
                       const std::string& record_folder, int kind, CDvfFileWriter::LocalClock clock,
                       std::shared_ptr<const CRecordRoom> room,
                       std::shared_ptr<CRecordingFiles> recordings,
                       std::shared_ptr<engine::record::DvfFileSystem> files)
    : writer_(screen, camera, ServerFolderName(server), record_folder, std::move(clock),
              std::move(files)),
      room_(std::move(room)),
      recordings_(std::move(recordings)) {
  if (kind == kRecordLive) writer_.SetKindFolder(kLiveKindFolder);
  if (kind == kRecordRemoteFile) writer_.SetKindFolder(kRemoteKindFolder);
  // Listing in the constructor means a writer is known before its first file is created.
  if (recordings_) recordings_->Add(this);
}

CDvfWriter::~CDvfWriter() {
  // Closed while still among the recordings: the check never deletes it before its last byte.
  writer_.Close();
  if (recordings_) recordings_->Remove(this);
}

// Without a recordings list the lock is empty, and beginning a file is not held back by deletion.
std::unique_lock<std::mutex> CDvfWriter::BeginningFile() const {
  return recordings_ ? std::unique_lock(recordings_->mutex_) : std::unique_lock<std::mutex>();
}

bool CDvfWriter::Begin(bool (CDvfFileWriter::*begin)()) {
  const auto lock = BeginningFile();
  return (writer_.*begin)();
}

bool CDvfWriter::Create() {
  // A fresh file ends any wait left from a failure.
  waiting_ = false;
  return Begin(&CDvfFileWriter::Create);
}

// The third argument is not used.
void CDvfWriter::SetStream(int width, int height, std::uint8_t, std::uint8_t codec) {
  writer_.SetPictureSize(width, height);
  writer_.SetCodec(codec);
}

void CDvfWriter::Wait() {
  waiting_ = true;
  // WriteFrame tries a new file only after the room generation has moved past this value.
  failed_in_ = room_->Generation();
}

bool CDvfWriter::Reopen() {
  // While waiting, WriteFrame makes the next file, so Reopen reports success without trying; a
  // failed reopen becomes a wait when a room object exists and false otherwise.
  if (waiting_) return true;
  if (Begin(&CDvfFileWriter::Reopen)) return true;
  if (!room_) return false;
  Wait();
  return true;
}

bool CDvfWriter::WriteFrame(const std::uint8_t* frame, std::size_t size,
                            std::uint8_t stream_version) {
  if (waiting_) {
    // A new file begins with a key frame, once the storage check has made room since the failure.
    const auto header = engine::protocol::DecodeFrameHeader({frame, size}, stream_version);
    // Frames that do not decode, are not video key frames or come before a new generation are
    // dropped, yet true keeps the stream going.
    if (!header || !engine::protocol::IsVideoFrame(*header) || !engine::protocol::IsKeyFrame(*header) ||
        room_->Generation() == failed_in_) {
      return true;
    }
    // A repeated failure stores the current generation, so the next try waits for one more check.
    if (!Begin(&CDvfFileWriter::Create)) {
      Wait();
      return true;
    }
    waiting_ = false;
    // The header is updated before the key frame goes into the new file.
    writer_.UpdateHeader();
  }
  // Only kFailed counts as a failure; any other result keeps the file.
  if (writer_.WriteFrame(frame, size, stream_version) != CDvfFileWriter::WriteResult::kFailed) return true;
  if (!room_) return false;
  Wait();
  return true;
}

StreamRecordFactory ControlRecordFiles(std::shared_ptr<const CRecordDrives> drives,
                                       CDvfFileWriter::LocalClock clock,
                                       std::shared_ptr<const CRecordRoom> room,
                                       std::shared_ptr<CRecordingFiles> recordings) {
  return [drives = std::move(drives), clock = std::move(clock), room = std::move(room),
          recordings = std::move(recordings)](
             int screen, int camera, const std::string& server, const std::string& folder,
             int kind) -> std::unique_ptr<engine::RecordFile> {
    // A folder that does not map onto a local path yields no record file.
    const std::string local = drives->LocalPath(folder);
    if (local.empty()) return nullptr;
    return std::make_unique<CDvfWriter>(screen, camera, server, local, kind, clock, room,
                                        recordings);
  };
}

// ---- Storage manager -----------------------------------------------------------------------

CStorageManager::CStorageManager(CConfigFile* config, std::shared_ptr<const CRecordDrives> drives)
    : config_(config), drives_(std::move(drives)) {}

void CStorageManager::LoadDrives() {
  // Rebuilt from reservespace alone; a chosen drive with no reserve entry is added only by
  // SyncChosenDrives.
  drives_list_.clear();
  std::string reserve;
  std::string chosen;
  config_->ReadString("record", "reservespace", &reserve, 4096);
  config_->ReadString("record", "recorddrive", &chosen, 4096);
  const auto letters = DriveLetters(chosen);
  for (const auto& [letter, mb] : CConfigFile::ParseReserveSpace(reserve)) {
    const char l = Lower(letter);
    drives_list_.push_back(
        {static_cast<int>(mb), l, std::find(letters.begin(), letters.end(), l) != letters.end()});
  }
}

void CStorageManager::SyncChosenDrives() {
  for (auto& d : drives_list_) d.chosen = false;
  std::string chosen;
  config_->ReadString("record", "recorddrive", &chosen, 4096);
  // Chosen drives missing from the list join it with defaultspace (10 when unset); drives dropped
  // from recorddrive stay listed but unchosen.
  const int default_mb = config_->ReadInt("record", "defaultspace", 10);
  for (char letter : DriveLetters(chosen)) {
    auto it = std::find_if(drives_list_.begin(), drives_list_.end(),
                           [letter](const Drive& d) { return d.letter == letter; });
    if (it == drives_list_.end()) {
      drives_list_.push_back({default_mb, letter, true});
    } else {
      it->chosen = true;
    }
  }
}

void CStorageManager::UpdateReserves() {
  std::string reserve;
  config_->ReadString("record", "reservespace", &reserve, 4096);
  // Letters absent from the list are ignored.
  for (const auto& [letter, mb] : CConfigFile::ParseReserveSpace(reserve)) {
    for (auto& d : drives_list_) {
      if (d.letter == Lower(letter)) d.reserve_mb = static_cast<int>(mb);
    }
  }
}

// False leaves *mb untouched, so Check's 0 stands for a drive with no entry.
bool CStorageManager::GetReserve(char drive, int* mb) const {
  for (const auto& d : drives_list_) {
    if (d.letter == Lower(drive)) {
      *mb = d.reserve_mb;
      return true;
    }
  }
  return false;
}

CStorageManager::Room CStorageManager::RoomOn(char drive, int reserve_mb) const {
  // The drive map of now: after the settings pointed a letter elsewhere, that folder is measured.
  const auto free = probe_ ? probe_(Lower(drive)) : drives_->FreeMb(drive);
  if (!free) return Room::kUnavailable;
  // Room needs more than reserve plus 10 MB free: with a 500 MB reserve, 511 free is room and 510
  // is full.
  return static_cast<std::int64_t>(*free) > static_cast<std::int64_t>(reserve_mb) + 10 ? Room::kRoom
                                                                                        : Room::kFull;
}

// Order: the current drive if it has room, else the first other chosen drive with room in list
// order, else unavailable, else deletion unless freespace is 0.
StorageVerdict CStorageManager::Check(char current, const std::atomic<bool>* stop) const {
  current = Lower(current);
  int reserve = 0;
  GetReserve(current, &reserve);
  const Room room = RoomOn(current, reserve);
  if (room == Room::kRoom) return {StorageVerdict::Kind::kRoom, current, {}};
  for (const auto& d : drives_list_) {
    if (d.chosen && d.letter != current && HasRoom(d.letter, d.reserve_mb)) {
      return {StorageVerdict::Kind::kMove, d.letter, {}};
    }
  }
  // A drive that cannot be read is not full: nothing to tell, nothing to delete for it.
  if (room == Room::kUnavailable) return {StorageVerdict::Kind::kUnavailable, current, {}};
  // A freespace value of 0 turns deletion off and asks the user to free space.
  if (config_->ReadInt("setting", "freespace", 10) == 0) {
    return {StorageVerdict::Kind::kFull, current,
            "磁盘空间不足！请手动释放磁盘空间\n或 调低磁盘预留空间值！!"};
  }
  char freed = 0;
  bool more = false;
  if (!FreeSpace(&freed, stop, &more)) {
    // Without room anywhere recording stays where it is; while old recordings are left, the
    // next check deletes on.
    if (more) return {StorageVerdict::Kind::kFull, current, {}};
    return {StorageVerdict::Kind::kFull, current,
            "没有多余的空间可以释放！请手动释放其他空间\n 或 调低磁盘预留空间值！ "};
  }
  // FreeSpace names the first chosen drive that has room after deleting; the current one means
  // staying.
  if (freed == current) return {StorageVerdict::Kind::kRoom, current, {}};
  return {StorageVerdict::Kind::kMove, freed, {}};
}

bool CStorageManager::Apply(const StorageVerdict& verdict, std::string* folder) {
  // kFull shows its message only when box_ is set and the message is not empty.
  if (verdict.kind == StorageVerdict::Kind::kFull) {
    if (box_ && !verdict.message.empty()) box_(verdict.message, "提示");
    return false;
  }
  // Any other kind leaves folder untouched; a move points it at kRecordRootName on the new drive
  // and stores that in the settings.
  if (verdict.kind != StorageVerdict::Kind::kMove) return false;
  *folder = std::string(1, verdict.drive) + ":\\" + kRecordRootName;
  config_->WriteStringAnsi("record", "reocrdsavedir", *folder);
  return true;
}

bool CStorageManager::ChooseRecordFolder(char current, std::string* folder) {
  // Check runs on the caller's thread and may delete files before this returns.
  return Apply(Check(current), folder);
}

void CStorageManager::WhileWritten(const std::function<void(const FileIds& busy)>& work) const {
  // The stat runs under the recordings lock, so the ids include every file begun up to this
  // moment.
  auto identify = [&work](const std::vector<std::string>& files) {
    // Files being written are known by their identity, whatever path names them.
    FileIds busy;
    for (const std::string& path : files) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) busy.insert({st.st_dev, st.st_ino});
    }
    work(busy);
  };
  if (recordings_) {
    recordings_->WhileWritten(identify);
  } else {
    // Without a recordings list nothing counts as busy.
    identify({});
  }
}

bool CStorageManager::FreeSpace(char* drive, const std::atomic<bool>* stop, bool* more) const {
  if (more != nullptr) *more = false;
  // Camera folders holding nothing but files being written: the next oldest is taken instead.
  std::set<std::string> passed;
  // Only successful deletions count; folders passed over as busy do not use up the share.
  for (int deleted = 0; deleted < kMaxFoldersPerCheck;) {
    if (stop != nullptr && stop->load()) break;
    std::optional<Candidate> oldest;
    // Every listed drive is searched, chosen or not, and the oldest candidate across all of them
    // wins.
    for (const Drive& d : drives_list_) {
      const std::string folder = drives_->FolderOf(d.letter);
      if (folder.empty()) continue;
      const std::string root = folder + "/" + kRecordRootName;
      struct stat root_st {};
      // A root that is a link or not a directory skips the drive; its device bounds the tree.
      if (::lstat(root.c_str(), &root_st) != 0 || !S_ISDIR(root_st.st_mode)) continue;
      const dev_t device = root_st.st_dev;
      for (const Entry& server : List(root)) {
        if (!IsTreeFolder(server, device)) continue;
        for (const Entry& date : List(server.path)) {
          if (!IsTreeFolder(date, device) || !IsDateFolderName(date.name)) continue;
          for (const Entry& camera : List(date.path)) {
            if (!IsTreeFolder(camera, device) || !IsCameraFolderName(camera.name) ||
                passed.count(camera.path) != 0) {
              continue;
            }
            Candidate c;
            c.camera = camera.path;
            std::string first_name;
            auto take = [&](const std::string& where) {
              for (const Entry& f : List(where)) {
                if (!S_ISREG(f.st.st_mode) || f.st.st_dev != device ||
                    !IsRecordingFileName(f.name)) {
                  continue;
                }
                c.files.push_back(f.path);
                // The key takes the smallest recording name across the camera folder and both kind
                // folders.
                if (first_name.empty() || f.name < first_name) first_name = f.name;
              }
            };
            take(camera.path);
            for (const char* kind : {kLiveKindFolder, kRemoteKindFolder}) {
              Entry sub{kind, camera.path + "/" + kind, {}};
              if (::lstat(sub.path.c_str(), &sub.st) != 0 || !IsTreeFolder(sub, device)) continue;
              take(sub.path);
              // Kind folders come first, so they are emptied away before the camera folder that
              // holds them.
              c.folders.push_back(sub.path);
            }
            // Camera folders without recordings never become candidates.
            if (c.files.empty()) continue;
            c.folders.push_back(camera.path);
            c.folders.push_back(date.path);
            c.folders.push_back(server.path);
            // Keys compare as text: an earlier date folder always wins, then the older file name.
            c.key = date.name + "/" + first_name;
            if (!oldest || c.key < oldest->key) oldest = std::move(c);
          }
        }
      }
    }
    if (!oldest) return false;
    bool removed = false;
    bool written = false;  // a file of the folder is being written
    // The files being written are asked for at the moment of deleting, under the lock every new
    // file is begun under: one begun since the folder was read is known here too.
    WhileWritten([&](const FileIds& busy) {
      for (const std::string& file : oldest->files) {
        struct stat st {};
        // Each file is checked again, since it may have gone since the scan.
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (busy.count({st.st_dev, st.st_ino}) != 0) {
          written = true;
          continue;
        }
        removed |= ::unlink(file.c_str()) == 0;
      }
      // rmdir takes only empty folders: whatever else they hold keeps them.
      for (const std::string& folder : oldest->folders) ::rmdir(folder.c_str());
    });
    // Busy files left behind do not undo a deletion; a folder held only by busy files is passed so
    // the next round takes the next oldest; a folder where nothing could be removed ends the check
    // with more left false.
    if (removed) {
      ++deleted;
    } else if (written) {
      passed.insert(oldest->camera);
      continue;
    } else {
      return false;  // nothing could be deleted: no progress is possible
    }
    // After each deletion, the first chosen drive in list order that has room ends the search.
    for (const Drive& d : drives_list_) {
      if (d.chosen && HasRoom(d.letter, d.reserve_mb)) {
        *drive = d.letter;
        return true;
      }
    }
  }
  // The check's share is deleted (or it was stopped): the next check goes on.
  if (more != nullptr) *more = true;
  return false;
}

}  // namespace vantor
