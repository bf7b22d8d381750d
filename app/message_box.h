// Message boxes: the one interface through which the program asks the user
// something. The real boxes are X11 windows (x11_message_box.h); tests install a
// presenter of their own that answers from a script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Styles and answers keep the numbers callers and tests already speak.
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbYesNo = 0x4;
constexpr uint32_t kMbSystemModal = 0x1000;
constexpr int kIdOk = 1;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// Shows one box and returns the button chosen, or 0 when no box could be shown
// (the box is then reported on standard error).
// `owner` is the native window the box belongs to, 0 for none.
using MessageBoxPresenter = int (*)(const std::string& text, const std::string& title,
                                    uint32_t style, unsigned long owner);

// A box that could not be shown leaves its title and its text on standard
// error, one line each; the caller then goes on as its rules say. Allocates
// nothing, so that it serves when memory has run out.
void ReportUnshownBox(std::string_view title, std::string_view text);

// Installs the presenter used from now on; nullptr shows nothing (answers 0).
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

// A box owned by the program's window once it exists (none before).
int ShowMessageBox(const std::string& text, const std::string& title, uint32_t style);
// An "Alert" box: one OK button, no owner; returns once it is closed.
void ShowAlert(const std::string& text);
// ShowAlert with the decimal text of `value`.
void ShowAlertNumber(int32_t value);
