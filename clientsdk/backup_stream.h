#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "clientsdk/backup_avi_writer.h"
#include "clientsdk/rv_client_sdk.h"
#include "platform/ui/messages.h"

namespace clientsdk {

// One backup job: copies the recordings of one channel between two seconds of one day from the
// recorder into AVI files, one per recorded segment, with one worker per segment that reports
// the segment's end (13001) or the end of the range (13002) to the host window. Both messages
// carry the job's id in lParam and in wParam 0, or 10100 when the segment's file could not be
// written whole (a full disk, say).
class CRvFileBackupStream : public CFileBackupInterface {
 public:
  CRvFileBackupStream(int id, _FI_INFO_NEW_* list, HWND window);
  ~CRvFileBackupStream() override;

  int Start(const char* ip, int port, int channel, const char* name, const char* folder,
            const char* day, int startSecond, int endSecond) override;
  int Run() override;
  void Stop() override;
  bool OpenNextFile() override;
  bool BackupStep() override;
  LRESULT NotifySegmentEnd() override;
  void GetProgress(_DATETIME* out) override;
  const char* GetIp() override { return address_.c_str(); }
  const char* GetName() override { return name_.c_str(); }
  int GetPort() override { return port_; }
  int GetChannel() override { return channel_; }
  int GetSegmentStart() override { return segment_start_; }
  int GetWidth() override { return width_; }
  int GetHeight() override { return height_; }
  int GetId() override { return id_; }
  const char* GetOutputPath() override;
  int GetOpenResult() override { return open_result_; }

  virtual int OpenStream(const char* ip, int port, int channel, const char* path, int offsetMs);
  virtual void StopJob();
  // False when the frame could not be written.
  virtual bool WriteFrame(const unsigned char* head, const unsigned char* data);
  virtual int FindFirstSegment(int* offsetMs, char* path, unsigned size);
  virtual bool CreateAviWriter();
  virtual LRESULT NotifyTimeEnd();
  virtual void Reset();

  // The folder of this job's files (ends in '/'); empty before Start.
  std::string OutputFolder() const;

 private:
  // What one worker shares with the job; it outlives the job when a handler of the worker's
  // own message deletes the job.
  struct WorkerRun {
    platform::ui::StopFlag stop;
    std::mutex mutex;  // guards exited
    std::condition_variable changed;
    bool exited = false;
    std::atomic<bool> in_end_message{false};
    std::shared_ptr<CStreamInterface> stream;
    std::shared_ptr<CAviFileWriter> writer;
  };

  void BackupStreamThread(std::shared_ptr<WorkerRun> run);
  // Stops the current worker: waits (bounded) unless called from its own end message. True when
  // no worker can write to the writer any more.
  bool StopWorker();
  // The worker's last act on a segment: its file is finished, then the host is told (unless a
  // stop was asked). Nothing of the job is touched after the message.
  // The worker, the writer and the stream let go (the worker's own files are finished).
  void Release();
  void EndSegment(WorkerRun& run, UINT message, WPARAM code);
  WorkerRun* CurrentRun();

  const int id_;
  int start_second_ = 0;
  int end_second_ = 0;
  int segment_start_ = 0;
  int width_ = 0;
  int height_ = 0;
  int channel_ = -1;
  int port_ = 0;
  int open_result_ = RV_OK;
  std::string name_;
  std::string folder_;
  std::string day_;
  std::string address_;
  const HWND window_;
  std::atomic<std::uint32_t> progress_time_{0};
  std::atomic<std::uint16_t> progress_ms_{0};
  _FI_INFO_NEW_* list_;
  _FI_INFO_NEW_* segment_ = nullptr;
  std::shared_ptr<CAviFileWriter> writer_;
  std::shared_ptr<CStreamInterface> stream_;
  std::shared_ptr<WorkerRun> run_;
  std::thread worker_;
  static thread_local WorkerRun* worker_run_;
};

}  // namespace clientsdk
