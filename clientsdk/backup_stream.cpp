#include "clientsdk/backup_stream.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "clientsdk/file_stream_client.h"
#include "clientsdk/record_file_list.h"
#include "common/host_text.h"
#include "common/path_helpers.h"
#include "engine/protocol/frame_header.h"
#include "engine/protocol/result_codes.h"

namespace clientsdk {
namespace {

namespace protocol = engine::protocol;
using namespace std::chrono_literals;

constexpr auto kStopWait = 1000ms;

std::shared_ptr<CStreamInterface> Own(CStreamInterface* stream) {
  if (stream == nullptr) return nullptr;
  return std::shared_ptr<CStreamInterface>(
      stream, [](CStreamInterface* s) { CRvStreamSDKFactory::OnDelete(s); });
}

}  // namespace

CRvFileBackupStream::CRvFileBackupStream(int id, _FI_INFO_NEW_* list, HWND window)
    : id_(id), window_(window), list_(list) {}

CRvFileBackupStream::~CRvFileBackupStream() { StopJob(); }

int CRvFileBackupStream::Start(const char* ip, int port, int channel, const char* name,
                               const char* folder, const char* day, int startSecond,
                               int endSecond) {
  if (ip == nullptr || folder == nullptr) return RV_BAD_ARGUMENT;
  // The address and the day become folder names: only a host text and exactly eight digits.
  const std::string address = CutUtf8(ip, 47);
  if (!common::IsSafeHostText(address) || !IsDayText(day) || channel < 0 ||
      channel >= kChannels) {
    return RV_BAD_ARGUMENT;
  }
  if (!EnterOpening()) return open_result_ = RV_FAILED;
  address_ = address;
  port_ = port;
  channel_ = channel;
  name_ = CutUtf8(name, 35);
  folder_ = CutUtf8(folder, 255);
  day_ = std::string(day).substr(0, 15);
  start_second_ = startSecond;
  end_second_ = endSecond;
  int offset = 0;
  char path[160];
  open_result_ = FindFirstSegment(&offset, path, sizeof path);
  if (open_result_ == RV_OK) {
    open_result_ = OpenStream(address_.c_str(), port_, channel_, path, offset);
  }
  open_result_ = LeaveOpening(open_result_);
  return open_result_;
}

bool CRvFileBackupStream::EnterOpening() {
  std::lock_guard lock(stop_mutex_);
  if (stopped_) return false;
  opening_ = true;
  return true;
}

int CRvFileBackupStream::LeaveOpening(int code) {
  {
    std::lock_guard lock(stop_mutex_);
    opening_ = false;
    if (!stopped_) return code;
  }
  // Stopped while it opened: whatever it opened or started goes now.
  StopJob();
  return RV_FAILED;
}

bool CRvFileBackupStream::Stopped() {
  std::lock_guard lock(stop_mutex_);
  return stopped_;
}

int CRvFileBackupStream::FindFirstSegment(int* offsetMs, char* path, unsigned size) {
  if (path == nullptr || size == 0) return RV_BAD_ARGUMENT;
  path[0] = '\0';
  if (list_ == nullptr) return RV_NO_RECORDING;
  for (_FI_INFO_NEW_* n = list_; n != nullptr; n = n->pNext) {
    const int start = StartOf(*n);
    int offset = -1;
    if (start > start_second_) {
      if (n->wDuration == 0) continue;
      if (start >= end_second_) return RV_NO_RECORDING;
      offset = 0;
    } else if (start_second_ < start + n->wDuration) {
      offset = (start_second_ - start) * 1000;
    }
    if (offset < 0) continue;
    const std::string remote = CRvFileStreamClient::RemotePath(*n, day_, channel_);
    std::snprintf(path, size, "%s", remote.c_str());
    if (offsetMs != nullptr) *offsetMs = offset;
    segment_start_ = start;
    segment_ = n;
    return RV_OK;
  }
  return RV_NO_RECORDING;
}

int CRvFileBackupStream::OpenStream(const char* ip, int port, int channel, const char* path,
                                    int offsetMs) {
  Release();
  auto stream = CreateFileStream(ip, port, channel, path);
  if (!stream) return RV_NOT_CREATED;
  stream->SetStartOffset(offsetMs);
  {
    // A stop from another thread shuts the opening down.
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return RV_FAILED;
    opening_stream_ = stream;
  }
  const int code = stream->Open();
  {
    std::lock_guard lock(stop_mutex_);
    opening_stream_.reset();
    if (stopped_) return RV_FAILED;
  }
  if (code != RV_OK) return code;
  stream_ = stream;
  width_ = stream_->GetWidth();
  height_ = stream_->GetHeight();
  if (!CreateAviWriter()) {
    stream_.reset();
    return RV_FAILED;
  }
  return RV_OK;
}

std::shared_ptr<CStreamInterface> CRvFileBackupStream::CreateFileStream(const char* ip, int port,
                                                                         int channel,
                                                                         const char* path) {
  return Own(CRvStreamSDKFactory::OnCreateRvFileStream(ip, port, channel, path));
}

std::string CRvFileBackupStream::OutputFolder() const {
  if (folder_.empty() || channel_ < 0) return {};
  char camera[32];
  std::snprintf(camera, sizeof camera, "camera %02d/", channel_ + 1);
  const bool ends = folder_.back() == '/';
  return folder_ + (ends ? "" : "/") + address_ + "/" + day_ + "/" + camera;
}

bool CRvFileBackupStream::CreateAviWriter() {
  if (!stream_ || segment_ == nullptr) return false;
  const std::string folder = OutputFolder();
  if (folder.empty() || !common::CreateDirectoryChain(folder)) return false;
  char file[64];
  std::snprintf(file, sizeof file, "%s-%02d%02d%02d-%02d.avi", day_.c_str(), segment_->byHour,
                segment_->byMinute, segment_->bySecond, channel_ + 1);
  if (writer_) writer_->Close();
  writer_.reset();
  auto writer = std::make_shared<CAviFileWriter>((folder + file).c_str());
  writer->SetAudioType(stream_->GetAudioCodec());
  if (writer->Open(stream_->GetStreamType(), stream_->GetWidth(), stream_->GetHeight(),
                   stream_->GetFrameRate(), 0, 1) != RV_OK ||
      writer->IsOpen() != RV_OK) {
    return false;
  }
  writer_ = std::move(writer);
  return true;
}

int CRvFileBackupStream::Run() {
  if (!stream_ || !writer_) return RV_NOT_CONNECTED;
  if (Stopped()) return RV_FAILED;
  const int code = stream_->Start();
  if (code != RV_OK) return code;
  StopWorker();
  run_ = std::make_shared<WorkerRun>();
  run_->stream = stream_;
  run_->writer = writer_;
  run_->progress = progress_;
  run_->segment = progress_->Current();
  run_->end_second = end_second_;
  run_->window = window_;
  run_->id = id_;
  worker_ = std::thread(&CRvFileBackupStream::BackupStreamThread, run_);
  return RV_OK;
}

void CRvFileBackupStream::BackupStreamThread(std::shared_ptr<WorkerRun> run) {
  platform::ui::StopFlagScope scope(run->stop);
  try {
    while (!run->stop.IsSet() && Step(*run)) {
    }
  } catch (...) {
    EndSegment(*run, WM_BACKUP_SEGMENT_END, RV_FAILED);
  }
  // Stopped in the middle of its segment: the file is not one (one it finished is closed).
  if (run->stop.IsSet() && run->writer) run->writer->Discard();
  std::lock_guard lock(run->mutex);
  run->exited = true;
  run->changed.notify_all();
}

bool CRvFileBackupStream::BackupStep() { return run_ && Step(*run_); }

bool CRvFileBackupStream::Step(WorkerRun& run) {
  if (run.stop.IsSet() || !run.stream) return false;
  CStreamInterface& stream = *run.stream;
  if (const int ready = stream.IsFrameReady(); ready != RV_OK) {
    // The recorder closing the stream at a frame's end is the end of the file. A reset, a
    // receive error, a close inside a frame or a silence leaves the file short: the segment
    // fails with that reason.
    EndSegment(run, WM_BACKUP_SEGMENT_END, ready == protocol::kResultNotConnected ? 0 : ready);
    return false;
  }
  unsigned char head[20];
  unsigned char* data = nullptr;
  if (stream.GetFrame(head, &data) != RV_OK) {
    stream.ReleaseFrame();
    return true;
  }
  const auto header = protocol::DecodeFrameHeader({head, protocol::kFrameHeaderSize});
  if (header) {
    const auto t = protocol::UnpackDateTime(header->packed_date_time);
    // Frames of the end second itself are written.
    if ((t.hour * 60 + t.minute) * 60 + t.second > run.end_second) {
      stream.ReleaseFrame();
      EndSegment(run, WM_BACKUP_TIME_END, 0);
      return false;
    }
  }
  const bool written = WriteTo(run.writer.get(), *run.progress, run.segment, head, data);
  stream.ReleaseFrame();
  if (!written) {
    // A file that cannot take the frame (a full disk) is not a backup: the job ends failed.
    EndSegment(run, WM_BACKUP_SEGMENT_END, RV_FAILED);
    return false;
  }
  return true;
}

bool CRvFileBackupStream::WriteFrame(const unsigned char* head, const unsigned char* data) {
  return WriteTo(writer_.get(), *progress_, progress_->Current(), head, data);
}

bool CRvFileBackupStream::WriteTo(CAviFileWriter* writer, Progress& progress,
                                  std::uint32_t segment, const unsigned char* head,
                                  const unsigned char* data) {
  if (writer == nullptr || head == nullptr || data == nullptr) return false;
  const auto header = protocol::DecodeFrameHeader({head, protocol::kFrameHeaderSize});
  if (!header) return true;  // not a frame: nothing to keep
  const int length = static_cast<int>(header->payload_length);
  if (!protocol::IsVideoFrame(*header)) return writer->WriteAudio(data, length, 1);
  progress.Set(segment, header->packed_date_time, header->milliseconds);
  return writer->WriteVideo(data, length, protocol::IsKeyFrame(*header) ? 1 : 0);
}

void CRvFileBackupStream::EndSegment(WorkerRun& run, UINT message, WPARAM code) {
  // A stop ends the stream too: the segment was cut short, and the thread removes its file.
  if (run.stop.IsSet()) return;
  // A file cut short is not kept: only a whole segment takes its name.
  if (run.writer && code != 0) {
    run.writer->Discard();
  } else if (run.writer && !run.writer->Close()) {
    code = RV_FAILED;
  }
  if (run.stop.IsSet()) return;
  run.in_end_message.store(true);
  // The handler may stop or delete the job: the run outlives it.
  SendMessage(run.window, message, code, run.id);
  run.in_end_message.store(false);
}

void CRvFileBackupStream::Progress::Set(std::uint32_t of, std::uint32_t time, std::uint16_t ms) {
  std::lock_guard lock(mutex_);
  if (of != segment_) return;
  time_ = time;
  ms_ = ms;
}

std::uint32_t CRvFileBackupStream::Progress::Current() {
  std::lock_guard lock(mutex_);
  return segment_;
}

void CRvFileBackupStream::Progress::Leave() {
  std::lock_guard lock(mutex_);
  ++segment_;
}

void CRvFileBackupStream::Progress::Clear() {
  std::lock_guard lock(mutex_);
  time_ = 0;
  ms_ = 0;
}

void CRvFileBackupStream::Progress::Read(_DATETIME* out) {
  std::lock_guard lock(mutex_);
  out->dwTime = time_;
  out->wMilliSec = ms_;
}

LRESULT CRvFileBackupStream::NotifySegmentEnd() {
  return SendMessage(window_, WM_BACKUP_SEGMENT_END, 0, id_);
}

LRESULT CRvFileBackupStream::NotifyTimeEnd() {
  return SendMessage(window_, WM_BACKUP_TIME_END, 0, id_);
}

bool CRvFileBackupStream::StopWorker() {
  std::shared_ptr<WorkerRun> run = std::move(run_);
  if (!run) return true;
  run->stop.Set();
  // Whatever the worker still does, the progress shown is no longer its.
  progress_->Leave();
  if (run->stream) run->stream->Stop();
  {
    std::lock_guard lock(run->mutex);
  }
  run->changed.notify_all();
  // Asked from the handler of the worker's own message: the worker has left its loop, finished
  // its file, and ends when the handler returns; waiting here would wait for ourselves.
  if (run->in_end_message.load() && platform::ui::OnGuiThread()) {
    worker_.detach();
    return true;
  }
  std::unique_lock lock(run->mutex);
  if (run->changed.wait_for(lock, kStopWait, [&] { return run->exited; })) {
    lock.unlock();
    worker_.join();
    return true;
  }
  // It holds its run state (stream and writer) itself; the writer is finished when it lets go.
  std::fprintf(stderr, "CRvFileBackupStream %d: worker did not end in time\n", id_);
  worker_.detach();
  return false;
}

void CRvFileBackupStream::Release() {
  // A writer a worker was started on is the worker's: it closed the file of a segment it
  // finished and removes that of one it did not, also when it ends after the stop's wait.
  const bool worker_owns_writer = run_ != nullptr;
  StopWorker();
  // Opened, never run: not a file of the backup.
  if (writer_ && !worker_owns_writer) writer_->Discard();
  writer_.reset();
  stream_.reset();
}

void CRvFileBackupStream::StopJob() {
  Release();
  Reset();
}

void CRvFileBackupStream::Stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stopped_ = true;
    if (opening_stream_) opening_stream_->Stop();
    // The opening's own thread stops the job as it returns.
    if (opening_) return;
  }
  StopJob();
}

bool CRvFileBackupStream::OpenNextFile() {
  if (!EnterOpening()) {
    open_result_ = RV_FAILED;
    return false;
  }
  open_result_ = LeaveOpening(OpenNextSegment());
  return open_result_ == RV_OK;
}

int CRvFileBackupStream::OpenNextSegment() {
  Release();
  if (segment_ == nullptr) return RV_NO_RECORDING;
  _FI_INFO_NEW_* next = segment_->pNext;
  while (next != nullptr && next->wDuration == 0) next = next->pNext;
  if (next == nullptr || StartOf(*next) >= end_second_) return RV_NO_RECORDING;
  segment_ = next;
  segment_start_ = StartOf(*next);
  const std::string remote = CRvFileStreamClient::RemotePath(*next, day_, channel_);
  const int code = OpenStream(address_.c_str(), port_, channel_, remote.c_str(), 0);
  return code == RV_OK ? Run() : code;
}

void CRvFileBackupStream::GetProgress(_DATETIME* out) {
  if (out == nullptr) return;
  progress_->Read(out);
}

const char* CRvFileBackupStream::GetOutputPath() {
  return writer_ ? writer_->GetPath() : nullptr;
}

void CRvFileBackupStream::Reset() {
  segment_start_ = width_ = height_ = 0;
  progress_->Clear();
}

}  // namespace clientsdk
