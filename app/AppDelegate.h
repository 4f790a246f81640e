// The one application object of the resident process. It is the application's delegate, every
// web view's navigation and UI delegate, the "panel" message handler, the window delegate and the
// source of file drags. The class is declared once here; each subsystem defines its members in
// its own folder:
//   app/       launch, menus, hot keys, web views and windows, the site out of reach, the local server
//   bridge/    page messages, the hello handshake, events and their queue
//   library/   PDF actions, file drags, files opened with the application, the library folder's
//              menu actions (all in library/PdfActions.cpp)
//   agent/     finding claude, the spar folder and turn files, agent turns, the chat window
//   capture/   the quick panel, quotes, the desktop ask
//   tiling/    place and tile requests, the Preview split
//   update/    the self-update
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/MainGate.h"
#include "app/LocalServer.h"
#include "base/UniqueFd.h"
#include "library/PdfStore.h"
#include "platform/Platform.h"

namespace folvane {

class ChildProcess;

class AppDelegate final : public ApplicationDelegate, public WebViewDelegate, public WindowDelegate {
public:
    explicit AppDelegate(Platform& platform);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;
    ~AppDelegate() override;

    Platform& platform() { return p_; }

    // --- State, by subsystem ------------------------------------------------------------------
    // The quick panel (capture/).
    struct PanelState {
        std::shared_ptr<Window> window;
        std::shared_ptr<WebView> web;
        std::optional<std::string> pendingSelection;
        std::optional<Screen> pendingScreen;
        bool pendingSummon = false;
    };
    PanelState panel;
    // The library window and the PDF folder (library/).
    struct LibraryState {
        std::shared_ptr<Window> libWindow;
        std::shared_ptr<WebView> libWeb;
        std::unique_ptr<PdfStore> store;
        std::map<std::string, std::string> dockDrops;  // token -> dropped PDF
    };
    LibraryState library;
    // The chat window (agent/).
    struct SparState {
        std::shared_ptr<Window> sparWindow;
        std::shared_ptr<WebView> sparWeb;
        bool sparFromLibrary = false;  // the chat window was opened from the library window
    };
    SparState spar;
    // The agent's executable and its running turns (agent/).
    struct AgentState {
        std::optional<std::string> claudePath;
        std::string claudeShell;  // the shell asked for claude; "" for the user's login shell
        std::map<std::string, std::shared_ptr<ChildProcess>> claudeTasks;  // turn -> running process
    };
    AgentState agent;
    // The page channel (bridge/).
    struct BridgeState {
        std::weak_ptr<WebView> primaryWeb;  // the page that said hello last
        std::vector<Json> queuedEvents;     // events sent while there was no page
    };
    BridgeState bridge;
    // How a web view's page is reloaded after its process ended: at once, unless the last reload
    // was less than a minute before; then after a wait that doubles from 1 s up to 60 s.
    struct ReloadPacing {
        std::optional<std::chrono::system_clock::time_point> lastReload;  // none before the first
        double nextWait = 1;   // seconds, for the next end within a minute of the last reload
        bool waiting = false;  // a reload is scheduled
    };
    // The site's pages that could not load: each web view showing the offline page, with the
    // address it failed to load. While any is listed the site is probed, at growing intervals,
    // and each is loaded again once it answers.
    struct SiteWatch {
        std::map<const WebView*, std::string> offline;
        bool probing = false;  // a probe is scheduled or under way
        double nextWait = 1;   // seconds before the next probe
    };
    // The site and its pages (app/): the local server, pages out of reach, page processes that ended.
    struct SiteState {
        LocalServer localServer;  // the local site's server, checked off the main thread
        SiteWatch watch;
        bool noticeDue = true;  // the site has not been reached since launch: a failure is told once
        std::map<const WebView*, ReloadPacing> reloadPacing;
    };
    SiteState site;
    // Friend quotes (capture/): the library PDF and the quote of each friend quote whose page is
    // being or will be searched for, in order; the first one's search runs.
    struct QuoteState {
        std::deque<std::pair<std::string, std::string>> friendSearches;
    };
    QuoteState quotes;
    // The self-update (update/).
    struct UpdateState {
        bool running = false;        // from the download to "updateDone"
        std::string workingFolder;   // the running update's, removed with every failure
        UniqueFd bundleLock;         // the running update's hold on the bundle's folder
        UniqueFd workingFolderLock;  // and on its working folder
    };
    UpdateState update;

    // --- Launch, menus, hot keys (app/Launch.cpp) ----------------------------------------------
    void applicationDidFinishLaunching() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    void performMenuAction(const std::string& action) override;
    void hotKeyPressed(int identifier) override;
    void applicationReceivedTerminationRequest(const std::string& request) override;
    void checkAccessibility();
    // A desktop notification for the hot keys that could not be registered at launch.
    void noticeHotKeys(const std::vector<HotKeyOutcome>& outcomes);
    // The "Start at Login" item: the login entry written or removed, the mark as it is now.
    void toggleStartAtLogin();
    // Ctrl+plus, Ctrl+minus (direction 1, -1) and Ctrl+0 (0) on the focused window's page.
    void zoomKeyWindow(int direction);
    // The caches folder (created when missing) holds "selection.txt".
    bool selectionWaiting();

    // --- Web views and windows (app/WebViews.cpp) ----------------------------------------------
    std::shared_ptr<WebView> makeWebView(const Rect& rect);
    std::string capabilityScript() const;
    void showLibraryWindow();
    bool decidePolicyForNavigationAction(WebView& webView, const NavigationAction& action) override;
    void createWebViewForNavigationAction(WebView& webView, const NavigationAction& action) override;
    void didFinishNavigation(WebView& webView) override;
    void runOpenPanel(WebView& webView, const OpenPanelParameters& parameters,
                      std::function<void(std::optional<std::vector<std::string>>)> answer) override;
    void webViewDidClose(WebView& webView) override;
    void webProcessDidTerminate(WebView& webView, PageProcessEnd reason) override;
    void reloadAfterProcessEnd(WebView& webView);
    bool windowShouldClose(Window& w) override;

    // --- The site out of reach (app/SiteStatus.cpp) --------------------------------------------
    // A site page that did not load: the offline page, and the probes that bring the page back.
    bool didFailLoading(WebView& webView, const std::string& url, const std::string& reason) override;
    void probeSiteLater();
    void siteAnswered(bool answered);
    // While the local server comes up: a page that says so, in place of an empty window.
    void showStartingPage(WebView& webView, const std::string& address);
    // The starting page, in a view that has loaded nothing yet, for a site address with a host.
    void showStartingPageOnce(WebView& webView);
    // A window of ours as log lines show it: its frame; where the compositor places our windows
    // and does not say where (Wayland), its size only.
    std::string frameForLog(const Window& w) const;

    // --- Page bridge (bridge/Bridge.cpp) -------------------------------------------------------
    void didReceiveScriptMessage(WebView& sender, const std::string& handlerName, const Json& body,
                                 const std::string& origin) override;
    // The first dispatcher of page actions: "hello" at any time, the actions that need a hello
    // (the table's Refused rows) once a page said it. True when it owns the action; false leaves
    // it to the shell actions (the rows that also run before hello).
    bool handlePdfAction(const std::optional<std::string>& action, const Json& body, WebView* sender);
    // "previewSplit": the path form at once, the id form (after hello) once the PDF is local.
    void previewSplit(const Json& body);
    void helloFrom(WebView* sender, const std::string& account);
    void sendEvent(const Json& event);
    void sendEvent(const Json& event, WebView* to);
    // Sends several events to the primary page at once, in order (or queues each of them): a
    // page that receives a stream of events then renders once per batch, not once per event.
    // They travel as one JSON text handed to a function of the page as data.
    // taken, when given, runs on the main thread once the page has run the script (or the events
    // were queued): the sender's cue that the page is ready for more.
    void sendEvents(const std::vector<Json>& events, Task taken = nullptr);
    // The same for one event per value: the fixed fields, and each value, valid UTF-8, under
    // key. The values travel as one JSON array written straight from them, the fixed fields
    // once: a stream of lines costs one pass here and one string per line in the page.
    void sendStringEvents(const Json& fixed, const std::string& key, std::vector<std::string> values, Task taken);
    // Whether an address may stay in the web view when the user follows a link to it (the
    // navigation policy's test: no host, the site's host or a loopback host).
    bool isInternal(const std::string& url) const;
    // Whether a page of this origin is the site's own, so that it may use the channel, receive
    // events and see the capabilities: the site's origin, or, when the site is on loopback, its
    // scheme and port with any loopback name. An empty origin (data:, about:, a sandboxed page)
    // never is.
    bool isSiteOrigin(const std::string& origin) const;
    // Whether the page the web view shows now is the site's own.
    bool showsSitePage(const WebView& webView) const;
    // The owning pointer of one of our three web views, none for any other.
    std::shared_ptr<WebView> sharedWebView(const WebView* raw) const;

    // --- PDF library, the library folder menu actions (library/PdfActions.cpp) -----------------
    // "openPdf", "preparePdf", "revealPdf" with an id.
    void fetchAndFollowUp(const std::string& action, const std::string& paperId, const std::optional<std::string>& url,
                          const std::optional<std::string>& etag);
    void dragPdf(const Json& body, WebView* sender);
    void uploadFile(const Json& body);
    void markSyncedAction(const Json& body);
    void inboxUpload(const Json& body);
    // Opens the PDF in the user's PDF application; false when there is none.
    bool openInPreview(const std::string& path);
    void beginFileDrag(const std::string& path, WebView* webView);
    void openURLs(const std::vector<std::string>& paths) override;
    // Files dropped on the library window: the same as files opened with the application.
    void filesDropped(WebView& webView, const std::vector<std::string>& paths) override;
    void showLibraryFolder();
    void chooseLibraryFolder();

    // --- Agent (agent/) ------------------------------------------------------------------------
    void findClaude();
    std::string sparFolder();
    // Lays the turn's files down in the spar folder in list order; then is called once, with none
    // when all are in place, else with the turn's failure text (a download that failed, a file
    // that could not be written).
    void layDownFiles(const Json& entries, std::function<void(std::optional<std::string> failure)> then);
    void runClaude(const Json& body);
    // Launches one turn's process once its files are in place and its prompt is built.
    void startTurn(const std::string& turn, const std::vector<std::string>& arguments, std::string prompt);
    void stopClaude(const Json& body);
    void openSparWindowFor(const std::string& paperId);
    void sparRequested(const std::optional<std::string>& object);
    void closeSparWindow();
    // The way back to the main thread from background work (the agent's threads, a quote's search).
    std::shared_ptr<MainGate> agentGate();

    // --- Quick panel and quotes (capture/) -----------------------------------------------------
    // A capture file's text, once: the file is deleted; none when it is missing, older than 15 s,
    // empty or not UTF-8.
    std::optional<std::string> takeHandoffFile(const std::string& path);
    // The screen for the panel: the one holding the point in screen.txt, else the pointer's.
    std::optional<Screen> takePressScreen();
    void showPanel();
    void takePendingSummon();
    void showPanelWithSelection(const std::optional<std::string>& selection, const std::optional<Screen>& screen);
    // What showPanelWithSelection does once the site's server is there.
    void loadAndShowPanel(const std::optional<std::string>& selection, const std::optional<Screen>& screen);
    void centrePanelOnScreen(const std::optional<Screen>& screen);
    void hotkeySummon();
    void hotkeyQuote();
    void hotkeyFriendQuote();
    // Sends the quote to the library page when the front window shows a library PDF, else
    // tells the page why not.
    void friendQuoteWithText(const std::optional<std::string>& text);
    void searchNextFriendQuote();
    void hotkeyTalk();
    void quoteArrived(const std::optional<std::string>& object);
    // Hands a quote to the chat page's sparQuote function (capture/Quotes.cpp).
    void deliverQuote(const std::optional<std::string>& text);
    void serviceSendQuoteToFriend(const std::string& text) override;

    // --- The desktop ask (capture/AskDesktop.cpp) ----------------------------------------------
    // The quote hot key's route when no chat shows: the front document must be a PDF.
    void askDesktopWith(const std::optional<std::string>& quote, int pid, Point at);
    // Tiles the paper onto the left half of the attention's screen and posts the ask.
    void askDesktopWith(const std::optional<std::string>& quote, const std::string& doc, int pid, Point at);
    // Whether the paper's window was placed or asked to leave full screen; the free half goes to
    // free when given.
    bool tilePaperForAsk(const std::string& file, int pid, const std::optional<Screen>& screen, Rect* free);
    void holdAskWindow(int pid, const std::string& file, const Rect& target, int tries);
    // The tile request's route: opens the PDF in Preview, then asks with an empty quote.
    void openAskSplitFor(const std::string& path);
    void askDesktopForFile(const std::string& file, int pid, Point at, int attempt);

    // --- Window placement (tiling/) ------------------------------------------------------------
    void tileRequested(const std::optional<std::string>& object);
    void placeRequested(const std::optional<std::string>& object);
    void placeNewWindowOfPid(int pid, const Screen& screen, std::int64_t baseline, int attempt);
    void placeWindowsOfPid(int pid, const Screen& screen, int attempt);
    void openPreviewSplitFor(const std::string& path);
    void tileWithPreview(int pid, const std::string& file, int attempt);
    void holdPreviewWindow(int pid, const std::string& file, const Rect& target, int tries);

    // --- Self-update (update/) -----------------------------------------------------------------
    // Starts an update from the archive at the address; returns at once.
    void updateFrom(const std::string& url);
    // Logs the stage and tells the page.
    void updateProgress(const std::string& stage);
    // Logs the failure and tells the page; the update ends here.
    void updateFailed(const std::string& message);
    // Done when the bundle is signed like the running one, else the reason.
    Done bundleSatisfiesOurRequirement(const std::string& bundlePath);
    // Checks the candidate unpacked into the working folder (or ends the update with the failure
    // to find one) and copies it beside the running bundle.
    void installUpdate(const Result<std::string>& candidate);
    // Puts the copy in the running bundle's place, or ends the update with the copy's failure.
    void swapInUpdate(const Done& staged);
    void releaseUpdateLocks();

private:
    Platform& p_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for callbacks that hold us weakly
    MainGateHolder agentGate_;
};

}  // namespace folvane
