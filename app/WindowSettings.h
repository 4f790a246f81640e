// The settings of the library window and the quick panel, in one place for the launch and for
// the tests of the backends that show them.
#pragma once

#include "platform/Platform.h"

namespace folvane {

inline WindowSpec LibraryWindowSpec() {
    WindowSpec s;
    s.role = WindowRole::Library;
    s.title = "Folvane Library";
    s.contentRect = makeRect(0, 0, 1100, 760);
    s.minSize = {700, 500};
    s.fullScreenPrimary = true;
    s.frameAutosaveName = "LibraryWindow";
    return s;
}

inline WindowSpec QuickPanelSpec() {
    WindowSpec s;
    s.role = WindowRole::QuickPanel;
    s.title = "Folvane Library";
    s.contentRect = makeRect(0, 0, 560, 680);
    s.miniaturizable = false;
    s.utility = true;
    s.level = 3;
    s.joinsAllSpaces = true;
    s.fullScreenAuxiliary = true;
    s.hidesOnDeactivate = false;
    s.cancelOrdersOut = true;
    return s;
}

}  // namespace folvane
