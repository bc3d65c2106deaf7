#pragma once
// Where the control records: record folders are written as the control always kept them
// ("c:\DVF Media"), and a drive letter stands for a folder of this system through the [drives]
// section of dvrcfg.ini ('c' is $XDG_DATA_HOME/vantor unless set). CDvfWriter is the control's
// recording file: the engine's .dvf writer with the control's folder names
// (<server>/20YYMMDD/camera NN/"Realtime file" or "Remote file"). CStorageManager keeps the drives
// chosen for recordings with the space to keep free on each, moves recording to a drive with
// room and, when allowed, deletes the oldest recordings, and nothing but recordings.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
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

 private:
  std::vector<std::pair<char, std::string>> map_;
};

class CDvfWriter final : public engine::RecordFile {
 public:
  // `record_folder` is the local folder; `kind` kRecordLive or kRecordRemoteFile (another value
  // leaves the files in the camera folder).
  CDvfWriter(int screen, int channel, const std::string& server, const std::string& record_folder,
             int kind, CDvfFileWriter::LocalClock clock = {});

  bool Create() override { return writer_.Create(); }
  void SetStream(int width, int height, std::uint8_t stream_version, std::uint8_t codec) override;
  void UpdateHeader() override { writer_.UpdateHeader(); }
  bool WriteFrame(const std::uint8_t* frame, std::size_t size,
                  std::uint8_t stream_version) override;
  void Close() override { writer_.Close(); }
  bool Reopen() override { return writer_.Reopen(); }
  std::string Path() const override { return writer_.path(); }

 private:
  CDvfFileWriter writer_;
};

// The recording files of the control's stream clients, placed through the drive map.
StreamRecordFactory ControlRecordFiles(std::shared_ptr<const CRecordDrives> drives,
                                       CDvfFileWriter::LocalClock clock = {});

class CStorageManager {
 public:
  struct Drive {
    int reserve_mb = 0;
    char letter = 0;
    bool chosen = false;
  };
  using MessageBox = std::function<void(const std::string& text, const std::string& caption)>;
  // Free megabytes of a drive letter; null when unknown.
  using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(char drive)>;

  CStorageManager(CConfigFile* config, std::shared_ptr<const CRecordDrives> drives);

  void SetMessageBox(MessageBox box) { box_ = std::move(box); }
  void SetFreeSpaceProbe(FreeSpaceProbe probe) { probe_ = std::move(probe); }

  void LoadDrives();
  void SyncChosenDrives();
  void UpdateReserves();
  bool GetReserve(char drive, int* mb) const;
  bool HasRoom(char drive, int reserve_mb) const;
  // True with the new record folder ("x:\DVF Media", also written to the settings) when
  // recording must move; false when it may stay, or no drive has room (recording then stays).
  // `recording` are the paths of the files being written: they are never deleted.
  bool ChooseRecordFolder(char current, std::string* folder,
                          const std::set<std::string>& recording = {});
  // Deletes the oldest recordings, one camera folder at a time, until a chosen drive has room;
  // true with that drive. Only recordings go: 20YYMMDD-HHMMSS-NN[_N].dvf files inside
  // <server>/20YYMMDD/camera NN[/Realtime file|/Remote file]; folders only when left empty;
  // links are never followed; nothing on another file system; never a file being written.
  bool FreeSpace(char* drive, const std::set<std::string>& recording = {});

  const std::vector<Drive>& Drives() const { return drives_list_; }

 private:
  CConfigFile* config_;
  std::shared_ptr<const CRecordDrives> drives_;
  std::vector<Drive> drives_list_;
  MessageBox box_;
  FreeSpaceProbe probe_;
};

// A recording's file name: 20YYMMDD-HHMMSS-NN.dvf, or with "_N" before ".dvf".
bool IsRecordingFileName(const std::string& name);

}  // namespace vantor
