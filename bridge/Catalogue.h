// Every page action, event and field name of the "panel" channel, shared by all feature code,
// the table that dispatches the actions, and the typed readers that make a field of the wrong
// type count as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace folvane {

namespace channel {
inline constexpr const char* Name = "panel";
}

namespace action {
inline constexpr const char* Hello = "hello";
inline constexpr const char* OpenPdf = "openPdf";
inline constexpr const char* PreparePdf = "preparePdf";
inline constexpr const char* RevealPdf = "revealPdf";
inline constexpr const char* DragPdf = "dragPdf";
inline constexpr const char* UploadFile = "uploadFile";
inline constexpr const char* MarkSynced = "markSynced";
inline constexpr const char* InboxUpload = "inboxUpload";
inline constexpr const char* RunClaude = "runClaude";
inline constexpr const char* StopClaude = "stopClaude";
inline constexpr const char* UpdateApp = "updateApp";
inline constexpr const char* Spar = "spar";
inline constexpr const char* CloseSpar = "closeSpar";
inline constexpr const char* Close = "close";
inline constexpr const char* DragFile = "dragFile";
inline constexpr const char* PreviewSplit = "previewSplit";
}  // namespace action

class AppDelegate;
class WebView;

// What an action does before the first hello. Every action but "hello" logs
// "%@ before hello — ignored" then, an unknown or missing one included.
enum class BeforeHello {
    Accepted,    // runs, and no line ("hello" itself)
    RunsLogged,  // the line is logged and the action runs all the same (the window and file actions)
    Refused,     // the line, nothing else (whatever touches the library, the agent or the update)
};

// One row per action: its name, what it does before hello, and its handler, which gets the
// message body (an object) and the web view that posted it.
struct PageAction {
    const char* name;
    BeforeHello beforeHello;
    void (*handle)(AppDelegate& app, const nlohmann::json& body, WebView& sender);
};
std::span<const PageAction> PageActions();
// The row of an action name (exact, case-sensitive), or none.
const PageAction* FindPageAction(std::string_view name);

namespace event {
inline constexpr const char* ClaudeStatus = "claudeStatus";
inline constexpr const char* PdfChanged = "pdfChanged";
inline constexpr const char* PdfOpened = "pdfOpened";
inline constexpr const char* PdfReady = "pdfReady";
inline constexpr const char* PdfNotReady = "pdfNotReady";
inline constexpr const char* Error = "error";
inline constexpr const char* Uploaded = "uploaded";
inline constexpr const char* DockDrop = "dockDrop";
inline constexpr const char* InboxUploaded = "inboxUploaded";
inline constexpr const char* ClaudeLine = "claudeLine";
inline constexpr const char* ClaudeDone = "claudeDone";
inline constexpr const char* FriendQuote = "friendQuote";
inline constexpr const char* UpdateProgress = "updateProgress";
inline constexpr const char* UpdateDone = "updateDone";
}  // namespace event

namespace field {
inline constexpr const char* Action = "action";
inline constexpr const char* Type = "type";
inline constexpr const char* Account = "account";
inline constexpr const char* Id = "id";
inline constexpr const char* Url = "url";
inline constexpr const char* Etag = "etag";
inline constexpr const char* UploadUrl = "upload_url";
inline constexpr const char* Token = "token";
inline constexpr const char* Mtime = "mtime";
inline constexpr const char* Size = "size";
inline constexpr const char* Path = "path";
inline constexpr const char* SparRoot = "sparRoot";
inline constexpr const char* Message = "message";
inline constexpr const char* Ok = "ok";
inline constexpr const char* Error = "error";
inline constexpr const char* Name = "name";
inline constexpr const char* Turn = "turn";
inline constexpr const char* Line = "line";
inline constexpr const char* Code = "code";
inline constexpr const char* Stderr = "stderr";
inline constexpr const char* Args = "args";
inline constexpr const char* Files = "files";
inline constexpr const char* Content = "content";
inline constexpr const char* PromptHead = "prompt_head";
inline constexpr const char* TextFile = "text_file";
inline constexpr const char* PromptTail = "prompt_tail";
inline constexpr const char* Text = "text";
inline constexpr const char* Page = "page";
inline constexpr const char* Stage = "stage";
}  // namespace field

// Typed field readers: a missing field, a body that is not an object, or a value of another type
// all read as absent.
std::optional<std::string> StringField(const nlohmann::json& body, const char* key);
// Any JSON number (integer or double).
std::optional<double> NumberField(const nlohmann::json& body, const char* key);
std::optional<nlohmann::json> ArrayField(const nlohmann::json& body, const char* key);
// A non-empty string, else absent.
std::optional<std::string> NonEmptyStringField(const nlohmann::json& body, const char* key);

}  // namespace folvane
