// Modal dialogs: the alert, the folder chooser and the file chooser of a page's file input.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace folvane::platform_linux {

// A message with an informative text and an OK button; returns when it is dismissed.
void RunAlert(GtkWindow* parent, const std::string& message, const std::string& informativeText);

// A folder chooser that can make new folders; the chosen folder, none when cancelled.
std::optional<std::string> ChooseFolder(GtkWindow* parent, const std::string& message, const std::string& buttonTitle,
                                        const std::string& startFolder);

// A file chooser, modal and transient for the parent; answers once, without blocking.
void RunOpenPanel(GtkWindow* parent, const OpenPanelParameters& parameters,
                  std::function<void(std::optional<std::vector<std::string>>)> answer);

}  // namespace folvane::platform_linux
