#include "platform/linux/session/XTestKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

namespace folvane::platform_linux {

namespace {

// The modifier keys that are down now.
std::vector<KeyCode> HeldModifierKeys(Display* d) {
    std::vector<KeyCode> held;
    char keys[32];
    XQueryKeymap(d, keys);
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map) return held;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        KeyCode code = map->modifiermap[i];
        if (code && (keys[code / 8] & (1 << (code % 8))) && std::find(held.begin(), held.end(), code) == held.end())
            held.push_back(code);
    }
    XFreeModifiermap(map);
    return held;
}

}  // namespace

void XTestKeyboard::postKeyPress(const std::string& key, unsigned modifiers) {
    Display* d = session_.display();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!d || !XTestQueryExtension(d, &event, &error, &major, &minor)) return;
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key.c_str()));
    if (!code) return;

    std::vector<KeyCode> wanted;
    auto want = [&](unsigned bit, KeySym sym) {
        if (!(modifiers & bit)) return;
        KeyCode c = XKeysymToKeycode(d, sym);
        if (c && std::find(wanted.begin(), wanted.end(), c) == wanted.end()) wanted.push_back(c);
    };
    want(unsigned(Modifier::Command), XK_Control_L);
    want(unsigned(Modifier::Control), XK_Control_L);
    want(unsigned(Modifier::Shift), XK_Shift_L);
    want(unsigned(Modifier::Option), XK_Alt_L);

    const std::vector<KeyCode> held = HeldModifierKeys(d);
    for (KeyCode c : held) XTestFakeKeyEvent(d, c, False, CurrentTime);
    for (KeyCode c : wanted) XTestFakeKeyEvent(d, c, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    for (KeyCode c : held) XTestFakeKeyEvent(d, c, True, CurrentTime);
    XSync(d, False);
}

}  // namespace folvane::platform_linux
