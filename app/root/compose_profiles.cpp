#include "root/compose_profiles.h"

#include "foundation/app_context.h"
#include "shell/desktop/file_picker.h"

namespace quorvex {

FilePickerService& installFilePicker(AppContext& context, QWidget* window) {
  auto& picker = context.install<FilePickerService>(std::make_unique<FilePickerService>());
  picker.setWindow(window);
  return picker;
}

}  // namespace quorvex
