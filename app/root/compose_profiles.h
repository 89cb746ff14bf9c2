#pragma once
// The profiles area in the running client: the one file chooser over the
// main window, and the pages of the profiles area pushed on the tools tab.
//
//   installFilePicker(context, &window);               // before any page asks for it
#include <QWidget>

namespace quorvex {

class AppContext;
class FilePickerService;

// The process's file chooser on the session bus; its Qt dialog stands over
// `window`.
FilePickerService& installFilePicker(AppContext& context, QWidget* window);

}  // namespace quorvex
