#pragma once
// Where the control records: record folders are written as the control always kept them
// ("c:\DVF Media"), and a drive letter stands for a folder of this system through the [drives]
// section of dvrcfg.ini ('c' is $XDG_DATA_HOME/vantor unless set). CDvfWriter is the control's
// recording file: the engine's .dvf writer with the control's folder names
// (<server>/20YYMMDD/camera NN/"Realtime file" or "Remote file"). CStorageManager keeps the drives
// chosen for recordings with the space to keep free on each, moves recording to a drive with
// room and, when allowed, deletes the oldest recordings, and nothing but recordings.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "browsercontrol/record_folders.h"
#include "browsercontrol/stream_client.h"
#include "engine/record/dvf_writer.h"

namespace vantor {

class CConfigFile;


class CRecordDrives {
 public:
  // Reads [drives] from the settings file (null: only the default of 'c').
  explicit CRecordDrives(const CConfigFile* config);
  // The folder a drive letter stands for; empty when the letter is not mapped.
  std::string FolderOf(char drive) const;
  // "x:\a\b" as a path of this system; empty for a text without a drive ("x:\"), an unmapped
  // drive, or a part that climbs out of the drive ("..").
  std::string LocalPath(const std::string& record_folder) const;
  // Megabytes (2^20 bytes) the user may still write on the drive; null when unknown.
  std::optional<std::uint64_t> FreeMb(char drive) const;
  // Makes the drive's folder, with the folders above it that are missing, private to the user
  // (0700); true when it is a folder afterwards.
  bool MakeFolder(char drive) const;

 private:
  std::vector<std::pair<char, std::string>> map_;
};

// Told by the storage check that the record drive has room (again). A recording that a failed
// write stopped starts its next file only after that, so a full disk is not hammered.
class CRecordRoom {
 public:
  void Announce() { generation_.fetch_add(1); }
  std::uint64_t Generation() const { return generation_.load(); }

 private:
  std::atomic<std::uint64_t> generation_{0};
};

class CDvfWriter;

// The files the control's recordings write. A writer begins a file only under this lock and the
// storage check deletes only under it, so a file begun at any moment of a check (an hourly
// change, a recording started or resumed) is known to the check when it deletes.
class CRecordingFiles {
 public:
  // Runs `work` under the lock with every writer's file: the one it writes, or the one a failed
  // write closed while it waits for room.
  void WhileWritten(const std::function<void(const std::vector<std::string>& files)>& work) const;

 private:
  friend class CDvfWriter;
  void Add(const CDvfWriter* writer);
  void Remove(const CDvfWriter* writer);

  mutable std::mutex mutex_;  // guards writers_, and is held while any of them begins a file
  std::vector<const CDvfWriter*> writers_;
};

// A recording survives a full disk: a failed write closes the file whole (the engine's writer
// cuts the torn frame and rewrites the header), the recording stays on without a file, keeping
// the closed file as its own, and at the first key frame after the storage check has found
// room it goes on in a new file.
class CDvfWriter final : public engine::RecordFile {
 public:
  // `camera` is the camera's number from 1, as the tree shows it; `record_folder` the local
  // folder; `kind` kRecordLive or kRecordRemoteFile (another value leaves the files in the camera
  // folder). `room` null: a failed write ends the file for good. `recordings`: the writer's file
  // is one of them, from its first file to its destruction.
  CDvfWriter(int screen, int camera, const std::string& server, const std::string& record_folder,
             int kind, CDvfFileWriter::LocalClock clock = {},
             std::shared_ptr<const CRecordRoom> room = {},
             std::shared_ptr<CRecordingFiles> recordings = {},
             std::shared_ptr<engine::record::DvfFileSystem> files = {});
  ~CDvfWriter() override;
  CDvfWriter(const CDvfWriter&) = delete;
  CDvfWriter& operator=(const CDvfWriter&) = delete;

  bool Create() override;
  void SetStream(int width, int height, std::uint8_t stream_version, std::uint8_t codec) override;
  void UpdateHeader() override { writer_.UpdateHeader(); }
  // False only for a file that failed without a room to wait for.
  bool WriteFrame(const std::uint8_t* frame, std::size_t size,
                  std::uint8_t stream_version) override;
  void Close() override { writer_.Close(); }
  // While waiting for room there is no file to change.
  bool Reopen() override;
  // The current file, or the one a failed write closed while the recording waits for room (a
  // new file that could not be begun never takes its place).
  std::string Path() const override { return writer_.path(); }
  // A failed write stopped the file and the recording waits for room.
  bool Waiting() const { return waiting_.load(); }

 private:
  void Wait();
  // Held while a file is begun: the recordings' lock, when there are recordings.
  std::unique_lock<std::mutex> BeginningFile() const;
  // Begins a new file under that lock.
  bool Begin(bool (CDvfFileWriter::*begin)());

  CDvfFileWriter writer_;
  const std::shared_ptr<const CRecordRoom> room_;
  const std::shared_ptr<CRecordingFiles> recordings_;
  std::atomic<bool> waiting_{false};
  std::uint64_t failed_in_ = 0;  // the room generation of the failure
};

// The recording files of the control's stream clients, placed through the drive map; they wait
// for `room` after a failed write and are kept among `recordings`.
StreamRecordFactory ControlRecordFiles(std::shared_ptr<const CRecordDrives> drives,
                                       CDvfFileWriter::LocalClock clock = {},
                                       std::shared_ptr<const CRecordRoom> room = {},
                                       std::shared_ptr<CRecordingFiles> recordings = {});

// What one storage check found, worked out away from the window; CStorageManager::Apply carries it
// out on the window's thread.
struct StorageVerdict {
  enum class Kind {
    kRoom,         // the current drive has room (again): recording stays, and goes on there
    kMove,         // recording moves to `drive`
    kFull,         // no room anywhere: `message` (when not empty) says so, recording stays
    kUnavailable,  // the current drive's folder cannot be read and no other drive has room
  };
  Kind kind = Kind::kUnavailable;
  char drive = 0;
  std::string message;
};

class CStorageManager {
 public:
  struct Drive {
    int reserve_mb = 0;
    char letter = 0;
    bool chosen = false;
  };
  enum class Room { kRoom, kFull, kUnavailable };
  using MessageBox = std::function<void(const std::string& text, const std::string& caption)>;
  // Free megabytes of a drive letter; null when unknown.
  using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(char drive)>;
  // Camera folders one check deletes at most: a space reading gone wrong costs a few days of
  // one camera, never the whole tree, and the next check goes on from there.
  static constexpr int kMaxFoldersPerCheck = 4;

  CStorageManager(CConfigFile* config, std::shared_ptr<const CRecordDrives> drives);

  void SetMessageBox(MessageBox box) { box_ = std::move(box); }
  // The files being written, never deleted; asked for at the moment of each deletion.
  void SetRecordingFiles(std::shared_ptr<const CRecordingFiles> recordings) {
    recordings_ = std::move(recordings);
  }
  // Tests measure the drives so; by default each drive's folder in the current drive map is.
  void SetFreeSpaceProbe(FreeSpaceProbe probe) { probe_ = std::move(probe); }

  void LoadDrives();
  // The drive letters point at other folders now (the settings changed them).
  void SetDrives(std::shared_ptr<const CRecordDrives> drives) { drives_ = std::move(drives); }
  void SyncChosenDrives();
  void UpdateReserves();
  bool GetReserve(char drive, int* mb) const;
  // Room means more free space than the reserve + 10 MB; a drive whose folder cannot be read is
  // unavailable, never full.
  Room RoomOn(char drive, int reserve_mb) const;
  bool HasRoom(char drive, int reserve_mb) const { return RoomOn(drive, reserve_mb) == Room::kRoom; }
  // Where recording goes while `current` is the record drive, deleting the oldest recordings
  // when the settings allow it. Reads the settings, touches neither them nor a window, and
  // changes nothing of the manager, so a copy of it may run this on a worker. `stop` ends the
  // deleting early.
  StorageVerdict Check(char current, const std::atomic<bool>* stop = nullptr) const;
  // On the window's thread: shows a verdict's message; for a move writes the new record folder
  // ("x:\DVF Media") to the settings and gives it; true when recording must move.
  bool Apply(const StorageVerdict& verdict, std::string* folder);
  // Check and Apply at once.
  bool ChooseRecordFolder(char current, std::string* folder);
  // Deletes the oldest recordings, one camera folder at a time (kMaxFoldersPerCheck at most),
  // until a chosen drive has room; true with that drive. Only recordings go:
  // 20YYMMDD-HHMMSS-NN[_N].dvf files inside <server>/20YYMMDD/camera NN[/Realtime file|/Remote
  // file]; folders only when left empty; links are never followed; nothing on another file
  // system; never a file being written. `more`: false when nothing more could be deleted, true
  // when the check's share was deleted (or `stop` came) before a drive had room.
  bool FreeSpace(char* drive, const std::atomic<bool>* stop = nullptr, bool* more = nullptr) const;

  const std::vector<Drive>& Drives() const { return drives_list_; }

 private:
  using FileIds = std::set<std::pair<dev_t, ino_t>>;
  // Runs `work` with the identities of the files being written, under the recordings' lock: no
  // recording begins a file meanwhile.
  void WhileWritten(const std::function<void(const FileIds& busy)>& work) const;

  CConfigFile* config_;
  std::shared_ptr<const CRecordDrives> drives_;
  std::vector<Drive> drives_list_;
  MessageBox box_;
  FreeSpaceProbe probe_;
  std::shared_ptr<const CRecordingFiles> recordings_;
};

// A recording's file name: 20YYMMDD-HHMMSS-NN.dvf, or with "_N" before ".dvf".
bool IsRecordingFileName(const std::string& name);

}  // namespace vantor
