// The main window as the window benchmarks drive it: loaded from a program folder, shown
// (offscreen under QT_QPA_PLATFORM=offscreen), every message answered at once (Yes where it
// asks, else OK) and told on stderr, the read-me taken as shown.
#pragma once

#include <QApplication>
#include <QPushButton>
#include <cstdio>
#include <functional>
#include <string>

#include "kestrand/window/form1.h"

namespace kestrand::bench {

// Loads and shows form; seen is told of each message before it is answered. Returns its run
// button, or null (said on stderr, as by program) when there is none.
inline QPushButton* ShowWindow(Form1& form, const char* program,
                               std::function<void(const std::string&)> seen = {}) {
  form.SetMessageAnswerer([seen](const Form1::MessageRequest& request) {
    if (seen) seen(request.text);
    std::fprintf(stderr, "message: %s\n", request.text.c_str());
    return request.buttons == Buttons::kYesNo ? Answer::kYes : Answer::kOk;
  });
  form.SetReadmeOpener([](const std::string&) { return true; });
  form.Load();
  form.ShowCentred();
  QApplication::processEvents();
  auto* run = form.findChild<QPushButton*>(QStringLiteral("Command1"));
  if (run == nullptr) std::fprintf(stderr, "%s: no run button\n", program);
  return run;
}

}  // namespace kestrand::bench
