// The install of an update on its own, for the test that kills it: the same steps the program
// takes once a new bundle is checked (the copy beside the bundle, the exchange, the old one to the
// real trash), with every point it passes written to standard output, one line each.
//   folvane-test-installer CANDIDATE BUNDLE STOP
// With STOP = n > 0 the process stops itself (SIGSTOP) at its n-th point and waits there for the
// test to kill it; with 0 it runs to the end. Exit status 0 when installed, 1 with the failure.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/linux/gtk/GioTrash.h"
#include "update/BundleInstall.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: folvane-test-installer CANDIDATE BUNDLE STOP\n");
        return 2;
    }
    const std::string candidate = argv[1], bundle = argv[2];
    const long stop = std::stol(argv[3]);
    long passed = 0;
    folvane::InstallPoint at = [&](const char* point) {
        std::printf("%s\n", point);
        std::fflush(stdout);
        if (++passed == stop) ::raise(SIGSTOP);
    };
    folvane::platform_linux::GioTrash trash;
    if (folvane::Done staged = folvane::StageBundle(candidate, bundle, at); !staged) {
        std::fprintf(stderr, "could not stage: %s\n", staged.error().c_str());
        return 1;
    }
    if (folvane::Done swapped = folvane::SwapInStagedBundle(bundle, trash, at); !swapped) {
        std::fprintf(stderr, "%s\n", swapped.error().c_str());
        return 1;
    }
    return 0;
}
