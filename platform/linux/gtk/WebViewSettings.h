// The settings the program chooses for its web views, as a viewer of three pages of one site:
// compositing only where a GPU makes it pay, and the smallest cache (set on the web context).
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace folvane::platform_linux {

// The OpenGL renderer of the display ("" when there is none), asked once.
const std::string& DisplayGlRenderer();
// Whether a renderer name is a software rasteriser (llvmpipe, softpipe, swrast), on which
// compositing costs memory and time and gains nothing.
bool IsSoftwareRenderer(const std::string& renderer);
// Whether the machine has a device that hardware OpenGL draws through, in the folder of devices
// (/dev): a DRM node (dri/card*, dri/renderD*) or NVIDIA's control device (nvidiactl). Without
// one OpenGL can only draw in software, and the renderer need not be asked (asking loads and
// starts the GL driver, which costs the first web view several milliseconds).
bool HasGpuDevice(const std::string& devices = "/dev");
// Without a GPU device (in `devices`), turns off WebKit's DMA-BUF renderer for this process and
// the web processes it starts, unless the environment already says (the user's choice stands):
// that renderer starts EGL and the GL driver in every process only to draw in software, which
// costs the first load about 90 ms and each process memory. WebKit reads the variable once, at
// its first use, so this runs before anything of the toolkit starts.
void ChooseRendererBeforeWebKitStarts(const std::string& devices = "/dev");
// Turns off WebKit's watch of the system's free memory in this process, unless the environment
// already says (the user's choice stands): a thread that wakes every one to five seconds for the
// life of the process to read /proc/meminfo, so that the program is never at rest. Each page
// process still watches its own footprint. WebKit reads the variable as its first web context is
// made, so this runs before anything of the toolkit starts.
void QuietMemoryWatchBeforeWebKitStarts();
// Applies the program's choices to a new web view's settings.
void ApplyWebViewSettings(WebKitSettings* settings);

}  // namespace folvane::platform_linux
