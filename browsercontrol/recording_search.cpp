/*
 * Checks and expands search date ranges, finds the control's own .dvf recordings of one camera in
 * its record tree, and turns a recorder's file-list replies into result rows. The page validates a
 * range with CheckSearchRange, then SearchDays yields the day folder names that both
 * SearchLocalRecordings and CRecorderSearch walk. CRecorderSearch shares one State among its
 * owner, its worker thread and the session's event callback. The session pushes events into the
 * State, and the worker pops them with a timeout. Stop sets the flag that every wait checks, then
 * joins the worker.
 */
#include "browsercontrol/recording_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>

#include "browsercontrol/command_messages.h"
#include "browsercontrol/config_file.h"
#include "browsercontrol/record_folders.h"
#include "browsercontrol/server_session.h"

namespace vantor {
namespace {

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  // Indexed by month - 1, so callers must keep month within 1..12.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a Gregorian date (H. Hinnant's days_from_civil).
std::int64_t DaysFromCivil(int year, int month, int day) {
  // The year is counted from March, so a leap day falls at its end. For 1970-01-01 the year
  // becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 gives 0.
  year -= month <= 2 ? 1 : 0;
  // Floors the division for negative years, so era stays right before year 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int yoe = static_cast<int>(year - era * 400);
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsValid(const SearchTime& t) {
  // The month is range-checked before DaysInMonth indexes its table; the && order keeps a month of
  // 0 or 13 from reaching it.
  return t.year >= 1970 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour < 24 && t.minute < 60 && t.second < 60;
}

std::string DayText(int year, int month, int day) {
  char text[40];
  // (2013, 1, 5) gives "20130105"; 40 bytes hold any three ints.
  std::snprintf(text, sizeof text, "%d%02d%02d", year, month, day);
  return text;
}

// The number of `count` digits at `at`; -1 when they are not all digits.
int Digits(const std::string& text, std::size_t at, std::size_t count) {
  // A field that runs past the end of the text counts as not digits.
  if (text.size() < at + count) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The names of the regular files of a folder (links are not followed), sorted.
std::vector<std::string> FilesOf(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // lstat reports a link itself rather than its target, so links are skipped; "." and ".." are
    // folders and drop out too.
    struct stat st {};
    if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  // Names begin with their start time, so sorting by name puts a folder's recordings in time
  // order.
  std::sort(names.begin(), names.end());
  return names;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::optional<std::int64_t> CivilSeconds(const SearchTime& t) {
  if (!IsValid(t)) return std::nullopt;
  // 1970-01-02 00:00:01 gives 86400 + 1 = 86401.
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

unsigned CheckSearchRange(const SearchTime& start, const SearchTime& end, const SearchTime& now) {
  const auto s = CivilSeconds(start);
  const auto e = CivilSeconds(end);
  const auto n = CivilSeconds(now);
  // An unreadable "now" skips both future checks. A range wholly in the future is refused for its
  // start, because that check comes first.
  if (!s || !e) return kSearchEndBeforeStart;
  if (n && *s > *n) return kSearchStartAfterNow;
  if (n && *e > *n) return kSearchEndAfterNow;
  if (*e < *s) return kSearchEndBeforeStart;
  // Exactly six days (518400 s) still passes.
  if (*e - *s > kMaxSearchSpan) return kSearchSpanTooLong;
  return 0;
}

std::vector<std::string> SearchDays(const SearchTime& start, const SearchTime& end) {
  const auto s = CivilSeconds(start);
  const auto e = CivilSeconds(end);
  // The same limits as CheckSearchRange, so the walk below always reaches the end date.
  if (!s || !e || *e < *s || *e - *s > kMaxSearchSpan) return {};
  std::vector<std::string> days;
  int year = start.year;
  int month = start.month;
  int day = start.day;
  // The loop count is bounded by the span: at most seven days.
  for (;;) {
    days.push_back(DayText(year, month, day));
    // 2012-12-31 to 2013-01-02 yields 20121231, 20130101, 20130102, crossing both the month and
    // the year.
    if (year == end.year && month == end.month && day == end.day) break;
    if (++day > DaysInMonth(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  return days;
}

std::string FormatSearchTime(const SearchTime& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

std::optional<int> CameraNumberOf(const std::string& entry, int limit) {
  // "Cam 03" gives "03" and then 3; "Cam 1234" is refused by the three-digit limit.
  const auto space = entry.rfind(' ');
  if (space == std::string::npos) return std::nullopt;
  const std::string digits = entry.substr(space + 1);
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  const int number = Digits(digits, 0, digits.size());
  if (number < 0 || number > limit) return std::nullopt;
  return number;
}

std::string CameraEntryText(int camera) {
  char text[16];
  std::snprintf(text, sizeof text, "Cam %02d", camera);
  return text;
}

std::optional<SearchTime> RecordingNameTime(const std::string& name) {
  SearchTime t;
  // Fixed positions: YYYYMMDD at 0, any one character at 8, HHMMSS at 9. So
  // "20130115-083137-01.dvf" gives 2013-01-15 08:31:37.
  const int year = Digits(name, 0, 4);
  const int month = Digits(name, 4, 2);
  const int day = Digits(name, 6, 2);
  const int hour = Digits(name, 9, 2);
  const int minute = Digits(name, 11, 2);
  const int second = Digits(name, 13, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  t.year = static_cast<std::uint16_t>(year);
  t.month = static_cast<std::uint16_t>(month);
  t.day = static_cast<std::uint16_t>(day);
  t.hour = static_cast<std::uint16_t>(hour);
  t.minute = static_cast<std::uint16_t>(minute);
  t.second = static_cast<std::uint16_t>(second);
  // Rejects digits that form no real date, such as a month of 13 or February 30.
  if (!IsValid(t)) return std::nullopt;
  return t;
}

std::vector<SearchResult> SearchLocalRecordings(const std::vector<std::string>& drive_folders,
                                                const std::string& server, int camera,
                                                const std::vector<std::string>& days) {
  std::vector<SearchResult> results;
  // Camera 0 is accepted here, giving folder "camera 00".
  if (camera < 0 || camera > kMaxLocalCamera) return results;
  char camera_folder[16];
  std::snprintf(camera_folder, sizeof camera_folder, "camera %02d", camera);
  const std::string server_folder = ServerFolderName(server);
  for (const std::string& root : drive_folders) {
    if (root.empty()) continue;
    for (const std::string& day : days) {
      const std::string base = root + "/" + kRecordRootName + "/" + server_folder + "/" + day + "/" + camera_folder;
      for (const char* kind : {kLiveKindFolder, kRemoteKindFolder}) {
        const std::string folder = base + "/" + kind;
        for (const std::string& name : FilesOf(folder)) {
          // 20YYMMDD-HHMMSS-NN[_N].dvf: the writer's names, with the time the recording began.
          const auto time = RecordingNameTime(name);
          // name[8] exists because a parsed time needs at least 15 characters; only the local
          // writer's '-' separator is taken.
          if (!time || name[8] != '-' || !EndsWith(name, ".dvf")) continue;
          SearchResult r;
          r.kind = SearchResult::Kind::kLocal;
          r.name = name;
          r.time = *time;
          r.path = folder + "/" + name;
          results.push_back(std::move(r));
        }
      }
    }
  }
  return results;
}

std::vector<SearchResult> RecorderFilesOf(engine::protocol::ByteView reply, const std::string& day,
                                          int camera) {
  std::vector<SearchResult> results;
  // Recorder cameras count from 1, unlike local folders.
  if (camera < 1 || camera > kMaxRecorderCamera) return results;
  for (RemoteFile& file : ParseFileList(reply)) {
    // A name without separators cannot add folders to the path built below.
    if (!std::isalpha(static_cast<unsigned char>(file.drive)) || file.name.size() > kMaxRecorderFileName ||
        file.name.find_first_of("\\/") != std::string::npos) {
      continue;
    }
    const auto time = RecordingNameTime(file.name);
    if (!time) continue;
    // An eight-digit day and a 31-character name fill 12 + 8 + 11 + 31 = 62 characters; a longer
    // day is cut by snprintf.
    char path[96];
    std::snprintf(path, sizeof path, "%c:\\DVRfiles\\%s\\camera %02d\\%s", file.drive, day.c_str(), camera,
                  file.name.c_str());
    SearchResult r;
    r.kind = SearchResult::Kind::kRecorder;
    r.name = std::move(file.name);
    r.time = *time;
    r.path = path;
    r.drive = file.drive;
    results.push_back(std::move(r));
  }
  return results;
}

// ---- the recorder search -------------------------------------------------------------------

struct CRecorderSearch::State {
  std::mutex lock;  // guards events; stopping is set under it so that a waiter cannot miss it
  // Signalled by Push and by Stop.
  std::condition_variable changed;
  std::deque<CServerSession::Event> events;
  std::atomic<bool> stopping{false};

  void Push(CServerSession::Event e) {
    std::lock_guard guard(lock);
    events.push_back(std::move(e));
    changed.notify_all();
  }
  // The next event; null on a stop or when nothing came in time.
  std::optional<CServerSession::Event> Next(std::chrono::milliseconds wait) {
    std::unique_lock guard(lock);
    // Stop wins over queued events: once stopping is set, Next returns null even with events
    // waiting.
    if (!changed.wait_for(guard, wait, [&] { return stopping.load() || !events.empty(); }) || stopping.load()) {
      return std::nullopt;
    }
    auto e = std::move(events.front());
    events.pop_front();
    return e;
  }
};

CRecorderSearch::CRecorderSearch(Request request, Done done) : state_(std::make_shared<State>()) {
  // The worker takes its own reference to the state, so the state outlives this object while the
  // worker or the session callback holds it.
  thread_ = std::thread(&CRecorderSearch::Run, state_, std::move(request), std::move(done));
}

CRecorderSearch::~CRecorderSearch() { Stop(); }

void CRecorderSearch::Stop() {
  {
    std::lock_guard guard(state_->lock);
    // Stored under the lock, so a waiter cannot test the predicate, miss the store and then sleep
    // through the notify.
    state_->stopping.store(true);
    state_->changed.notify_all();
  }
  // A second Stop, such as the destructor's after an explicit one, finds nothing to join.
  if (thread_.joinable()) thread_.join();
}

void CRecorderSearch::Run(std::shared_ptr<State> state, Request request, Done done) {
  Outcome outcome;
  {
    // The session's receive thread may outlive it by a stop that timed out: it holds the state.
    CServerSession session([state](CServerSession::Event e) { state->Push(std::move(e)); });
    // The camera is checked before any connection. Connect gets the stop flag, so Stop can break
    // off a slow connect.
    outcome.connected = request.camera >= 1 && request.camera <= kMaxRecorderCamera &&
                        session.Connect(request.address, request.port, &state->stopping);
    for (std::size_t i = 0; outcome.connected && i < request.days.size() && !state->stopping.load(); ++i) {
      const std::string& day = request.days[i];
      const auto query = BuildFileListQuery(request.camera, day);
      if (!query || !session.Send(query->data(), query->size())) {
        outcome.error = "the query of " + day + " could not be sent";
        break;
      }
      // Replies come whole (the session frames them by their headers); a login reply or an
      // identity request is not this query's answer.
      bool answered = false;
      while (!answered) {
        auto event = state->Next(kReplyWait);
        if (!event) {
          if (!state->stopping.load()) outcome.error = "no answer for " + day;
          break;
        }
        if (event->kind == CServerSession::Event::Kind::kClosed || event->type == kReplyGone) {
          outcome.error = "the recorder closed the connection";
          break;
        }
        // Unrelated events are skipped. Each skip starts a fresh kReplyWait, so a stream of them
        // stretches the wait.
        if (event->type != kReplyFileList) continue;
        for (SearchResult& r : RecorderFilesOf(event->bytes, day, request.camera)) {
          outcome.files.push_back(std::move(r));
        }
        answered = true;
      }
      // One unanswered day ends the search; files from earlier days stay in the outcome.
      if (!answered) break;
    }
  }
  // The session's scope has closed by now, so the connection is gone before done runs on this
  // worker. A stopped search never calls it.
  if (!state->stopping.load()) done(std::move(outcome));
}

}  // namespace vantor
