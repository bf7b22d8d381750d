/*
 * Sends every box through one presenter, held in an atomic so that installing it and loading it on
 * different threads do not race; with no presenter, or an answer of 0, the title and text go to
 * standard error instead.
 */
#include "app/message_box.h"

#include <atomic>

#include "app/posix_process.h"
#include "app/run_flags.h"

namespace {
std::atomic<MessageBoxPresenter> presenter{nullptr};

int Present(const std::string& text, const std::string& title, uint32_t style,
            unsigned long owner) {
  MessageBoxPresenter show = presenter.load();
  const int answer = show ? show(text, title, style, owner) : 0;
  if (answer == 0) ReportUnshownBox(title, text);
  return answer;
}
}  // namespace

void ReportUnshownBox(std::string_view title, std::string_view text) {
  WriteErrorLine(title);
  WriteErrorLine(text);
}

void SetMessageBoxPresenter(MessageBoxPresenter newPresenter) { presenter = newPresenter; }

int ShowMessageBox(const std::string& text, const std::string& title, uint32_t style) {
  return Present(text, title, style, windowHandle.load());
}

// Owner 0 and no answer kept: an alert belongs to no window.
void ShowAlert(const std::string& text) { Present(text, "Alert", kMbOk, 0); }

void ShowAlertNumber(int32_t value) { ShowAlert(std::to_string(value)); }
