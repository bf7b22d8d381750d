// Shared pieces of the unit tests: a temporary working folder with real files
// in it, a scripted stand-in for the message box that records every box, a
// converter thread that ends by throwing where the real one parks, and the
// names of table cases.
// Header only: the unit test target takes every *_test.cpp and nothing else.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/errors.h"
#include "app/message_box.h"
#include "app/numbered_files.h"
#include "app/run_end.h"
#include "app/run_flags.h"
#include "converter/task_converter.h"
#include "tests/common/dialog_numbers.h"

namespace test_support {

namespace fs = std::filesystem;

inline constexpr char kTaskFile[] = "vorlandix.xctsk";
inline constexpr char kKmlFile[] = "vorlandix.kml";

// A run that has not ended after this long hangs; the suite aborts rather
// than wait for ever.
inline constexpr std::chrono::seconds kHangLimit{20};

// ---- Files ----------------------------------------------------------------

// A fresh folder that is the working folder while it lives; removed, with
// everything in it, afterwards.
class TempWorkFolder {
 public:
  TempWorkFolder() : previous_(fs::current_path()) {
    std::random_device random;
    do {
      path_ = fs::temp_directory_path() / ("taskconv-unit-" + std::to_string(random()));
    } while (!fs::create_directory(path_));
    fs::current_path(path_);
  }
  ~TempWorkFolder() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::remove_all(path_, ignored);
  }
  TempWorkFolder(const TempWorkFolder&) = delete;
  TempWorkFolder& operator=(const TempWorkFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path previous_;
  fs::path path_;
};

inline void WriteFileBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Repeat(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// ---- Threads ----------------------------------------------------------------

// Whether the thread of this process sleeps (state S in its /proc stat; the
// field after the name, which may hold blanks and parentheses).
inline bool ThreadSleeps(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t nameEnd = line.rfind(')');
  return nameEnd != std::string::npos && line.compare(nameEnd, 3, ") S") == 0;
}

// ---- Scripted message boxes -------------------------------------------------

// (error number, step number) of one error dialog.
using ErrorAtStep = std::pair<int64_t, int64_t>;

struct ShownBox {
  std::string title;
  std::string text;
  uint32_t style = 0;
  unsigned long owner = 0;
  int64_t errorNumber = -1;  // the number after the title's '#'; -1 without one
  int64_t step = -1;         // the number after the text's "Line: "; -1 without one
};

struct BoxScript {
  std::mutex mutex;
  std::deque<int> answers;
  std::vector<ShownBox> shown;
  // Runs before a box is answered (e.g. to change a file meanwhile).
  std::function<void(const ShownBox&)> onShow;
};

inline BoxScript& Boxes() {
  static BoxScript boxes;
  return boxes;
}

// Records the box and answers from the script; once the script has run out
// it answers No, so that no run can go on asking for ever.
inline int ScriptedPresenter(const std::string& text, const std::string& title, uint32_t style,
                             unsigned long owner) {
  BoxScript& boxes = Boxes();
  std::lock_guard lock(boxes.mutex);
  ShownBox box{title, text, style, owner, dialog_numbers::NumberAfter(title, "#"),
               dialog_numbers::NumberAfter(text, "Line: ")};
  boxes.shown.push_back(box);
  if (boxes.onShow) boxes.onShow(box);
  if (boxes.answers.empty()) return kIdNo;
  int answer = boxes.answers.front();
  boxes.answers.pop_front();
  return answer;
}

// Installs the scripted presenter with these answers and forgets earlier boxes.
inline void ScriptBoxes(std::vector<int> answers) {
  BoxScript& boxes = Boxes();
  std::lock_guard lock(boxes.mutex);
  boxes.answers.assign(answers.begin(), answers.end());
  boxes.shown.clear();
  boxes.onShow = nullptr;
  SetMessageBoxPresenter(ScriptedPresenter);
}

inline void OnBoxShown(std::function<void(const ShownBox&)> action) {
  std::lock_guard lock(Boxes().mutex);
  Boxes().onShow = std::move(action);
}

inline std::vector<ShownBox> ShownBoxes() {
  std::lock_guard lock(Boxes().mutex);
  return Boxes().shown;
}

inline std::vector<ErrorAtStep> ShownErrors() {
  std::vector<ErrorAtStep> errors;
  for (const ShownBox& box : ShownBoxes()) errors.emplace_back(box.errorNumber, box.step);
  return errors;
}

// ---- The converter thread ---------------------------------------------------

// Thrown by FinishConverter's test hook, so that a parked converter thread
// ends instead of sleeping for ever.
struct ConverterParked {};

inline void ThrowParked() { throw ConverterParked{}; }

// Runs `body` as the converter thread would: FinishConverter ends it.
class ConverterThread {
 public:
  explicit ConverterThread(std::function<void()> body) {
    SetFinishConverterHook(ThrowParked);
    finished_ = done_.get_future();
    thread_ = std::thread([this, body = std::move(body)] { Run(body); });
  }
  ~ConverterThread() { Join(); }
  ConverterThread(const ConverterThread&) = delete;
  ConverterThread& operator=(const ConverterThread&) = delete;

  bool Finished() const {
    return finished_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  // Waits for the body to end; a body that hangs aborts the whole suite.
  void Join() {
    if (!thread_.joinable()) return;
    if (finished_.wait_for(kHangLimit) != std::future_status::ready) {
      std::fprintf(stderr, "FATAL: the converter thread still runs after %lld s: it hangs\n",
                   static_cast<long long>(kHangLimit.count()));
      std::abort();
    }
    thread_.join();
  }

  // After Join: whether the body ended in FinishConverter.
  bool Parked() const { return parked_; }

 private:
  void Run(const std::function<void()>& body) {
    try {
      body();
    } catch (const ConverterParked&) {
      parked_ = true;
    } catch (...) {
      ADD_FAILURE() << "the converter thread ended with an unexpected exception";
    }
    done_.set_value();
  }

  std::promise<void> done_;
  std::shared_future<void> finished_;
  bool parked_ = false;
  std::thread thread_;
};

// ---- A whole run ------------------------------------------------------------

struct RunResult {
  std::vector<ShownBox> boxes;
  std::vector<ErrorAtStep> errors;  // one per dialog, in order
  bool parked = false;
  bool closeRequest = false;
  bool converterAck = false;
};

// Every flag, the failure state and the file numbers as at the program's start.
inline void ResetConverterWorld(std::vector<int> answers) {
  ResetRunFlags();
  pendingError = 0;
  errorStep = 0;
  CloseFile(0, 0);
  SetProgramName("taskconv");
  ScriptBoxes(std::move(answers));
}

// Leaves nothing of a run behind for the next test.
inline void EndConverterWorld() {
  pendingError = 0;
  CloseFile(0, 0);
  SetMessageBoxPresenter(nullptr);
  SetFinishConverterHook(nullptr);
  ResetRunFlags();
}

// Runs ConvertTask in the working folder, answering its dialogs from
// `answers` (then No), until it parks.
inline RunResult RunConverter(std::vector<int> answers = {}) {
  ResetConverterWorld(std::move(answers));
  ConverterThread thread([] { ConvertTask(); });
  thread.Join();
  RunResult result{ShownBoxes(), ShownErrors(), thread.Parked(), closeRequest.load(),
                   converterAck.load()};
  EXPECT_TRUE(result.parked) << "ConvertTask must end in FinishConverter";
  for (const ShownBox& box : result.boxes) {
    EXPECT_TRUE(dialog_numbers::IsConverterStep(box.step))
        << "no converter step has the number " << box.step << " (box: " << box.title << ")";
  }
  return result;
}

// The fields the scan left: entries 0 up to the last non-empty one.
inline std::vector<std::string> FilledFields() {
  const ConverterState& state = ConverterVariables();
  size_t count = state.NumberFields.size();
  while (count > 0 && state.NumberFields[count - 1].empty()) --count;
  return std::vector<std::string>(state.NumberFields.begin(), state.NumberFields.begin() + count);
}

// A fixture for tests that run the converter in a folder of their own.
template <typename Base = testing::Test>
class ConverterRunTest : public Base {
 protected:
  void TearDown() override { EndConverterWorld(); }

  TempWorkFolder folder_;
};

// Names a table's cases. Every case type prints as its `name`, through a
//   void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
// beside it (GoogleTest finds it by argument-dependent lookup), because the
// list of tests, and so ctest's, shows each case's parameter as printed, and
// without one that is a dump of the object's bytes. The name is that printout
// too: a case type without the printer gets no valid name, and the suite stops
// at its start instead of listing dumps.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return testing::PrintToString(info.param);
  }
};

}  // namespace test_support
