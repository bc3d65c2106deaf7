#pragma once
// RvClientSDK: play back, list and back up the recordings of one recorder. The whole boundary is the
// factory's statics, four interface classes whose objects only the factory makes, the records
// below, the result codes and three window messages.

#include <cstdint>

#include "platform/streamsdk/stream_sdk.h"  // _DVR_INFO
#include "platform/ui/win_types.h"

class CWaveAudio;
class CHiVoiceDecoder;
struct _G711_BUFFER;
namespace engine {
class CVideoRender;
}
using engine::CVideoRender;

// One recorded segment of one channel: the 24 bytes of a list record, then the link to the
// next segment of the same channel (a native pointer; the time line walks the same nodes).
#pragma pack(push, 1)
struct _FI_INFO_NEW_ {
  std::uint8_t byType;
  std::uint8_t byHour;
  std::uint8_t byMinute;
  std::uint8_t bySecond;
  char chDrive;
  std::uint8_t byStorage;  // 1: addressed by a byte offset on raw storage
  std::uint16_t wDuration;  // seconds
  std::uint8_t byReserved[8];
  std::uint64_t i64Offset;
  _FI_INFO_NEW_* pNext;
};

// A packed date-time of a frame header and its milliseconds.
struct _DATETIME {
  std::uint32_t dwTime;
  std::uint16_t wMilliSec;
};
#pragma pack(pop)
static_assert(sizeof(_DATETIME) == 6);

inline constexpr int RV_OK = 10000;
inline constexpr int RV_FAILED = 10100;
inline constexpr int RV_NO_SUCH_FILE = 10104;
inline constexpr int RV_NOT_CREATED = 10200;
inline constexpr int RV_BAD_ARGUMENT = 10201;
inline constexpr int RV_LOGIN_REJECTED = 10202;
inline constexpr int RV_NOT_CONNECTED = 10205;
inline constexpr int RV_NO_RECORDING = 10501;
inline constexpr int RV_SURFACE_FAILED = 1401;

// Why a backup session refused a channel's list of the day, or could not fetch it
// (GetListRefusal).
inline constexpr int RV_LIST_TAKEN = 0;
inline constexpr int RV_LIST_TOO_LARGE = 1;         // a list or the archive passes its size cap
inline constexpr int RV_LIST_INFLATES_TOO_FAR = 2;  // the archive unpacks past the lists' cap
inline constexpr int RV_LIST_BAD_ENTRY = 3;         // the archive names more than the lists
inline constexpr int RV_LIST_UNREADABLE = 4;        // no 7-Zip, or the archive does not unpack
inline constexpr int RV_LIST_NOT_RECEIVED = 5;      // the link ended before the list came whole
inline constexpr int RV_LIST_NO_ANSWER = 6;         // the recorder did not answer in time

inline constexpr UINT WM_PLAYBACK_SEGMENT_END = 12001;
inline constexpr UINT WM_BACKUP_SEGMENT_END = 13001;
inline constexpr UINT WM_BACKUP_TIME_END = 13002;

// Playback of one channel into one pane.
class CFileStreamClientInterface {
 public:
  CFileStreamClientInterface(const CFileStreamClientInterface&);
  CFileStreamClientInterface& operator=(const CFileStreamClientInterface&);
  virtual ~CFileStreamClientInterface();
  virtual int Open(const char* ip, int port, int channel, const char* remotePath,
                   int startOffsetMs) = 0;
  virtual int SetSource(const char* ip, int port, int channel, const char* day) = 0;
  virtual int Play() = 0;
  virtual void Close() = 0;
  virtual int Start() = 0;
  virtual void Stop() = 0;
  virtual void* AllocCapture() = 0;
  virtual unsigned char* GetCapture() = 0;
  virtual void FreeCapture() = 0;
  virtual bool SeekTo(int secondOfDay) = 0;
  virtual bool PlaySegmentAt(int secondOfDay) = 0;
  virtual bool PlayDueSegment(int secondOfDay) = 0;
  virtual bool NextSegment() = 0;
  virtual bool HasRecordingAt(int secondOfDay) = 0;
  virtual void SetRender(CVideoRender* render) = 0;
  virtual void SetName(const char* name) = 0;
  virtual void SetFileList(const char* day, _FI_INFO_NEW_* list) = 0;
  virtual bool PlayStep() = 0;
  virtual LRESULT OnPlayEnd() = 0;
  virtual void SetPlayState(int state) = 0;
  virtual int GetPlayState() = 0;
  virtual void SetSpeed(int speed) = 0;
  virtual int GetSpeed() = 0;
  virtual void SetPlayStateSpeed(int state, int speed) = 0;
  virtual int GetId() = 0;
  virtual void GetPlayTime(_DATETIME* out) = 0;
  virtual int GetChannel() = 0;
  virtual void SetDisplay(int show) = 0;
  virtual int GetNextSegmentStart() = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  virtual void SetAudioChannel(int id) = 0;
  virtual void SetAudioOutputs(CWaveAudio* muLaw, CWaveAudio* hiVoice, CWaveAudio* aLaw,
                               _G711_BUFFER* buffer, CHiVoiceDecoder* decoder) = 0;

 protected:
  CFileStreamClientInterface();
};

// A playback session with one recorder, owning up to 64 playback clients.
class CFileStreamClientServerInterface {
 public:
  CFileStreamClientServerInterface(const CFileStreamClientServerInterface&);
  CFileStreamClientServerInterface& operator=(const CFileStreamClientServerInterface&);
  virtual ~CFileStreamClientServerInterface();
  virtual int Connect(const char* ip, int port, const char* user, const char* password) = 0;
  virtual int Login(const char* day) = 0;
  virtual void Disconnect() = 0;
  virtual _FI_INFO_NEW_** RequestFileLists() = 0;
  virtual int GetDeviceInfo(_DVR_INFO* out) = 0;
  virtual void SetDate(const char* day) = 0;
  virtual CFileStreamClientInterface* CreateClient(CVideoRender* render, HWND window,
                                                   int channel, int id, const char* name) = 0;
  virtual const char* GetIp() = 0;
  virtual int GetPort() = 0;
  virtual _FI_INFO_NEW_** GetFileLists() = 0;
  virtual int GetClientId(int channel) = 0;
  virtual void DeleteClient(int channel) = 0;
  virtual void StopAll() = 0;
  virtual unsigned GetRecordDayMask() = 0;
  virtual void ClearRecordDayMask() = 0;
  virtual void OnRecvMessage(const char* message) = 0;
  virtual int GetClientPlayState(int channel) = 0;
  virtual void GetClientPlayTime(int channel, _DATETIME* out) = 0;
  virtual void SetDisplayAll(int show) = 0;
  virtual void SetRenderAll(CVideoRender* render) = 0;
  // Any thread, without waiting: the session gives up for good. A connect, login or list
  // exchange under way on another thread ends at once with its failure (the recorder link's
  // socket shut down), and none starts after. For a host that is closing, or letting a worker
  // go, that must not wait for a recorder that does not answer.
  virtual void Cancel() = 0;

 protected:
  CFileStreamClientServerInterface();
};

// One backup job. The host deletes a job through this pointer (after Stop, or without it: the
// job then stops itself); the destructor is virtual and comes after the sixteen operations, so
// their slots stay where hosts look for them.
class CFileBackupInterface {
 public:
  CFileBackupInterface();
  CFileBackupInterface(const CFileBackupInterface&);
  CFileBackupInterface& operator=(const CFileBackupInterface&);
  virtual int Start(const char* ip, int port, int channel, const char* name, const char* folder,
                    const char* day, int startSecond, int endSecond) = 0;
  virtual int Run() = 0;
  virtual void Stop() = 0;
  virtual bool OpenNextFile() = 0;
  virtual bool BackupStep() = 0;
  virtual LRESULT NotifySegmentEnd() = 0;
  virtual void GetProgress(_DATETIME* out) = 0;
  virtual const char* GetIp() = 0;
  virtual const char* GetName() = 0;
  virtual int GetPort() = 0;
  virtual int GetChannel() = 0;
  virtual int GetSegmentStart() = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  virtual int GetId() = 0;
  virtual const char* GetOutputPath() = 0;
  virtual ~CFileBackupInterface();
  // The outcome of the job's last opening of a segment (Start, OpenNextFile): RV_OK;
  // RV_NO_RECORDING when no segment of the range was left, the one false of OpenNextFile that
  // ends a camera's backup complete; else the code the opening failed with (RV_NO_SUCH_FILE,
  // a connection's code), GetSegmentStart naming the segment.
  virtual int GetOpenResult() = 0;
};

// A backup session with one recorder.
class CFileBackupServerInterface {
 public:
  CFileBackupServerInterface(const CFileBackupServerInterface&);
  CFileBackupServerInterface& operator=(const CFileBackupServerInterface&);
  virtual ~CFileBackupServerInterface();
  virtual int Connect(const char* ip, int port, const char* user, const char* password) = 0;
  virtual int Login() = 0;
  virtual void Disconnect() = 0;
  virtual _FI_INFO_NEW_** SetDate(const char* day) = 0;
  virtual int GetDeviceInfo(_DVR_INFO* out) = 0;
  virtual const char* GetIp() = 0;
  virtual int GetPort() = 0;
  virtual _FI_INFO_NEW_** GetFileLists() = 0;
  // Why the last SetDate refused the recorder's list of the channel (0-based), RV_LIST_TAKEN when
  // it did not; a refused channel keeps only what an earlier download of the day left, and one
  // whose list could not be fetched (RV_LIST_NOT_RECEIVED, RV_LIST_NO_ANSWER) has no list.
  virtual int GetListRefusal(int channel) = 0;
  // Any thread, without waiting: the session gives up for good. A connect, login or list
  // exchange under way on another thread ends at once with its failure (the recorder link's
  // socket shut down), and none starts after. For a host that is closing, or letting a worker
  // go, that must not wait for a recorder that does not answer.
  virtual void Cancel() = 0;

 protected:
  CFileBackupServerInterface();
};

// The library's factory (the name is spelled so).
class CRvClientSDKFacotry {
 public:
  CRvClientSDKFacotry(const CRvClientSDKFacotry&);
  CRvClientSDKFacotry& operator=(const CRvClientSDKFacotry&);
  virtual ~CRvClientSDKFacotry();

  static CRvClientSDKFacotry* OnGetInstance();
  static void OnDeleteInstance();
  static void OnDelete(void* block);
  static CFileStreamClientInterface* OnCreateFileStreamClient(_FI_INFO_NEW_* list,
                                                              CVideoRender* render, HWND window,
                                                              int id, const char* name);
  static CFileStreamClientServerInterface* OnCreateFileStreamClientServer();
  static CFileBackupInterface* OnCreateFileBackupStream(int id, _FI_INFO_NEW_* list, HWND window);
  static CFileBackupServerInterface* OnCreateFileBackupServer();

  static CRvClientSDKFacotry* m_pSDKFactory;

 private:
  CRvClientSDKFacotry();
};
