#pragma once
// The recording search without its window: the day range and its checks, the recordings of one
// camera of one server among the control's own .dvf files (the tree its recording writer makes)
// and on the recorder (file lists asked day by day on a connection of the search's own), and
// the texts of the result rows. The recorder is asked by CRecorderSearch on a worker, which
// hands its outcome to a callback; the page posts that to its window.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/protocol/byte_order.h"
#include "platform/win/local_time.h"

namespace vantor {

using SearchTime = platform::win::SystemTime;

// At most six days between start and end (518,400 s): a week of day folders at most.
inline constexpr std::int64_t kMaxSearchSpan = 6 * 86400;
// Camera folders are "camera NN": two digits.
inline constexpr int kMaxLocalCamera = 99;
// A recorder's cameras, as its login reply may count them.
inline constexpr int kMaxRecorderCamera = 64;
// The recorder's file names, as its path keeps them.
inline constexpr std::size_t kMaxRecorderFileName = 31;

// The message ids of the range checks.
inline constexpr unsigned kSearchEndBeforeStart = 150;
inline constexpr unsigned kSearchEndAfterNow = 151;
inline constexpr unsigned kSearchStartAfterNow = 152;
inline constexpr unsigned kSearchSpanTooLong = 153;

// Seconds of a local date and time counted on the Gregorian calendar from 1970-01-01, with no
// time zone: what the range checks compare; null for a date or time that does not exist.
std::optional<std::int64_t> CivilSeconds(const SearchTime& time);
// 0 when the range may be searched, else the id of the text that refuses it (a time that does
// not exist is refused as an end before its start).
unsigned CheckSearchRange(const SearchTime& start, const SearchTime& end, const SearchTime& now);
// "%d%02d%02d" of every day from the start's to the end's, in order; empty when the range is
// not one CheckSearchRange accepts apart from "now".
std::vector<std::string> SearchDays(const SearchTime& start, const SearchTime& end);
// "2013-01-15 08:31:37".
std::string FormatSearchTime(const SearchTime& time);
// The camera number of a camera entry ("Cam 03"): the digits after its last space, within
// 0..limit; null otherwise.
std::optional<int> CameraNumberOf(const std::string& entry, int limit);
// "Cam %02d".
std::string CameraEntryText(int camera);
// The time a recording's name begins with (20YYMMDD-HHMMSS..., or YYYYMMDD and one separator
// before HHMMSS as the recorder names them); null when the name does not begin with one.
std::optional<SearchTime> RecordingNameTime(const std::string& name);

struct SearchResult {
  enum class Kind { kLocal, kRecorder } kind = Kind::kLocal;
  std::string name;  // the file name
  SearchTime time;   // when the recording began
  // Local: the file's path on this system. Recorder: "X:\DVRfiles\<day>\camera NN\<name>".
  std::string path;
  char drive = 0;  // recorder files: the recorder's drive letter
};

// The control's recordings of that server's camera on those days: for each record folder (the
// folders the drive letters stand for, in order), each day, the files of "Realtime file" and
// then of "Remote file", by name. Only regular files named as recordings are taken.
std::vector<SearchResult> SearchLocalRecordings(const std::vector<std::string>& drive_folders,
                                                const std::string& server, int camera,
                                                const std::vector<std::string>& days);

// The recordings of a recorder's file-list reply (header included) for that day and camera, in
// the reply's order. Entries whose drive is not a letter, or whose name is longer than a
// recorder name, holds a path separator or does not begin with its time are left out.
std::vector<SearchResult> RecorderFilesOf(engine::protocol::ByteView reply, const std::string& day,
                                          int camera);

// Asks a recorder for the file lists of one camera, day by day, on a connection of its own.
class CRecorderSearch {
 public:
  struct Request {
    std::string address;  // dotted or a name
    int port = 0;         // command port
    int camera = 0;       // from 1
    std::vector<std::string> days;
  };
  struct Outcome {
    bool connected = false;
    std::vector<SearchResult> files;
    // Why the lists end early (connection closed, no answer); empty when every day answered.
    std::string error;
  };
  using Done = std::function<void(Outcome)>;

  // How long the recorder may take to answer one day's query.
  static constexpr std::chrono::seconds kReplyWait{10};

  // Starts the worker; `done` runs once on the worker when the search ends, unless it was
  // stopped first.
  CRecorderSearch(Request request, Done done);
  // Stop().
  ~CRecorderSearch();
  CRecorderSearch(const CRecorderSearch&) = delete;
  CRecorderSearch& operator=(const CRecorderSearch&) = delete;

  // Wakes the worker wherever it waits (connecting, a reply) and joins it; `done` is not
  // called after Stop returns.
  void Stop();

 private:
  struct State;
  static void Run(std::shared_ptr<State> state, Request request, Done done);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace vantor
