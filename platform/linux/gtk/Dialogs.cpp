#include "platform/linux/gtk/Dialogs.h"

#include "platform/linux/gtk/GRef.h"

namespace folvane::platform_linux {

void RunAlert(GtkWindow* parent, const std::string& message, const std::string& informativeText) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message.c_str());
    if (!informativeText.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informativeText.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), g_get_application_name() ? g_get_application_name() : "");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

std::optional<std::string> ChooseFolder(GtkWindow* parent, const std::string& message, const std::string& buttonTitle,
                                        const std::string& startFolder) {
    const std::string accept = buttonTitle.empty() ? "_Open" : buttonTitle;
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(message.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                    GTK_RESPONSE_CANCEL, accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!startFolder.empty()) gtk_file_chooser_set_current_folder(chooser, startFolder.c_str());
    if (!message.empty()) {
        GtkWidget* label = gtk_label_new(message.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_widget_show(label);
        gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), label, FALSE, FALSE, 6);
        gtk_box_reorder_child(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), label, 0);
    }
    std::optional<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GStr folder(gtk_file_chooser_get_filename(chooser));
        if (folder) chosen = folder.str();
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

namespace {

using Answer = std::function<void(std::optional<std::vector<std::string>>)>;

void onOpenPanelResponse(GtkDialog* dialog, gint response, gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    std::optional<std::vector<std::string>> files;
    if (response == GTK_RESPONSE_ACCEPT) {
        files.emplace();
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* n = names; n; n = n->next) files->emplace_back(static_cast<const char*>(n->data));
        g_slist_free_full(names, g_free);
    }
    Answer call = std::move(*answer);
    // Destroying the dialog frees the answer (the signal's data).
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (call) call(std::move(files));
}

void freeAnswer(gpointer data, GClosure*) { delete static_cast<Answer*>(data); }

}  // namespace

void RunOpenPanel(GtkWindow* parent, const OpenPanelParameters& parameters, Answer answer) {
    const GtkFileChooserAction action =
        parameters.allowsDirectories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new("", parent, action, "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), parameters.allowsMultipleSelection);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    g_signal_connect_data(dialog, "response", G_CALLBACK(onOpenPanelResponse), new Answer(std::move(answer)),
                          freeAnswer, GConnectFlags(0));
    gtk_widget_show(dialog);
}

}  // namespace folvane::platform_linux
