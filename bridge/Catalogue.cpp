#include "bridge/Catalogue.h"

#include "app/AppDelegate.h"

namespace folvane {

namespace {
using B = BeforeHello;

// "openPdf", "preparePdf", "revealPdf": with an id, the fetch and its follow-up; without, nothing.
void fetchPdf(AppDelegate& app, const char* name, const Json& body) {
    if (auto id = StringField(body, field::Id))
        app.fetchAndFollowUp(name, *id, StringField(body, field::Url), StringField(body, field::Etag));
}

const PageAction kPageActions[] = {
    {action::Hello, B::Accepted,
     [](AppDelegate& app, const Json& body, WebView& sender) {
         app.helloFrom(&sender, StringField(body, field::Account).value_or(""));
     }},
    {action::OpenPdf, B::Refused,
     [](AppDelegate& app, const Json& body, WebView&) { fetchPdf(app, action::OpenPdf, body); }},
    {action::PreparePdf, B::Refused,
     [](AppDelegate& app, const Json& body, WebView&) { fetchPdf(app, action::PreparePdf, body); }},
    {action::RevealPdf, B::Refused,
     [](AppDelegate& app, const Json& body, WebView&) { fetchPdf(app, action::RevealPdf, body); }},
    {action::DragPdf, B::Refused,
     [](AppDelegate& app, const Json& body, WebView& sender) { app.dragPdf(body, &sender); }},
    {action::UploadFile, B::Refused, [](AppDelegate& app, const Json& body, WebView&) { app.uploadFile(body); }},
    {action::RunClaude, B::Refused, [](AppDelegate& app, const Json& body, WebView&) { app.runClaude(body); }},
    {action::UpdateApp, B::Refused,
     [](AppDelegate& app, const Json& body, WebView&) {
         if (auto url = StringField(body, field::Url)) app.updateFrom(*url);
     }},
    {action::StopClaude, B::Refused, [](AppDelegate& app, const Json& body, WebView&) { app.stopClaude(body); }},
    {action::InboxUpload, B::Refused, [](AppDelegate& app, const Json& body, WebView&) { app.inboxUpload(body); }},
    {action::MarkSynced, B::Refused, [](AppDelegate& app, const Json& body, WebView&) { app.markSyncedAction(body); }},
    {action::Spar, B::RunsLogged,
     [](AppDelegate& app, const Json& body, WebView&) {
         if (auto id = NonEmptyStringField(body, field::Id)) app.openSparWindowFor(*id);
     }},
    {action::CloseSpar, B::RunsLogged, [](AppDelegate& app, const Json&, WebView&) { app.closeSparWindow(); }},
    {action::Close, B::RunsLogged,
     [](AppDelegate& app, const Json&, WebView& sender) {
         if (&sender == app.panel.web.get() && app.panel.window) app.panel.window->orderOut();
     }},
    {action::DragFile, B::RunsLogged,
     [](AppDelegate& app, const Json& body, WebView& sender) {
         if (auto path = NonEmptyStringField(body, field::Path)) app.beginFileDrag(*path, &sender);
     }},
    // The path form works before hello; the id form fetches, which needs the account.
    {action::PreviewSplit, B::RunsLogged, [](AppDelegate& app, const Json& body, WebView&) { app.previewSplit(body); }},
};
}  // namespace

std::span<const PageAction> PageActions() { return kPageActions; }

const PageAction* FindPageAction(std::string_view name) {
    for (const PageAction& row : kPageActions)
        if (name == row.name) return &row;
    return nullptr;
}

std::optional<std::string> StringField(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> NumberField(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<nlohmann::json> ArrayField(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_array()) return std::nullopt;
    return *it;
}

std::optional<std::string> NonEmptyStringField(const nlohmann::json& body, const char* key) {
    auto s = StringField(body, key);
    if (!s || s->empty()) return std::nullopt;
    return s;
}

}  // namespace folvane
