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
// carry the job's id in lParam and in wParam 0, or why the segment failed (its file is then
// removed): 10100 when the file could not be written whole (a full disk, say), 10104 when the
// recorder's stream broke off (a reset, a receive error, a close inside a frame), 10507 when the
// recorder fell silent.
//
// Stop may come from any thread, also while Start or OpenNextFile waits on the recorder on
// another: it shuts the stream being opened, and the opening then stops the job itself when it
// returns. A stopped job never opens, writes or names a file again; the file of a segment it
// had not finished is removed.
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

 protected:
  // The stream of one segment from the recorder (a test may hand in its own).
  virtual std::shared_ptr<CStreamInterface> CreateFileStream(const char* ip, int port,
                                                             int channel, const char* path);

 private:
  // The progress the job shows, shared with its workers. A stop starts a new segment number:
  // a worker let go after the stop's wait changes the progress no more.
  class Progress {
   public:
    // The picture's time, taken only while `of` is the current segment.
    void Set(std::uint32_t of, std::uint32_t time, std::uint16_t ms);
    std::uint32_t Current();
    // A new segment number: the workers of the ones before change the progress no more.
    void Leave();
    void Clear();
    void Read(_DATETIME* out);

   private:
    std::mutex mutex_;  // guards all below
    std::uint32_t segment_ = 0;
    std::uint32_t time_ = 0;
    std::uint16_t ms_ = 0;
  };
  // All that one worker touches: the job itself never, so a worker let go after the stop's wait
  // (or one whose own message's handler deletes the job) outlives the job safely.
  struct WorkerRun {
    platform::ui::StopFlag stop;
    std::mutex mutex;  // guards exited
    std::condition_variable changed;
    bool exited = false;
    std::atomic<bool> in_end_message{false};
    std::shared_ptr<CStreamInterface> stream;
    std::shared_ptr<CAviFileWriter> writer;
    std::shared_ptr<Progress> progress;
    std::uint32_t segment = 0;
    int end_second = 0;
    HWND window = nullptr;
    LPARAM id = 0;
  };

  static void BackupStreamThread(std::shared_ptr<WorkerRun> run);
  // One frame of the run's stream into its file; false when the run ended.
  static bool Step(WorkerRun& run);
  static bool WriteTo(CAviFileWriter* writer, Progress& progress, std::uint32_t segment,
                      const unsigned char* head, const unsigned char* data);
  // The worker's last act on a segment: its file is finished, then the host is told (unless a
  // stop was asked).
  static void EndSegment(WorkerRun& run, UINT message, WPARAM code);
  // Stops the current worker: waits (bounded) unless called from its own end message. True when
  // no worker can write to the writer any more.
  bool StopWorker();
  // The worker, the writer and the stream let go; a file the worker did not finish is removed.
  void Release();
  // An opening (Start, OpenNextFile) begins: false when the job was stopped.
  bool EnterOpening();
  // The opening ends with `code`: a job stopped meanwhile is stopped now, and gives RV_FAILED.
  int LeaveOpening(int code);
  bool Stopped();
  // The next segment of the range opened and run: RV_OK, RV_NO_RECORDING when none is left.
  int OpenNextSegment();

  const int id_;
  int start_second_ = 0;
  int end_second_ = 0;
  // Read by the opening's thread after a stop from another may have reset it.
  std::atomic<int> segment_start_{0};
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
  const std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
  _FI_INFO_NEW_* list_;
  _FI_INFO_NEW_* segment_ = nullptr;
  std::shared_ptr<CAviFileWriter> writer_;
  std::shared_ptr<CStreamInterface> stream_;
  std::shared_ptr<WorkerRun> run_;
  std::thread worker_;
  // Guards all below: what a Stop from another thread reaches while an opening runs.
  std::mutex stop_mutex_;
  bool stopped_ = false;
  bool opening_ = false;
  std::shared_ptr<CStreamInterface> opening_stream_;
};

}  // namespace clientsdk
